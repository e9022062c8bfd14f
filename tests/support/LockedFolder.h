#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A folder whose files can be rewritten but where no file can be created, like the
// program folder of a shared install. Permissions do not bind root, so while the
// folder is locked a process running as root acts as the user "nobody".
class LockedFolder {
public:
    LockedFolder();
    ~LockedFolder();
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    QString Folder() const;  // with a trailing "/"
    QString FilePath(const QString& name) const;

    enum class Files { Writable, ReadOnly };
    // From now on no file can be created in the folder; the files it holds stay
    // writable, or become read-only.
    void Lock(Files files = Files::Writable);
    void Unlock();
    // Whether creating a file in the folder fails now, as it must while locked.
    bool RefusesNewFiles() const;

private:
    QTemporaryDir Parent;
    bool Locked = false;
    bool DroppedRoot = false;
};
