/*
 * Makes a "program" folder inside a temporary one, takes away its write permission and later gives
 * it back. Root passes over permission bits, so a root process also changes its effective user
 * meanwhile. Locking sets the permissions first and changes the user last; unlocking goes the
 * other way, since only the owner or root may change permissions.
 */
#include "support/LockedFolder.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr QFile::Permissions Open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther;
// Others may write too: once root acts as another user, it no longer counts as the files' owner.
constexpr QFile::Permissions Writable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
constexpr QFile::Permissions ReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
// 0755 without the owner's write bit gives 0555: files can still be found and opened, but none
// added.
constexpr QFile::Permissions Closed = Open & ~QFile::Permissions(QFile::WriteOwner);

uid_t Nobody() {
    const passwd* entry = getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

}  // namespace

LockedFolder::LockedFolder() {
    // Everyone may pass through to the folder, as through a program folder.
    QFile::setPermissions(Parent.path(), Open);
    if (!QDir(Parent.path()).mkdir(QStringLiteral("program"))) {
        throw std::runtime_error("cannot make the folder");
    }
}

// Runs before Parent is destroyed, so the temporary folder can be emptied again.
LockedFolder::~LockedFolder() { Unlock(); }

QString LockedFolder::Folder() const { return Parent.path() + QStringLiteral("/program/"); }

QString LockedFolder::FilePath(const QString& name) const { return Folder() + name; }

void LockedFolder::Lock(Files files) {
    const QFile::Permissions permissions = files == Files::Writable ? Writable : ReadOnly;
    for (const QString& name : QDir(Folder()).entryList(QDir::Files)) {
        QFile::setPermissions(FilePath(name), permissions);
    }
    QFile::setPermissions(Folder(), Closed);
    Locked = true;
    if (geteuid() == 0) {
        DroppedRoot = seteuid(Nobody()) == 0;
    }
}

void LockedFolder::Unlock() {
    if (DroppedRoot) {
        // Stays true when root is not regained, so that a later call tries again.
        DroppedRoot = seteuid(0) != 0;
    }
    if (Locked) {
        QFile::setPermissions(Folder(), Open);
        Locked = false;
    }
}

bool LockedFolder::RefusesNewFiles() const {
    QFile probe(FilePath(QStringLiteral("probe")));
    if (!probe.open(QIODevice::WriteOnly)) {
        return true;
    }
    probe.remove();
    return false;
}
