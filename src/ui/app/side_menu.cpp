/*
 * Builds the drawer once, hidden, and then only shows, places and hides it. A click on an entry is
 * passed on as a signal and does not close the menu here, so closing it after a choice is up to
 * the receiver. The labels come from setTexts(), which can be called again when the language
 * changes. The geometry is computed in place(), which runs on opening and, while the menu is
 * visible, whenever the parent is resized or the layout direction changes.
 */
#include "ui/app/side_menu.h"

#include "ui/widgets/icons.h"
#include "ui/widgets/list_entry_button.h"
#include "ui/widgets/modal_scope.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int PanelWidth = 304;
constexpr int LogoSize = 96;
} // namespace

// The parent must not be null: it is watched for resizing and gives the menu its size. m_panel has
// to stay declared before the buttons and the footer, which are created as its children.
SideMenu::SideMenu(QWidget *parent)
    : QWidget(parent), m_panel(new QWidget(this)),
      m_changeLanguage(new ListEntryButton(QStringLiteral("language"), m_panel)),
      m_checkForUpdates(new ListEntryButton(QStringLiteral("update"), m_panel)), m_footer(new QLabel(m_panel)),
      m_scope(new ModalScope(this)) {
    setObjectName(QStringLiteral("sideMenu"));
    m_panel->setObjectName(QStringLiteral("sideMenuPanel"));
    m_panel->setAutoFillBackground(true);

    auto *header = new QLabel(m_panel);
    header->setObjectName(QStringLiteral("sideMenuLogo"));
    header->setAlignment(Qt::AlignCenter);
    header->setFixedHeight(LogoSize + 48);
    header->setPixmap(Icons::logo(LogoSize, devicePixelRatioF()));

    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(8, 0, 8, 16);
    layout->setSpacing(2);
    layout->addWidget(header);
    // The position in this list is the index that pageChosen() sends and the index of the label in
    // setTexts(), so the orders must change together.
    const QStringList icons{QStringLiteral("home"), QStringLiteral("router"), QStringLiteral("bar_chart"),
                            QStringLiteral("sticky_note_2"), QStringLiteral("history")};
    for (int i = 0; i < icons.size(); ++i) {
        auto *entry = new ListEntryButton(icons.at(i), m_panel);
        entry->setObjectName(QStringLiteral("sideMenuPage%1").arg(i));
        connect(entry, &QAbstractButton::clicked, this, [this, i] { emit pageChosen(i); });
        layout->addWidget(entry);
        m_pageEntries.append(entry);
    }
    m_changeLanguage->setObjectName(QStringLiteral("sideMenuChangeLanguage"));
    connect(m_changeLanguage, &QAbstractButton::clicked, this, &SideMenu::changeLanguageChosen);
    layout->addWidget(m_changeLanguage);
    layout->addStretch(1);
    m_checkForUpdates->setObjectName(QStringLiteral("sideMenuCheckForUpdates"));
    connect(m_checkForUpdates, &QAbstractButton::clicked, this, &SideMenu::checkForUpdatesChosen);
    layout->addWidget(m_checkForUpdates);
    m_footer->setObjectName(QStringLiteral("sideMenuFooter"));
    m_footer->setContentsMargins(16, 8, 16, 0);
    layout->addWidget(m_footer);

    // The two lower entries are made first: Tab would reach them before the pages above them.
    QList<QWidget *> order(m_pageEntries.cbegin(), m_pageEntries.cend());
    order << m_changeLanguage << m_checkForUpdates;
    // Links neighbours pairwise: five pages and two lower entries take six calls.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    parent->installEventFilter(this);
    hide();
}

void SideMenu::open() {
    // Resizes are ignored while the menu is hidden, so its geometry may be out of date and is set
    // before it shows.
    place();
    show();
    raise();
    m_scope->begin();
}

void SideMenu::close() {
    hide();
    m_scope->end();
}

void SideMenu::setTexts(const QStringList &pageLabels, const QString &changeLanguage, const QString &checkForUpdates,
                        const QString &appVersion, const QString &menuName) {
    m_panel->setAccessibleName(menuName);
    // Stops at the shorter list: with too few labels the remaining entries keep their old text,
    // and surplus labels are ignored.
    for (int i = 0; i < m_pageEntries.size() && i < pageLabels.size(); ++i)
        m_pageEntries.at(i)->setText(pageLabels.at(i));
    m_changeLanguage->setText(changeLanguage);
    m_checkForUpdates->setText(checkForUpdates);
    m_footer->setText(QStringLiteral("App Version: ") + appVersion);
}

bool SideMenu::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void SideMenu::mousePressEvent(QMouseEvent *event) {
    // A press that the panel's children ignore also arrives here, so the position decides. Both it
    // and the panel's geometry are in this widget's coordinates.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

void SideMenu::keyPressEvent(QKeyEvent *event) {
    if (event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            close();
            return;
        case Qt::Key_Down:
        case Qt::Key_Up:
            ModalScope::cycleFocus(m_panel, event->key() == Qt::Key_Down);
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

bool SideMenu::focusNextPrevChild(bool next) {
    return ModalScope::cycleFocus(m_panel, next);
}

void SideMenu::paintEvent(QPaintEvent *) {
    // Alpha 0x8A is 138 of 255, so the window shows through a black layer of about 54 percent.
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void SideMenu::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LayoutDirectionChange && isVisible())
        place();
    QWidget::changeEvent(event);
}

void SideMenu::place() {
    setGeometry(parentWidget()->rect());
    // Leaves at least 56 pixels beside the panel to click on: a width of 1200 gives 304, a width
    // of 320 gives 264. It reads the width set by the line above, so that must come first.
    const int width = qMin(PanelWidth, this->width() - 56);
    m_panel->setGeometry(QStyle::visualRect(layoutDirection(), rect(), QRect(0, 0, width, height())));
}
