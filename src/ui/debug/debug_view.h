#pragma once

#include <QWidget>

class EventLogFilter;
class EventLogModel;
class EventMessageView;
class HttpExchangeView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

// The event log page: the application-wide log, newest last, in a frame of its own that always has
// the light look, US English and a left-to-right layout. A row opens its whole record; the rows can
// be narrowed to errors and by search words, and the shown records saved as JSON lines. Details it
// opens stay inside the page.
class DebugView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DebugView)

public:
    static inline const QString SearchPlaceholder = QStringLiteral("Search the shown records");
    static inline const QString ErrorsOnlyText = QStringLiteral("Errors only");
    static inline const QString ExportText = QStringLiteral("Export the shown records as JSON lines");
    static inline const QString ExportTitle = QStringLiteral("Export event log records");
    static inline const QString ExportFileName = QStringLiteral("tavro-events.jsonl");
    static inline const QString ExportedText = QStringLiteral("%1 records exported to %2");
    static inline const QString ExportFailedText = QStringLiteral("Could not export to %1: %2");

    explicit DebugView(QWidget *parent = nullptr);

    // The shown records as the file of the --event-log option holds them: one JSON object a line,
    // the request and the answer of an exchange each on its own line, in the order they happened.
    QByteArray shownRecordsAsJsonLines() const;

private:
    QWidget *buildToolBar();
    void openDetails(int row);
    void showList();
    void onExportPressed();
    void exportTo(const QString &path);

    EventLogModel *m_model;
    EventLogFilter *m_filter;
    QStackedWidget *m_stack;
    QWidget *m_page;
    QListView *m_list;
    HttpExchangeView *m_details;
    EventMessageView *m_message;
    QLineEdit *m_search = nullptr;
    QCheckBox *m_errorsOnly = nullptr;
    QToolButton *m_export = nullptr;
    QLabel *m_exportResult = nullptr;
    bool m_followNewest = true;
};
