#include "ui/widgets/modal_scope.h"

namespace {
// Open scopes, oldest first, of every window.
QList<ModalScope *> &openScopes() {
    static QList<ModalScope *> scopes;
    return scopes;
}

bool takesTab(const QWidget *scope, const QWidget *widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy() &&
           widget->isVisibleTo(scope) && widget->isEnabled();
}

// The scope's controls in the window's Tab order.
QList<QWidget *> tabChain(QWidget *scope) {
    QList<QWidget *> chain;
    // The chain is a ring through the whole window; the bound only guards against a broken one.
    int left = 100000;
    for (QWidget *widget = scope->nextInFocusChain(); widget && widget != scope && left > 0;
         widget = widget->nextInFocusChain(), --left) {
        if (scope->isAncestorOf(widget) && takesTab(scope, widget))
            chain << widget;
    }
    return chain;
}
} // namespace

ModalScope::ModalScope(QWidget *overlay) : QObject(overlay), m_overlay(overlay) {}

ModalScope::~ModalScope() {
    // An overlay that dies open goes with its window, whose controls need nothing back.
    openScopes().removeAll(this);
}

void ModalScope::begin() {
    if (m_active || !m_overlay || !m_overlay->parentWidget())
        return;
    m_active = true;
    m_host = m_overlay->parentWidget();
    QWidget *focus = m_host->window()->focusWidget();
    m_previousFocus = focus && !m_overlay->isAncestorOf(focus) ? focus : nullptr;
    // The focus moves in first: a control that loses it by being disabled would hand it to its
    // neighbour behind the overlay.
    if (QWidget *first = firstFocusable(m_overlay))
        first->setFocus(Qt::OtherFocusReason);
    else
        m_overlay->setFocus(Qt::OtherFocusReason);
    for (QObject *child : m_host->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget == m_overlay || widget->isWindow() || !widget->isEnabledTo(m_host))
            continue;
        widget->setEnabled(false);
        m_disabled << widget;
    }
    openScopes() << this;
}

void ModalScope::end() {
    if (!m_active)
        return;
    m_active = false;
    QList<ModalScope *> &scopes = openScopes();
    const qsizetype index = scopes.indexOf(this);
    scopes.removeAll(this);
    // A scope closed under another one leaves what it took to the one above, which gives it back.
    for (qsizetype i = index; i >= 0 && i < scopes.size(); ++i) {
        ModalScope *above = scopes.at(i);
        if (above->m_host != m_host)
            continue;
        above->m_disabled << m_disabled;
        if (!above->m_previousFocus || (m_overlay && m_overlay->isAncestorOf(above->m_previousFocus)))
            above->m_previousFocus = m_previousFocus;
        m_disabled.clear();
        return;
    }
    for (const QPointer<QWidget> &widget : std::as_const(m_disabled)) {
        if (widget)
            widget->setEnabled(true);
    }
    m_disabled.clear();
    restoreFocus();
}

void ModalScope::restoreFocus() {
    if (m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled()) {
        m_previousFocus->setFocus(Qt::OtherFocusReason);
        return;
    }
    // What had the focus is gone (a page built afresh): the window's first control takes it.
    if (m_host) {
        if (QWidget *first = firstFocusable(m_host->window()))
            first->setFocus(Qt::OtherFocusReason);
    }
}

bool ModalScope::cycleFocus(QWidget *scope, bool next) {
    const QList<QWidget *> chain = tabChain(scope);
    if (chain.isEmpty())
        return true;
    const qsizetype current = chain.indexOf(scope->window()->focusWidget());
    qsizetype target = 0;
    if (current < 0)
        target = next ? 0 : chain.size() - 1;
    else
        target = (current + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget *ModalScope::firstFocusable(QWidget *scope) {
    const QList<QWidget *> chain = tabChain(scope);
    return chain.isEmpty() ? nullptr : chain.first();
}
