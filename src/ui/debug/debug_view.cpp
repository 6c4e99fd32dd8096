/*
 * Shows the event log as a filtered list and swaps it for a detail view when a row is opened.
 * Records flow from the EventLog through m_model and m_filter to the list, so a list row is a
 * filter row and must be mapped back before the model is asked for its entry. A stacked widget
 * holds the list page and the two detail views, whose back signals return to the list. The export
 * writes what passes the filter at that moment, in order of arrival.
 */
#include "ui/debug/debug_view.h"

#include "core/eventlog/event_log.h"
#include "core/eventlog/json_lines_sink.h"
#include "ui/app/theme.h"
#include "ui/debug/event_log_delegate.h"
#include "ui/debug/event_log_filter.h"
#include "ui/debug/event_log_model.h"
#include "ui/debug/event_message_view.h"
#include "ui/debug/http_exchange_view.h"
#include "ui/widgets/icons.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSaveFile>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// The members are created in the order of their declaration in the class, and later ones take
// m_model, m_stack and m_page as arguments, so that order must stay.
DebugView::DebugView(QWidget *parent)
    : QWidget(parent), m_model(new EventLogModel(EventLog::instance(), this)),
      m_filter(new EventLogFilter(m_model, this)), m_stack(new QStackedWidget(this)), m_page(new QWidget(m_stack)),
      m_list(new QListView(m_page)), m_details(new HttpExchangeView(m_stack)),
      m_message(new EventMessageView(m_stack)) {
    setObjectName(QStringLiteral("debugView"));
    // A frame of its own: the light look, US English and left to right whatever the rest of the
    // window shows.
    setPalette(Theme::light());
    // Paints the page's own light background; otherwise the parent's, possibly dark, would show
    // through.
    setAutoFillBackground(true);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setLayoutDirection(Qt::LeftToRight);
    m_page->setObjectName(QStringLiteral("eventLogPage"));

    m_list->setObjectName(QStringLiteral("eventLogList"));
    m_list->setModel(m_filter);
    m_list->setItemDelegate(new EventLogDelegate(m_list));
    // The list measures one row and uses its size for all, which holds because the delegate's size
    // depends on the font and not on the record.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setAlternatingRowColors(true);

    auto *pageLayout = new QVBoxLayout(m_page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    // The tool bar connects to m_filter and takes the placeholder colour from the page's palette,
    // so both must be set up by now.
    pageLayout->addWidget(buildToolBar());
    pageLayout->addWidget(m_list, 1);

    m_stack->addWidget(m_page);
    m_stack->addWidget(m_details);
    m_stack->addWidget(m_message);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    // A click opens a row with the mouse, and activation does so from the keyboard.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { openDetails(index.row()); });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) { openDetails(index.row()); });
    connect(m_details, &HttpExchangeView::backRequested, this, &DebugView::showList);
    connect(m_message, &EventMessageView::backRequested, this, &DebugView::showList);

    // Keeps the newest record in sight unless the user has scrolled up to read older ones.
    QScrollBar *scroll = m_list->verticalScrollBar();
    // The first handler notes whether the view stands at the bottom: with a maximum of 500,
    // scrolling to 480 stops the following and returning to 500 resumes it. When rows are added
    // the range grows before the value moves, so the flag still tells where the user was, and the
    // second handler jumps to the new maximum.
    connect(scroll, &QScrollBar::valueChanged, this,
            [this, scroll](int value) { m_followNewest = value >= scroll->maximum(); });
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (m_followNewest)
            scroll->setValue(maximum);
    });
}

QWidget *DebugView::buildToolBar() {
    auto *bar = new QWidget(m_page);
    auto *line = new QHBoxLayout(bar);
    line->setContentsMargins(8, 6, 8, 6);

    m_search = new QLineEdit(bar);
    m_search->setObjectName(QStringLiteral("eventSearch"));
    m_search->setPlaceholderText(SearchPlaceholder);
    m_search->setAccessibleName(SearchPlaceholder);
    m_search->setClearButtonEnabled(true);
    m_search->addAction(Icons::icon(QStringLiteral("search"), palette().color(QPalette::PlaceholderText)),
                        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, m_filter, &EventLogFilter::setSearchText);

    m_errorsOnly = new QCheckBox(ErrorsOnlyText, bar);
    m_errorsOnly->setObjectName(QStringLiteral("errorsOnlyBox"));
    connect(m_errorsOnly, &QCheckBox::toggled, m_filter, &EventLogFilter::setErrorsOnly);

    m_export = new QToolButton(bar);
    m_export->setObjectName(QStringLiteral("exportEventsButton"));
    m_export->setAutoRaise(true);
    m_export->setFocusPolicy(Qt::StrongFocus);
    m_export->setIconSize(QSize(20, 20));
    m_export->setIcon(Icons::icon(QStringLiteral("download"), Theme::light().color(QPalette::ButtonText)));
    m_export->setToolTip(ExportText);
    m_export->setAccessibleName(ExportText);
    connect(m_export, &QToolButton::clicked, this, &DebugView::onExportPressed);

    m_exportResult = new QLabel(bar);
    m_exportResult->setObjectName(QStringLiteral("exportResult"));
    // Plain text keeps a path that looks like markup from being interpreted, and the ignored width
    // below keeps a long path from widening the whole page.
    m_exportResult->setTextFormat(Qt::PlainText);
    m_exportResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    line->addWidget(m_search, 2);
    line->addWidget(m_errorsOnly);
    line->addWidget(m_export);
    line->addWidget(m_exportResult, 1);
    return bar;
}

