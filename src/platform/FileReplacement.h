#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

#include <stdexcept>

// Replaces a file as a whole: the new contents go to a temporary file beside it,
// which takes the old one's place only when every byte is written. A crash, a kill
// or a full disk midway leaves the old file as it was. A folder that refuses the
// temporary file (a shared install whose folder is not the user's, though the file
// is) gets the file written in place instead: without that, nothing could be saved
// there. Failures raise with the file's name and the system's text.
class FileReplacement {
public:
    explicit FileReplacement(const QString& path);

    void Write(QByteArrayView bytes);
    void Commit();

    static std::runtime_error Error(const QString& path, const QString& reason);

private:
    QSaveFile File;
};
