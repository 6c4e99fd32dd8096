/*
 * Lays out one log entry as two read-only texts in a splitter, the request on the left and the
 * response on the right. display() first works out which halves the entry holds, then fills both
 * panels, putting a short notice where a half is absent. It copies everything into text and keeps
 * no reference to the entry, so a response that arrives later appears only after another display()
 * call. The back button and Escape both emit backRequested().
 */
#include "ui/debug/http_exchange_view.h"

#include "ui/debug/json_layout.h"
#include "ui/widgets/icons.h"

#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Takes microseconds and drops what is below a millisecond: 1,999 becomes 1 ms after the epoch.
// The result is in local time.
QString timeText(qint64 timeUs) {
    return QDateTime::fromMSecsSinceEpoch(timeUs / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString headersText(const HttpHeaders &headers) {
    QString text;
    for (const auto &[name, value] : headers)
        text += QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromUtf8(value) + QLatin1Char('\n');
    return text.isEmpty() ? QStringLiteral("(none)\n") : text;
}

// JSON bodies are shown indented, their members in the order they came; anything else exactly as
// received.
QString bodyText(const QString &body) {
    return JsonLayout::indented(body).value_or(body);
}

QPlainTextEdit *panel(const QString &objectName, QWidget *parent) {
    auto *text = new QPlainTextEdit(parent);
    text->setObjectName(objectName);
    text->setReadOnly(true);
    // Long lines scroll sideways rather than wrap, which keeps the indentation of JSON bodies
    // readable.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return text;
}
} // namespace

HttpExchangeView::HttpExchangeView(QWidget *parent)
    : QWidget(parent), m_back(new QToolButton(this)), m_title(new QLabel(this)),
      m_request(panel(QStringLiteral("requestText"), this)), m_response(panel(QStringLiteral("responseText"), this)) {
    setObjectName(QStringLiteral("httpExchangeView"));
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setToolTip(BackText);
    m_back->setAccessibleName(BackText);
    m_back->setAutoRaise(true);
    m_back->setIconSize(QSize(24, 24));
    m_back->setIcon(Icons::icon(QStringLiteral("arrow_back"), palette().color(QPalette::WindowText)));
    connect(m_back, &QToolButton::clicked, this, &HttpExchangeView::backRequested);
    m_title->setObjectName(QStringLiteral("exchangeTitle"));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = m_title->font();
    font.setBold(true);
    m_title->setFont(font);

    auto *header = new QHBoxLayout;
    header->addWidget(m_back);
    header->addWidget(m_title, 1);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_request);
    splitter->addWidget(m_response);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(header);
    layout->addWidget(splitter, 1);
}

void HttpExchangeView::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        emit backRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HttpExchangeView::changeEvent(QEvent *event) {
    // The back icon carries the colour it was created with and has to be rebuilt for the new
    // palette.
    if (event->type() == QEvent::PaletteChange)
        m_back->setIcon(Icons::icon(QStringLiteral("arrow_back"), palette().color(QPalette::WindowText)));
    QWidget::changeEvent(event);
}

void HttpExchangeView::display(const EventLogModel::Entry &entry) {
    const bool hasRequest = entry.record.kind == EventRecord::Kind::HttpRequest;
    // An entry has three shapes: a request with its response, a request still without one (null
    // here), and a response whose request is not listed, which then sits in entry.record itself.
    // Any kind other than HttpRequest is read as a response, so pass HTTP entries.
    const EventRecord *response = hasRequest ? (entry.response ? &*entry.response : nullptr) : &entry.record;
    m_title->setText(EventLogModel::summary(entry));
    if (hasRequest) {
        const EventRecord &r = entry.record;
        // All values are filled in by a single arg() call. With chained calls, an encoded "%5B" in
        // the URL would count as marker %5 and be replaced by the headers.
        m_request->setPlainText(
            QStringLiteral("REQUEST\n%1 %2\nSent: %3\nExchange: %4\n\nHeaders:\n%5")
                .arg(r.method, r.url, timeText(r.timeUs), QString::number(r.exchangeId), headersText(r.headers)));
    } else {
        m_request->setPlainText(QStringLiteral("REQUEST\n(no longer in the log)"));
    }
    if (response) {
        QString duration;
        // The duration needs both times: 12,345 microseconds apart gives "12.3 ms". Without the
        // request the string stays empty, and since it brings its own newline, one blank line
        // precedes "Headers:" either way.
        if (hasRequest)
            duration = QStringLiteral("Duration: %1 ms\n")
                           .arg(double(response->timeUs - entry.record.timeUs) / 1000.0, 0, 'f', 1);
        m_response->setPlainText(QStringLiteral("RESPONSE\nStatus: %1\nReceived: %2\n%3\nHeaders:\n%4\nBody:\n%5")
                                     .arg(QString::number(response->status), timeText(response->timeUs), duration,
                                          headersText(response->headers), bodyText(response->body)));
    } else {
        m_response->setPlainText(QStringLiteral("RESPONSE\n(waiting for the answer)"));
    }
}