void DebugView::openDetails(int row) {
    const QModelIndex source = m_filter->mapToSource(m_filter->index(row, 0));
    // A row that the filter doesn't have maps to an invalid index, and the list stays as it is.
    if (!source.isValid())
        return;
    const EventLogModel::Entry &entry = m_model->entry(source.row());
    if (source.data(EventLogModel::IsHttpRole).toBool()) {
        m_details->display(entry);
        m_stack->setCurrentWidget(m_details);
    } else {
        m_message->display(entry);
        m_stack->setCurrentWidget(m_message);
    }
    // Moves the keyboard focus along with the page, since the list that had it is now hidden.
    m_stack->currentWidget()->setFocus();
}

void DebugView::showList() {
    m_stack->setCurrentWidget(m_page);
    m_list->setFocus();
}

QByteArray DebugView::shownRecordsAsJsonLines() const {
    // Pairs each record with its arrival number. The pointers lead into the model's entries, so
    // the model must not change until the lines are built; nothing in between returns to the event
    // loop.
    std::vector<std::pair<qint64, const EventRecord *>> records;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        // An answered request adds two records. If it arrived as 3, another message as 4 and the
        // answer as 5, the rows give 3, 5, 4 and sorting restores 3, 4, 5.
        const EventLogModel::Entry &entry = m_model->entry(m_filter->mapToSource(m_filter->index(row, 0)).row());
        records.emplace_back(entry.arrival, &entry.record);
        if (entry.response)
            records.emplace_back(entry.responseArrival, &*entry.response);
    }
    // An answer shares its request's row but came later, after the records written meanwhile.
    std::sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray lines;
    for (const auto &[arrival, record] : records)
        lines += JsonLinesSink::line(*record);
    return lines;
}

void DebugView::onExportPressed() {
    auto *dialog = new QFileDialog(this, ExportTitle);
    dialog->setObjectName(QStringLiteral("exportEventsDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("JSON lines (*.jsonl)"));
    // A name typed without an ending gets this one, so "log" becomes "log.jsonl".
    dialog->setDefaultSuffix(QStringLiteral("jsonl"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(ExportFileName);
    // The dialog outlives this method and deletes itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Opened without a loop of its own: the choice arrives as a signal.
    connect(dialog, &QFileDialog::fileSelected, this, &DebugView::exportTo);
    dialog->open();
}

void DebugView::exportTo(const QString &path) {
    if (path.isEmpty())
        return;
    // Collected when the file has been chosen, not when the button was pressed, so records that
    // came in while the dialog was open are included.
    const QByteArray lines = shownRecordsAsJsonLines();
    // QSaveFile writes to a temporary file and replaces the target in commit(). A failed open, a
    // short write or a failed commit each ends the chain, counts as not written and leaves an
    // existing file untouched.
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size() && file.commit();
    const QString shownPath = QDir::toNativeSeparators(path);
    // The number of records is counted from the newlines, so it relies on each record ending in
    // exactly one. Passing both values to a single arg() call keeps a "%2" inside the path from
    // being taken for a placeholder.
    m_exportResult->setText(written ? ExportedText.arg(QString::number(lines.count('\n')), shownPath)
                                    : ExportFailedText.arg(shownPath, file.errorString()));
    // The label may be too narrow for the whole text, so the tool tip repeats it.
    m_exportResult->setToolTip(m_exportResult->text());
    // Starts from the page's palette each time, so a success after a failure loses the error
    // colour.
    QPalette colours = palette();
    if (!written)
        colours.setColor(QPalette::WindowText, Theme::errorColour(colours));
    m_exportResult->setPalette(colours);
}
