#pragma once

#include "core/history/update_history.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>

// The recorded update attempts that match a filter, as a table, newest first, one column per field
// the page shows. Rows are read from the history a page at a time as the view scrolls to them, so a
// history of any size opens at once and holds in memory only what was looked at. Every read runs off
// the window's thread and arrives later: the table is never held up by a large history or another
// program holding the file. Texts of kinds are in the language set with setLanguage.
class HistoryModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryModel)

public:
    enum Column { Ended, Address, HostName, Model, From, To, Channel, Outcome, Rollout, Reason, Mac, ColumnCount };
    enum Role { OutcomeKindRole = Qt::UserRole + 1 };
    static constexpr int PageSize = 200;

    explicit HistoryModel(QObject *parent = nullptr);

    void setHistory(UpdateHistory *history);
    // Its limit and position are the model's own.
    void setFilter(const UpdateHistory::Filter &filter);
    const UpdateHistory::Filter &filter() const { return m_filter; }
    // Reads the first page and the counts again; the model changes when they arrive (a reset), or
    // readFailed tells why they could not be read and the model is empty. A reload asked for while
    // one runs replaces it.
    void reload();
    // The first page of the last reload has not arrived yet.
    bool isReading() const { return m_reading; }

    const UpdateHistory::Row &row(int index) const { return m_rows.at(index); }
    // Attempts matching the filter, and all attempts, as of the last reload.
    qint64 matchingCount() const { return m_matching; }
    qint64 totalCount() const { return m_total; }
    void setLanguage(const QString &languageCode);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    // The first page or the next could not be read.
    void readFailed(const QString &reason);

private:
    QString text(const UpdateHistory::Row &row, int column) const;
    static QCoro::Task<> load(QPointer<HistoryModel> self, quint64 generation, UpdateHistory::Filter filter);
    static QCoro::Task<> loadMore(QPointer<HistoryModel> self, quint64 generation, UpdateHistory::Filter filter);

    QPointer<UpdateHistory> m_history;
    UpdateHistory::Filter m_filter;
    QList<UpdateHistory::Row> m_rows;
    bool m_atEnd = true;
    bool m_reading = false;
    bool m_fetching = false;
    // Each reload's number: what an older one reads arrives too late and is dropped.
    quint64 m_generation = 0;
    qint64 m_matching = 0;
    qint64 m_total = 0;
    QString m_language = QStringLiteral("en");
};
