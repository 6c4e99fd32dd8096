#pragma once

#include "core/history/update_history.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// The recorded update attempts as a table, newest first, one column per field the page shows.
// Texts of kinds are in the language set with setLanguage.
class HistoryModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryModel)

public:
    enum Column { Ended, Address, HostName, Model, From, To, Channel, Outcome, Rollout, Reason, ColumnCount };
    enum Role { OutcomeKindRole = Qt::UserRole + 1 };

    explicit HistoryModel(QObject *parent = nullptr);

    void setRows(QList<UpdateHistory::Row> rows);
    const UpdateHistory::Row &row(int index) const { return m_rows.at(index); }
    void setLanguage(const QString &languageCode);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString text(const UpdateHistory::Row &row, int column) const;

    QList<UpdateHistory::Row> m_rows;
    QString m_language = QStringLiteral("en");
};
