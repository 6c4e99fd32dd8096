/*
 * Shows one log record as read-only text under a header with a back button. No entry is kept:
 * display() turns it into a title and a text, so a later change to the log shows up only after
 * another call. The button and Escape both end in backRequested(), and the receiver of that signal
 * decides what going back means.
 */
#include "ui/debug/event_message_view.h"

#include "ui/debug/http_exchange_view.h"
#include "ui/widgets/icons.h"

#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

EventMessageView::EventMessageView(QWidget *parent)
    : QWidget(parent), m_back(new QToolButton(this)), m_title(new QLabel(this)), m_text(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("eventMessageView"));
    m_back->setObjectName(QStringLiteral("messageBackButton"));
    m_back->setToolTip(HttpExchangeView::BackText);
    m_back->setAccessibleName(HttpExchangeView::BackText);
    m_back->setAutoRaise(true);
    m_back->setIconSize(QSize(24, 24));
    m_back->setIcon(Icons::icon(QStringLiteral("arrow_back"), palette().color(QPalette::WindowText)));
    connect(m_back, &QToolButton::clicked, this, &EventMessageView::backRequested);
    m_title->setObjectName(QStringLiteral("messageTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont font = m_title->font();
    font.setBold(true);
    m_title->setFont(font);
    m_text->setObjectName(QStringLiteral("messageText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto *header = new QHBoxLayout;
    header->addWidget(m_back);
    header->addWidget(m_title, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(header);
    layout->addWidget(m_text, 1);
}

// Replaces whatever was shown before. The record's time is divided from microseconds to the whole
// milliseconds Qt takes, so 1,234,567 becomes 1,234.
void EventMessageView::display(const EventLogModel::Entry &entry) {
    const EventRecord &record = entry.record;
    m_title->setText(EventLogModel::kindLabel(entry));
    // The same local time as the details of an exchange.
    QString text = QStringLiteral("Time: %1\n\n")
                       .arg(QDateTime::fromMSecsSinceEpoch(record.timeUs / 1000)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    // Both values go in through one arg() call, so a "%2" inside the message is not mistaken for a
    // place marker. Other messages are appended without arg(), which keeps their percent signs
    // too.
    if (record.kind == EventRecord::Kind::Route)
        text += QStringLiteral("Route: %1\nAction: %2\n").arg(record.message, record.routeAction);
    else
        text += record.message;
    m_text->setPlainText(text);
}

void EventMessageView::keyPressEvent(QKeyEvent *event) {
    // Returning without the base call leaves the event accepted, so Escape does not travel on to
    // the parent widget.
    if (event->key() == Qt::Key_Escape) {
        emit backRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EventMessageView::changeEvent(QEvent *event) {
    // The icon was made with the text colour of the earlier palette, so a theme change needs a new
    // one.
    if (event->type() == QEvent::PaletteChange)
        m_back->setIcon(Icons::icon(QStringLiteral("arrow_back"), palette().color(QPalette::WindowText)));
    QWidget::changeEvent(event);
}
