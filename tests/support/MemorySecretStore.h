#pragma once

#include <QHash>

#include "gui/SecretStore.h"

// A secret store in memory; Available = false plays a machine without one, Broken a
// store that is there but fails each use (a D-Bus timeout, say).
class MemorySecretStore : public SecretStore {
public:
    bool Usable() override { return Available; }
    Result Read(const QString& key) override;
    Result Write(const QString& key, const QString& secret) override;
    Result Remove(const QString& key) override;

    QHash<QString, QString> Entries;
    bool Available = true;
    bool Broken = false;
};
