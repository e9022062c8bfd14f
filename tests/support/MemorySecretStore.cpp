/*
 * Serves secrets from a hash; while the store is missing or broken, reads, writes and removals
 * fail with the same message and leave the entries alone.
 */
#include "support/MemorySecretStore.h"

namespace {
const QString NoStore = QStringLiteral("no secret store");
}

SecretStore::Result MemorySecretStore::Read(const QString& key) {
    if (!Available || Broken) {
        return {false, {}, NoStore};
    }
    // A key without an entry reads as a success with an empty secret.
    return {true, Entries.value(key), {}};
}

SecretStore::Result MemorySecretStore::Write(const QString& key, const QString& secret) {
    if (!Available || Broken) {
        return {false, {}, NoStore};
    }
    Entries.insert(key, secret);
    return {true, {}, {}};
}

SecretStore::Result MemorySecretStore::Remove(const QString& key) {
    if (!Available || Broken) {
        return {false, {}, NoStore};
    }
    Entries.remove(key);
    return {true, {}, {}};
}
