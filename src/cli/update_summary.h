#pragma once

#include <QList>
#include <QString>

// How a bulk update ended for each miner asked for, in the two output formats.
class UpdateSummary final {
public:
    enum class Result { Succeeded, NotConfirmed, Failed, Cancelled, AlreadyCurrent, NoUpdate, NotStarted, NotFound };

    struct Entry {
        QString address;
        Result result = Result::Succeeded;
        // The version installed or meant to be installed; empty when none is offered.
        QString version;
        // Failed, not confirmed, cancelled: the reason.
        QString error;
        // Whether the operator must look at the miner again, as its outcome's verdict says; a miner
        // asked for and not found is one too.
        bool failed = false;
    };

    explicit UpdateSummary(QString channel);

    void add(Entry entry);
    const QList<Entry> &entries() const { return m_entries; }
    int count(Result result) const;
    int failedCount() const;

    // Counts, then one group of addresses per result.
    QString table(bool color) const;
    // {"channel": ..., "miners": [{"address", "result", "version", "error"}]}; result is one of
    // succeeded, not_confirmed, failed, cancelled, already_current, no_update, not_started,
    // not_found; version and error are null when empty.
    QString json() const;

    static QString resultName(Result result);

private:
    QString m_channel;
    QList<Entry> m_entries;
};
