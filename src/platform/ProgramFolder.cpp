#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QFileInfo>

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
}  // namespace

QString ProgramFolder() {
    if (!TestFolder().isEmpty()) {
        return TestFolder();
    }
    return WithDelimiter(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

void SetProgramFolderForTesting(const QString& folder) {
    TestFolder() = folder.isEmpty() ? QString() : WithDelimiter(folder);
}
