#include "gui/SessionBus.h"

#include <QFileInfo>
#include <QtGlobal>

namespace {
// A socket path that cannot exist: connecting fails at once, and nothing is launched.
constexpr char NoBus[] = "unix:path=/dev/null/no-session-bus";
}  // namespace

bool SessionBusPresent() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) {
        return address != NoBus;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

void NoSessionBusOfOurOwn() {
    if (!SessionBusPresent()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", NoBus);
    }
}
