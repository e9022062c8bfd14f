#pragma once

#include "gui/SecretStore.h"

// The system's keychain through QtKeychain (Secret Service, Credential Manager,
// Keychain). Never falls back to storing the secret in plain text.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service);

    // On a desktop with D-Bus: a secret service runs on the session bus. A service
    // that would only be started on demand is not used: it would ask, in a prompt of
    // its own, for a new keyring's password.
    bool Usable() override;

    Result Read(const QString& key) override;
    Result Write(const QString& key, const QString& secret) override;
    Result Remove(const QString& key) override;

private:
    QString Service;
};
