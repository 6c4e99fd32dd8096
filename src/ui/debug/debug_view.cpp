#include "debug/debug_view.h"

#include "app/theme.h"
#include "debug/event_log_delegate.h"
#include "debug/event_log_model.h"
#include "debug/http_exchange_view.h"
#include "eventlog/event_log.h"

#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

DebugView::DebugView(QWidget *parent)
    : QWidget(parent), m_model(new EventLogModel(EventLog::instance(), this)), m_stack(new QStackedWidget(this)),
      m_list(new QListView(m_stack)), m_details(new HttpExchangeView(m_stack)) {
    setObjectName(QStringLiteral("debugView"));
    // A frame of its own: the light look and US English whatever the rest of the window shows.
    setPalette(Theme::light());
    setAutoFillBackground(true);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setLayoutDirection(Qt::LeftToRight);

    m_list->setObjectName(QStringLiteral("eventLogList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new EventLogDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setAlternatingRowColors(true);

    m_stack->addWidget(m_list);
    m_stack->addWidget(m_details);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { openDetails(index.row()); });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) { openDetails(index.row()); });
    connect(m_details, &HttpExchangeView::backRequested, this, [this] { m_stack->setCurrentWidget(m_list); });

    // Keeps the newest record in sight unless the user has scrolled up to read older ones.
    QScrollBar *scroll = m_list->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this,
            [this, scroll](int value) { m_followNewest = value >= scroll->maximum(); });
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (m_followNewest)
            scroll->setValue(maximum);
    });
}

void DebugView::openDetails(int row) {
    if (!m_model->data(m_model->index(row), EventLogModel::IsHttpRole).toBool())
        return;
    m_details->display(m_model->entry(row));
    m_stack->setCurrentWidget(m_details);
}
