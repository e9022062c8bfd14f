#pragma once

#include <QString>

// The per-user protected store that keeps the password out of the settings file.
class SecretStore {
public:
    struct Result {
        bool Ok = false;
        QString Secret;  // Read only; empty when the store has no entry
        QString Error;   // why the store could not be used
    };

    virtual ~SecretStore() = default;

    // Whether the store is there to be used now, found without starting it or any
    // prompt of its own; where it is not, nothing is read from it or written to it.
    virtual bool Usable() = 0;

    // A missing entry is no error: it reads as an empty secret.
    virtual Result Read(const QString& key) = 0;
    virtual Result Write(const QString& key, const QString& secret) = 0;
    // Removing a missing entry is no error.
    virtual Result Remove(const QString& key) = 0;
};

// The store of this process: the system's keychain unless a test put another in.
SecretStore& ProcessSecretStore();
void SetSecretStoreForTesting(SecretStore* store);
