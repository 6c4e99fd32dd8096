#pragma once

#include <QWidget>

class EventLogModel;
class HttpExchangeView;
class QListView;
class QStackedWidget;

// The event log page: the application-wide log, newest last, in a frame of its own that always has
// the light look and US English. Details it opens stay inside the page.
class DebugView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DebugView)

public:
    explicit DebugView(QWidget *parent = nullptr);

private:
    void openDetails(int row);

    EventLogModel *m_model;
    QStackedWidget *m_stack;
    QListView *m_list;
    HttpExchangeView *m_details;
    bool m_followNewest = true;
};
