/*
 * Keeps secrets in the system keychain, with one QtKeychain job on the stack for each call. Run
 * starts the job and waits in a nested event loop, so callers get a plain return value while other
 * events are still handled meanwhile.
 */
#include "gui/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "gui/SessionBus.h"
#endif

namespace {

// The settings are read and written at fixed points of start-up and exit, which
// wait for them; the job's answer is awaited in a local event loop.
SecretStore::Result Run(QKeychain::Job& job, const QString& key) {
    // The job belongs to the caller's stack and is still read after it finishes, so it must not
    // delete itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    // If the job finished within start(), quit() came before the loop ran and exec() would wait
    // forever.
    if (!finished) {
        loop.exec();
    }
    // A missing entry is no failure: reading it gives Ok with an empty secret, and removing it
    // succeeds.
    const bool ok = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    return {ok, {}, ok ? QString() : job.errorString()};
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : Service(std::move(service)) {}

bool KeychainSecretStore::Usable() {
#if defined(Q_OS_LINUX)
    if (!SessionBusPresent()) {
        return false;
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The interface pointer is tested before its use.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
#else
    return true;
#endif
}

SecretStore::Result KeychainSecretStore::Read(const QString& key) {
    QKeychain::ReadPasswordJob job(Service);
    Result result = Run(job, key);
    if (result.Ok && job.error() == QKeychain::NoError) {
        result.Secret = job.textData();
    }
    return result;
}

SecretStore::Result KeychainSecretStore::Write(const QString& key, const QString& secret) {
    QKeychain::WritePasswordJob job(Service);
    job.setTextData(secret);
    return Run(job, key);
}

SecretStore::Result KeychainSecretStore::Remove(const QString& key) {
    QKeychain::DeletePasswordJob job(Service);
    return Run(job, key);
}
