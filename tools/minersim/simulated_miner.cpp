/*
 * Builds the information object of a default miner; only the model and the host name vary, and the
 * host name sits two levels down, under system and network_status.
 */
#include "simulated_miner.h"

QJsonObject SimulatedMiner::defaultInfo(const QString &model, const QString &hostname) {
    return QJsonObject{
        {QStringLiteral("model"), model},
        {QStringLiteral("platform"), QStringLiteral("aml")},
        {QStringLiteral("install_type"), QStringLiteral("nand")},
        {QStringLiteral("build_name"), QStringLiteral("korvel")},
        {QStringLiteral("fw_version"), QStringLiteral("2024.2.0")},
        {QStringLiteral("system"),
         QJsonObject{{QStringLiteral("network_status"), QJsonObject{{QStringLiteral("hostname"), hostname}}}}},
    };
}
