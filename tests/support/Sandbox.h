#pragma once

#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>

#include "support/MemorySecretStore.h"

// Everything a test may touch outside the process, redirected for one test: the
// program folder and the current folder (a fresh temporary one), the secret store
// (in memory), the free space, the screen size and the message boxes (collected
// in Messages). The settings and route values start empty and the about and loading window
// exists, as at start-up. All of it is put back when the sandbox goes.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    QString Folder() const;
    QString FilePath(const QString& name) const;

    MemorySecretStore Secrets;
    std::optional<uint64_t> FreeBytes = uint64_t{1} << 30;
    QStringList Messages;

private:
    QTemporaryDir Dir;
    QString PreviousCurrent;
    std::unique_ptr<class TSplashForm> Splash;
};

inline constexpr QSize TestScreen(1024, 768);
