#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class EventLog;
class NetworkPlatform;

// What the network tools page shows and runs. Made afresh with each visit of the page; an operation
// still running when the page is left goes on to its end and writes its event-log messages, but its
// changes to this state are dropped.
class PingPageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PingPageState)

public:
    static inline const QString Stratum = QStringLiteral("Stratum");
    static inline const QString Nslookup = QStringLiteral("nslookup");
    // The stratum hosts of seven public mining pools; the last is the first choice.
    static const QStringList PoolAddresses;
    static const QList<int> Ports;

    explicit PingPageState(EventLog &logger, const NetworkPlatform &platform, QObject *parent = nullptr);

    const QStringList &poolAddresses() const { return PoolAddresses; }
    const QList<int> &ports() const { return Ports; }
    QString selectedPoolAddress() const { return m_selectedPoolAddress; }
    void setSelectedPoolAddress(const QString &host);
    int selectedPort() const { return m_selectedPort; }
    void setSelectedPort(int port);
    // The two entries follow what the user types; typing redraws nothing.
    QString customPoolAddress() const { return m_customPoolAddress; }
    void setCustomPoolAddress(const QString &text) { m_customPoolAddress = text; }
    QString customPort() const { return m_customPort; }
    void setCustomPort(const QString &text) { m_customPort = text; }
    QString pingType() const { return m_pingType; }
    void setPingType(const QString &type);
    bool isPinging() const { return m_isPinging; }
    bool isFlushing() const { return m_isFlushing; }
    bool isRunningIpconfig() const { return m_isRunningIpconfig; }
    const QStringList &output() const { return m_output; }

    // The host of the ping and of the look-up: the custom entry as typed when it is not empty.
    QString host() const;
    // The port as text: the custom entry when it is not empty, else the chosen port.
    QString portText() const;

    // Each sets its busy flag and empties the output at once, and clears the flag when it ends.
    QCoro::Task<> pingStratumAddress();
    QCoro::Task<> nslookupDomainAddress();
    QCoro::Task<> runIpconfig();
    QCoro::Task<> flushDns();

signals:
    void changed();

private:
    enum class Busy { Pinging, Flushing, RunningIpconfig };

    static QCoro::Task<> finish(QPointer<PingPageState> self, Busy flag, QCoro::Task<> work);
    bool &flag(Busy which);
    void begin(Busy which);
    std::function<void(const QString &)> appender();

    EventLog &m_logger;
    const NetworkPlatform &m_platform;
    QString m_selectedPoolAddress;
    int m_selectedPort;
    QString m_customPoolAddress;
    QString m_customPort;
    QString m_pingType = Stratum;
    bool m_isPinging = false;
    bool m_isFlushing = false;
    bool m_isRunningIpconfig = false;
    QStringList m_output;
};
