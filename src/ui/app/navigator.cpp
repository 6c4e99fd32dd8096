#include "ui/app/navigator.h"

#include "ui/widgets/modal_scope.h"

#include <QDialog>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace {
// Covers the host, dims what is behind it and centres its dialog; a press beside the dialog rejects it.
class ModalBarrier final : public QWidget {
public:
    ModalBarrier(QWidget *host, QDialog *dialog) : QWidget(host), m_dialog(dialog) {
        setObjectName(QStringLiteral("modalBarrier"));
        setGeometry(host->rect());
        host->installEventFilter(this);
        dialog->setParent(this, Qt::Widget);
        // A dialog whose content changes (a choice that shows more controls) is placed again.
        dialog->installEventFilter(this);
    }

    void place() {
        setGeometry(parentWidget()->rect());
        const int width = qBound(m_dialog->minimumWidth(), m_dialog->sizeHint().width(),
                                 qMin(m_dialog->maximumWidth(), qMax(m_dialog->minimumWidth(), this->width() - 48)));
        const int height =
            qMin(m_dialog->heightForWidth(width) > 0 ? m_dialog->heightForWidth(width) : m_dialog->sizeHint().height(),
                 this->height() - 48);
        m_dialog->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((watched == parentWidget() && event->type() == QEvent::Resize) ||
            (watched == m_dialog && event->type() == QEvent::LayoutRequest))
            place();
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent *event) override {
        if (!m_dialog->geometry().contains(event->position().toPoint()))
            m_dialog->reject();
    }
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 0x8A)); }

private:
    QDialog *m_dialog;
};
} // namespace

Navigator::Navigator(QWidget *host) : QObject(host), m_host(host) {
    setObjectName(QStringLiteral("navigator"));
}

Navigator *Navigator::find(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = w->findChild<Navigator *>(QString(), Qt::FindDirectChildrenOnly))
            return navigator;
    }
    return nullptr;
}

Navigator &Navigator::of(const QWidget *widget) {
    if (Navigator *navigator = find(widget))
        return *navigator;
    // Pages and dialogs are always placed under the window's navigator; anything else is a wiring fault
    // of the program: stop here instead of throwing through the event loop.
    qFatal("No navigator above the widget %s", qPrintable(widget ? widget->objectName() : QString()));
}

void Navigator::pushPage(const QString &name) {
    emit routePushed(name);
}

void Navigator::showDialog(QDialog *dialog) {
    auto *barrier = new ModalBarrier(m_host, dialog);
    auto *scope = new ModalScope(barrier);
    const QString name = dialog->objectName();
    m_dialogs.append(dialog);
    connect(dialog, &QDialog::finished, this, [this, barrier, scope, dialog, name] {
        m_dialogs.removeAll(dialog);
        scope->end();
        barrier->hide();
        barrier->deleteLater();
        emit routePopped(name);
    });
    barrier->place();
    barrier->show();
    barrier->raise();
    dialog->show();
    // What is behind the barrier can neither be reached nor changed until the dialog closes.
    scope->begin();
    // A dialog without controls still takes the keys, so that Escape closes it.
    if (!ModalScope::firstFocusable(dialog))
        dialog->setFocus(Qt::OtherFocusReason);
    emit routePushed(name);
}

QList<QDialog *> Navigator::dialogs() const {
    QList<QDialog *> open;
    for (const auto &dialog : m_dialogs) {
        if (dialog)
            open.append(dialog);
    }
    return open;
}
