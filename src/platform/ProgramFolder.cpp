/*
 * Chooses the folder for the program's files: its own if files can be kept there, otherwise the
 * user's data folder. The choice is made anew at each call, so a change of permissions can change
 * the answer.
 */
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace {
QString& TestFolder() {
    static QString folder;
    return folder;
}

QString WithDelimiter(QString folder) {
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    return folder;
}

// A test's folder is stored with its delimiter already. It still passes the writability check in
// ProgramFolder.
QString OwnFolder() {
    if (!TestFolder().isEmpty()) {
        return TestFolder();
    }
    return WithDelimiter(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

// Asked for the effective user, who writes the files (QFileInfo asks for the real one).
bool Writable(const QString& path) {
    return faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

// Either is enough: a writable folder may have no settings file yet, and a writable file may sit
// in a closed folder. The name is appended directly, so the folder must end with "/".
bool KeepsFilesInPlace(const QString& folder) {
    return Writable(folder) || Writable(folder + QString::fromUtf16(ConfigFileName));
}
}  // namespace

QString ProgramFolder() {
    const QString own = OwnFolder();
    if (KeepsFilesInPlace(own)) {
        return own;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return WithDelimiter(data);
}

void SetProgramFolderForTesting(const QString& folder) {
    TestFolder() = folder.isEmpty() ? QString() : WithDelimiter(folder);
}
