// The settings file and a track cache when the writing process is killed, and when
// the file system is full: the file is always the old one or a new one, whole.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "WriterChild.h"
#include "protocol/Zip.h"
#include "support/FileSizeLimit.h"
#include "support/Sandbox.h"
#include "trace/uKlientBase.h"

namespace {

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The version (0 the old one) a settings file holds whole, or -1.
int SettingsVersion(const QByteArray& bytes) {
    TByteBuffer buffer(bytes);
    try {
        UnzipStream(buffer, sizeof(TConfigRec));
    } catch (const EDecompressionError&) {
        return -1;
    }
    TConfigRec rec{};
    if (buffer.Size() != sizeof(rec) || buffer.Read(&rec, sizeof(rec)) != sizeof(rec)) {
        return -1;
    }
    for (int version = 0; version <= 2; ++version) {
        TConfigRec expected = writer::Settings(version);
        expected.Magic = ConfigMagic;
        expected.SavedAt = rec.SavedAt;
        if (std::memcmp(&rec, &expected, sizeof(rec)) == 0) {
            return version;
        }
    }
    return -1;
}

int CacheVersion(const QByteArray& bytes) {
    const QByteArray old = writer::OldCache();
    if (bytes == old) {
        return 0;
    }
    for (int version = 1; version <= 2; ++version) {
        if (bytes == old + writer::Reply(version)) {
            return version;
        }
    }
    return -1;
}

// One of the two writes, with the old file it starts from.
struct Writer {
    const char* Mode;  // the child's
    QString FileName;
    std::function<QByteArray()> OldFile;
    std::function<int(const QByteArray&)> Version;
    std::function<void(const QString& folder)> WriteNew;  // in this process
    // What the program's next use of the file does first, after a kill.
    std::function<void(const QString& folder)> Reopen;
};

QByteArray OldSettingsFile(Sandbox& box) {
    TConfigClass config(box.Folder());
    config.Rec = writer::Settings(0);
    EXPECT_TRUE(config.Save());
    return Contents(box.FilePath(QString::fromUtf16(ConfigFileName)));
}

std::vector<Writer> Writers(Sandbox& box) {
    return {
        {"config", QString::fromUtf16(ConfigFileName), [&box] { return OldSettingsFile(box); },
         SettingsVersion,
         [](const QString& folder) {
             TConfigClass config(folder);
             config.Rec = writer::Settings(1);
             config.Save();
         },
         [](const QString&) {}},
        {"trace", QStringLiteral("A100-Trace.txt"), writer::OldCache, CacheVersion,
         [](const QString& folder) {
             TByteBuffer reply(writer::Reply(1));
             TKlientBase(folder, writer::TrackFormat()).MergeTrace(reply, writer::AvtoId);
         },
         [](const QString& folder) {
             // A merge cut off midway is undone when the cache is next read.
             TKlientBase(folder, writer::TrackFormat()).BuildTrace(TTraceRequest{writer::AvtoId});
         }}};
}

class FileCrashTest : public ::testing::Test {
protected:
    QProcess* StartChild(const char* mode) {
        auto* child = new QProcess;
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationDirPath() + QStringLiteral("/WriterChild"),
                     {QString::fromLatin1(mode), Box.Folder()});
        EXPECT_TRUE(child->waitForStarted());
        return child;
    }
    // Removes what killed writers left beside the file.
    void Sweep(const QString& keep) {
        for (const QString& name : QDir(Box.Folder()).entryList(QDir::Files)) {
            if (name != keep) {
                QFile::remove(Box.FilePath(name));
            }
        }
    }

    Sandbox Box;
};

}  // namespace

TEST_F(FileCrashTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    QRandomGenerator random(15);
    for (const Writer& writer : Writers(Box)) {
        const QString path = Box.FilePath(writer.FileName);
        const QByteArray old = writer.OldFile();
        ASSERT_EQ(writer.Version(old), 0) << writer.Mode;

        // The time to the first whole write, start-up included, sets the moments.
        Put(path, old);
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QProcess> child(StartChild(writer.Mode));
        ASSERT_TRUE(child->waitForReadyRead(60000)) << writer.Mode;
        const qint64 firstWriteUs = timer.nsecsElapsed() / 1000;
        child->kill();
        child->waitForFinished();

        std::map<int, int> seen;
        for (int run = 0; run < 100; ++run) {
            Put(path, old);
            const auto delayUs = random.bounded(2 * firstWriteUs);
            child.reset(StartChild(writer.Mode));
            QThread::usleep(delayUs);
            child->kill();
            ASSERT_TRUE(child->waitForFinished());
            writer.Reopen(Box.Folder());
            const int version = writer.Version(Contents(path));
            ASSERT_NE(version, -1) << writer.Mode << ": killed after " << delayUs << " µs";
            ++seen[version];
            Sweep(writer.FileName);
        }
        // Kills before the first write and after later ones both happened.
        EXPECT_GT(seen[0], 0) << writer.Mode << ": every kill came after a write";
        EXPECT_GT(seen[1] + seen[2], 0)
            << writer.Mode << ": every kill came before the first write";
    }
}

TEST_F(FileCrashTest, AFileSizeLimitRaisesWithTheSystemsTextAndKeepsTheOldCache) {
    // The settings file's case is in ConfigClassTest.
    const Writer writer = Writers(Box)[1];
    const QByteArray old = writer.OldFile();
    Put(Box.FilePath(writer.FileName), old);
    const std::string error =
        RaisedUnderFileSizeLimit(uint64_t(old.size() / 2), [&] { writer.WriteNew(Box.Folder()); });

    EXPECT_NE(error.find("A100-Trace.txt"), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_EQ(Contents(Box.FilePath(writer.FileName)), old);
    // Beside the cache only the index that reading it made.
    EXPECT_EQ(QDir(Box.Folder()).entryList(QDir::Files),
              (QStringList{writer.FileName, writer.FileName + QStringLiteral(".idx")}));
}

TEST_F(FileCrashTest, AFullFileSystemRaisesWithTheSystemsTextAndKeepsTheOldFile) {
    const QString mountPoint = Box.FilePath(QStringLiteral("tiny"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray point = QFile::encodeName(mountPoint);
    // Room for the old cache of about 1 MB and little more.
    if (mount("tmpfs", point.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1100k") != 0) {
        GTEST_SKIP() << "a tiny tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        point.constData(), [](const char* at) { umount2(at, MNT_DETACH); });
    const QString folder = mountPoint + u'/';
    for (const Writer& writer : Writers(Box)) {
        const QString path = folder + writer.FileName;
        const QByteArray old = writer.OldFile();
        Put(path, old);
        {
            // The rest of the file system, filled.
            QFile filler(folder + QStringLiteral("filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
        std::string error;
        try {
            writer.WriteNew(folder);  // the free-space query says there is room
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(qPrintable(writer.FileName)), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        EXPECT_EQ(Contents(path), old) << writer.Mode;
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".idx"));  // a cache's index, when there was room
        QFile::remove(folder + QStringLiteral("filler"));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList());
}
