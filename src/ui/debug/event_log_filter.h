#pragma once

#include <QSortFilterProxyModel>
#include <QStringList>

class EventLogModel;

// The rows of the event log that the page shows: all of them, or the errors only (error messages and
// exchanges that failed or were answered with an error status), narrowed by search words.
class EventLogFilter final : public QSortFilterProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventLogFilter)

public:
    explicit EventLogFilter(EventLogModel *log, QObject *parent = nullptr);

    EventLogModel *log() const { return m_log; }
    void setErrorsOnly(bool errorsOnly);
    bool errorsOnly() const { return m_errorsOnly; }
    // Words separated by blanks; a row is shown when each word is part of its kind, its text, its URL
    // or the body of its answer, ignoring case.
    void setSearchText(const QString &text);
    const QString &searchText() const { return m_text; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    EventLogModel *m_log;
    bool m_errorsOnly = false;
    QString m_text;
    QStringList m_words;
};
