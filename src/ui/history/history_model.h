#pragma once

#include "core/history/update_history.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>

// The recorded update attempts that match a filter, as a table, newest first, one column per field
// the page shows. Rows are read from the history a page at a time as the view scrolls to them, so a
// history of any size opens at once and holds in memory only what was looked at. Texts of kinds are
// in the language set with setLanguage.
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
    // Reads the first page and the counts again. Raises a Failure of kind Storage; the model is then empty.
    void reload();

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
    // A page could not be read while scrolling; reload() raises instead.
    void readFailed(const QString &reason);

private:
    QString text(const UpdateHistory::Row &row, int column) const;
    QList<UpdateHistory::Row> page(std::optional<UpdateHistory::Position> after) const;

    QPointer<UpdateHistory> m_history;
    UpdateHistory::Filter m_filter;
    QList<UpdateHistory::Row> m_rows;
    bool m_atEnd = true;
    qint64 m_matching = 0;
    qint64 m_total = 0;
    QString m_language = QStringLiteral("en");
};
