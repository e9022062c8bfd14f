#pragma once

#include "gui/SecretStore.h"

// The system's keychain through QtKeychain (Secret Service, Credential Manager,
// Keychain). Never falls back to storing the secret in plain text.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service);

    Result Read(const QString& key) override;
    Result Write(const QString& key, const QString& secret) override;
    Result Remove(const QString& key) override;

private:
    QString Service;
};
