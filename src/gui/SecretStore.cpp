/*
 * Picks the store at each call: the one a test has set, otherwise a single keychain store built on
 * first need.
 */
#include "gui/SecretStore.h"

#include "gui/KeychainSecretStore.h"

namespace {
SecretStore*& TestStore() {
    static SecretStore* store = nullptr;
    return store;
}
}  // namespace

SecretStore& ProcessSecretStore() {
    if (TestStore()) {
        return *TestStore();
    }
    static KeychainSecretStore keychain(QStringLiteral("Korvenet"));
    return keychain;
}

void SetSecretStoreForTesting(SecretStore* store) { TestStore() = store; }
