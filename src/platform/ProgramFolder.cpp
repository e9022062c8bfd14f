#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

QString OwnFolder() {
    if (!TestFolder().isEmpty()) {
        return TestFolder();
    }
    return WithDelimiter(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

bool KeepsFilesInPlace(const QString& folder) {
    return QFileInfo(folder).isWritable() ||
           QFileInfo(folder + QString::fromUtf16(ConfigFileName)).isWritable();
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
