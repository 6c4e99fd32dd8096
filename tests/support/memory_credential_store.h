#pragma once

#include "core/settings/credential_store.h"

#include <QHash>

#include <chrono>

// A credential store in memory whose writes can be made to fail or to take a while.
class MemoryCredentialStore final : public CredentialStore {
public:
    static inline const QString FailureText = QStringLiteral("The protected credential storage is unavailable: locked");

    bool failWrites = false;
    bool failReads = false;
    std::chrono::milliseconds writeDelay{0};
    int writeCount = 0;
    QHash<QString, QString> secrets;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;
};
