/*
 * Checks how a settings record travels through Config.bin, as a zlib stream of a fixed byte
 * layout, and how its password travels apart from it through a secret store. The fixture tests
 * work in a Sandbox that gathers messages, holds an in-memory secret store and sets the free space
 * reported. They mostly save through one TConfigClass and load through another, so that what comes
 * back came from the file and the store. Malformed or hand-made records are zipped into the file
 * directly, past Save. The remaining tests make the store, the disk or the folder fail, and check
 * what survives.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include "app/uConfigClass.h"
#include "app/uSplash.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/FreeSpace.h"
#include "protocol/Zip.h"
#include "support/FileSizeLimit.h"
#include "support/LockedFolder.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

// Takes the whole memory image, reserved bytes and gaps included, so a comparison of two records
// also fails on a difference outside the named fields.
QByteArray Bytes(const TConfigRec& rec) {
    return QByteArray(reinterpret_cast<const char*>(&rec), sizeof(rec));
}

// Magic stays 0 here: Save fills it in, but a test that writes the record itself must set it
// first, or Load refuses the file.
TConfigRec SampleRec() {
    TConfigRec rec{};
    rec.CenterX = 5123;
    rec.CenterY = -77;
    rec.Scale = 0.04f;
    rec.ListLeft = 300;
    rec.ListTop = 120;
    rec.Server = ShortString<16>::FromText(u"192.168.100.200");
    rec.Port = 7001;
    rec.Login = ShortString<16>::FromText(u"диспетчер");
    rec.Password = ShortString<16>::FromText(u"Секрет1");
    rec.Hours = -3;
    return rec;
}

class ConfigClassTest : public ::testing::Test {
protected:
    QString ConfigPath() const { return Box.FilePath(QStringLiteral("Config.bin")); }

    // Empty for a file that is missing or cannot be opened.
    QByteArray FileBytes() const {
        QFile file(ConfigPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray StoredRecord() const {
        TByteBuffer buffer(FileBytes());
        UnzipStream(buffer, 64 * 1024);
        return buffer.Bytes();
    }
    // Puts bytes in the file that Save would not write: a wrong magic, a wrong length, a password
    // in clear. It returns void because ASSERT_TRUE needs that; a failed open leaves only this
    // helper, not the test calling it.
    void WriteStoredRecord(const QByteArray& bytes) const {
        TByteBuffer buffer(bytes);
        ZipStream(buffer);
        QFile file(ConfigPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(buffer.Bytes());
    }
    // Gives back the object's record, not the argument: Save stamps the magic and the save time
    // into it, and a byte comparison with a loaded record needs both.
    TConfigRec Saved(const TConfigRec& rec) {
        TConfigClass config;
        config.Rec = rec;
        EXPECT_TRUE(config.Save());
        return config.Rec;
    }

    Sandbox Box;
};

// A store that answers late, as a locked keyring does while its prompt waits for
// the user. It notes the line of the wait notice that showed as it answered.
class LateSecretStore : public MemorySecretStore {
public:
    explicit LateSecretStore(int delay) : Delay(delay) {}

    Result Read(const QString& key) override {
        Wait();
        return MemorySecretStore::Read(key);
    }
    Result Write(const QString& key, const QString& secret) override {
        Wait();
        return MemorySecretStore::Write(key, secret);
    }

    // One entry for each Read or Write, in call order; an empty string where no notice showed.
    QStringList Notices;

private:
    // Waits in a nested event loop instead of sleeping, so that timers and painting go on and a
    // notice can appear during the delay.
    void Wait() {
        QEventLoop loop;
        QTimer::singleShot(Delay, &loop, &QEventLoop::quit);
        loop.exec();
        // The splash form may be up while its notice line is hidden, so both are asked; either one
        // hidden counts as no notice.
        const auto* line = SplashForm->findChild<QLabel*>(QStringLiteral("StoreWaitLabel"));
        Notices << (SplashForm->isVisible() && line->isVisibleTo(SplashForm) ? line->text()
                                                                             : QString());
    }

    int Delay;
};

// The file's integers are little-endian whatever the machine's order. The caller makes sure that
// four bytes follow the offset.
int32_t Int32At(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

}  // namespace

TEST_F(ConfigClassTest, TheFileIsTheZlibStreamOfTheRecordLaidOutByteForByte) {
    TConfigRec rec = SampleRec();
    std::memset(rec.Reserved, 0xAB,
                sizeof(rec.Reserved));  // meaningless bytes are written as zeros
    std::memset(rec.Gap3, 0xCD, sizeof(rec.Gap3));
    // The address has 15 characters, so Chars[15] lies just past its end. The stored field must
    // have a zero there: leftovers behind a short string are not written out.
    rec.Server.Chars[15] = 'x';
    const TDateTime before = DateTime::Now();
    Saved(rec);

    // The two header bytes of a zlib stream packed at the highest compression level.
    EXPECT_EQ(FileBytes().left(2), QByteArray("\x78\xDA"));
    const QByteArray r = StoredRecord();
    ASSERT_EQ(r.size(), 360);
    // The magic 0x0BADC0DE, lowest byte first.
    EXPECT_EQ(r.mid(0, 4), QByteArray("\xDE\xC0\xAD\x0B"));
    double savedAt = 0;
    std::memcpy(&savedAt, r.constData() + 8, 8);
    EXPECT_GE(savedAt, before);
    EXPECT_LE(savedAt, DateTime::Now());
    EXPECT_EQ(Int32At(r, 16), 5123);
    EXPECT_EQ(Int32At(r, 20), -77);
    float scale = 0;
    std::memcpy(&scale, r.constData() + 24, 4);
    EXPECT_EQ(scale, 0.04f);
    EXPECT_EQ(Int32At(r, 28), 300);
    EXPECT_EQ(Int32At(r, 32), 120);
    // A string field is a length byte and 16 characters, 17 bytes in all: here 15, the text and
    // one zero. The literal is split because "\x0F" would otherwise swallow the digits after it,
    // and the size is given because the bytes contain a zero.
    EXPECT_EQ(r.mid(40, 17), QByteArray("\x0F"
                                        "192.168.100.200"
                                        "\0",
                                        17));
    EXPECT_EQ(Int32At(r, 60), 7001);
    // Nine letters in code page 1251, one byte each, then seven zeros: 1 + 9 + 7 = 17.
    EXPECT_EQ(r.mid(64, 17),
              QByteArray("\x09\xE4\xE8\xF1\xEF\xE5\xF2\xF7\xE5\xF0\0\0\0\0\0\0\0", 17));
    EXPECT_EQ(r.mid(81, 17), QByteArray(17, '\0')) << "the password field is written empty";
    EXPECT_EQ(Int32At(r, 100), -3);
    // The stretches between fields, each from its first byte up to but not including its last.
    // Server, for example, ends at 40 + 17 = 57 and Port starts at 60, which leaves 57 to 59.
    for (const auto& [from, to] : {std::pair{4, 8}, {36, 40}, {57, 60}, {98, 100}, {104, 360}}) {
        EXPECT_EQ(r.mid(from, to - from), QByteArray(to - from, '\0'))
            << "bytes " << from << " to " << to;
    }
}

TEST_F(ConfigClassTest, ARecordComesBackAsSaved) {
    const TConfigRec saved = Saved(SampleRec());
    TConfigClass config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(Bytes(config.Rec), Bytes(saved));
    EXPECT_TRUE(Box.Messages.isEmpty());
}

// A first start reads no settings, so its port setting is empty: its first exit
// must save all the same.
TEST(StoredPortTest, AnEmptyPortIsZeroAndOtherTextMustBeANumber) {
    EXPECT_EQ(StoredPort(QString()), 0);
    EXPECT_EQ(StoredPort(QStringLiteral("47001")), 47001);
    EXPECT_EQ(StoredPort(QStringLiteral("-5")), -5);
    // A lone blank is not an empty port but an error, and the last text is a number too large for
    // 32 bits.
    for (const char16_t* text : {u"порт", u" ", u"70 01", u"99999999999"}) {
        try {
            StoredPort(QString::fromUtf16(text));
            ADD_FAILURE() << "no error for «" << QString::fromUtf16(text).toStdString() << "»";
        } catch (const EConvertError& error) {
            EXPECT_EQ(
                QString::fromUtf8(error.what()),
                QStringLiteral("«%1» не является целым числом").arg(QString::fromUtf16(text)));
        }
    }
}

TEST_F(ConfigClassTest, AnEmptyPortSavedAtAFirstExitComesBackAsNoConnection) {
    TConfigRec rec{};
    rec.Port = StoredPort(QString());
    Saved(rec);
    TConfigClass config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.Rec.Port, 0);
}

TEST_F(ConfigClassTest, SavingTwiceDiffersOnlyInTheSaveTime) {
    Saved(SampleRec());
    const QByteArray first = StoredRecord();
    Saved(SampleRec());
    const QByteArray second = StoredRecord();
    // Bytes 8 to 15 hold the save time as a double; they are cut out and the rest must match.
    EXPECT_EQ(first.left(8) + first.mid(16), second.left(8) + second.mid(16));
}

// A missing file is a normal first start, so no message appears, unlike for a damaged one.
TEST_F(ConfigClassTest, AMissingFileGivesFalseAndLeavesTheRecord) {
    TConfigClass config;
    config.Rec.CenterX = 42;
    EXPECT_FALSE(config.Load());
    EXPECT_EQ(config.Rec.CenterX, 42);
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST_F(ConfigClassTest, AWrongMagicMakesTheWholeRecordInvalid) {
    TConfigRec rec = SampleRec();
    // One bit away from the right magic, with every other field good, so only the magic can be the
    // reason for the refusal.
    rec.Magic = 0x0BADC0DF;
    WriteStoredRecord(Bytes(rec));
    TConfigClass config;
    EXPECT_FALSE(config.Load());
}

TEST_F(ConfigClassTest, ShortDataFillsOnlyTheLeadingBytesAndLongerDataIsCut) {
    TConfigRec rec = SampleRec();
    rec.Magic = ConfigMagic;
    // 64 bytes end right behind Port, at 60 to 63. Login would start at 64, so it and the fields
    // after it keep their zeros.
    WriteStoredRecord(Bytes(rec).left(64));
    TConfigClass shortFile;
    ASSERT_TRUE(shortFile.Load());
    EXPECT_EQ(shortFile.Rec.Port, 7001);
    EXPECT_TRUE(shortFile.Rec.Login.IsEmpty());
    EXPECT_EQ(shortFile.Rec.Hours, 0);

    WriteStoredRecord(Bytes(rec) + QByteArray(40, '\x7F'));
    TConfigClass longFile;
    ASSERT_TRUE(longFile.Load());
    EXPECT_EQ(Bytes(longFile.Rec), Bytes(rec));
}

TEST_F(ConfigClassTest, ADamagedFileIsReportedAndGivesFalse) {
    QFile file(ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a zlib stream");
    // Closing writes out what QFile still buffers; Load must find the text on disk.
    file.close();
    TConfigClass config;
    EXPECT_FALSE(config.Load());
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Error")});
}

TEST_F(ConfigClassTest, ThePasswordGoesToTheSecretStoreNeverIntoTheFile) {
    Saved(SampleRec());
    // The password as the record would hold it, in code page 1251. It is looked for in the
    // unpacked record too, since compression could hide it in the file's bytes.
    const QByteArray secret = Cp1251::Encode(u"Секрет1");
    EXPECT_FALSE(FileBytes().contains(secret));
    EXPECT_FALSE(StoredRecord().contains(secret));
    EXPECT_EQ(Box.Secrets.Entries.value(TConfigClass::PasswordKey()), QStringLiteral("Секрет1"));

    TConfigClass config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.Rec.Password.Text(), QStringLiteral("Секрет1"));
}

TEST_F(ConfigClassTest, AReadablePasswordOfAnOlderVersionIsUsedAndMovedAtTheNextSave) {
    TConfigRec old = SampleRec();
    old.Magic = ConfigMagic;
    old.Password = ShortString<16>::FromText(u"старый");
    WriteStoredRecord(Bytes(old));
    // A different password in the store shows which one wins: the file's, which the next save then
    // writes over the store's entry and blanks in the file.
    Box.Secrets.Entries.insert(TConfigClass::PasswordKey(), QStringLiteral("другой"));

    TConfigClass config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.Rec.Password.Text(), QStringLiteral("старый"));
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(StoredRecord().mid(81, 17), QByteArray(17, '\0'));
    EXPECT_EQ(Box.Secrets.Entries.value(TConfigClass::PasswordKey()), QStringLiteral("старый"));
}

TEST_F(ConfigClassTest, APasswordClearedInTheOptionsRemovesTheStoredOne) {
    Saved(SampleRec());
    TConfigClass config;
    ASSERT_TRUE(config.Load());
    // The removal depends on this: an empty password deletes the entry only after Load had read
    // one. After a failed read it leaves the entry alone, as the next test shows.
    ASSERT_FALSE(config.Rec.Password.IsEmpty());
    config.Rec.Password = {};
    ASSERT_TRUE(config.Save());
    EXPECT_FALSE(Box.Secrets.Entries.contains(TConfigClass::PasswordKey()));
}

TEST_F(ConfigClassTest, AStoreThatFailedAtTheStartKeepsItsPasswordUnlessANewOneIsSaved) {
    // At the start the keyring was unreachable, or locked with its unlock prompt
    // dismissed, which the Secret Service reports as a missing entry; at exit it works.
    const struct {
        bool Unavailable;
        const char16_t* SavedInOptions;
        const char16_t* StoredAfterExit;
    } cases[] = {{true, u"", u"прежний"},
                 {true, u"новый", u"новый"},
                 {false, u"", u"прежний"},
                 {false, u"новый", u"новый"}};
    const QString key = TConfigClass::PasswordKey();
    for (const auto& c : cases) {
        Saved(SampleRec());
        Box.Secrets.Entries.insert(key, QStringLiteral("прежний"));
        // The store as it will be at exit. Until it is put back below, Load meets either an
        // unavailable store or one without the entry, and both must give an empty password.
        const MemorySecretStore atExit = Box.Secrets;
        Box.Secrets.Available = !c.Unavailable;
        Box.Secrets.Entries.remove(key);
        TConfigClass config;
        ASSERT_TRUE(config.Load());
        EXPECT_TRUE(config.Rec.Password.IsEmpty());
        Box.Secrets.Available = atExit.Available;
        Box.Secrets.Entries = atExit.Entries;
        config.Rec.Password = ShortString<16>::FromText(QString::fromUtf16(c.SavedInOptions));
        ASSERT_TRUE(config.Save());
        EXPECT_EQ(Box.Secrets.Entries.value(key), QString::fromUtf16(c.StoredAfterExit))
            << c.Unavailable << " " << QString::fromUtf16(c.SavedInOptions).toStdString();
    }
}

// A store that fails when used is reported at once; one that cannot be used is not
// asked at all (the options dialog tells the user), and the password is wanted at
// the next start. Either way it is written nowhere.
TEST_F(ConfigClassTest, WithoutASecretStoreThePasswordIsWrittenNowhereAndWantedNextTime) {
    // Broken means available but failing on use, which gives one message from Save and a second
    // from Load. The other round has an unavailable store and expects none. Save succeeds in both.
    for (const bool broken : {true, false}) {
        Box.Secrets.Available = broken;
        Box.Secrets.Broken = broken;
        Box.Messages.clear();
        Saved(SampleRec());
        EXPECT_FALSE(StoredRecord().contains(Cp1251::Encode(u"Секрет1")));
        ASSERT_EQ(Box.Messages.size(), broken ? 1 : 0) << broken;
        if (broken) {
            EXPECT_TRUE(Box.Messages[0].startsWith(QStringLiteral("Пароль не сохранён")))
                << Box.Messages[0].toStdString();
        }

        TConfigClass config;
        EXPECT_TRUE(config.Load()) << "the other settings are still read";
        EXPECT_TRUE(config.Rec.Password.IsEmpty());
        EXPECT_TRUE(config.PasswordWanted());
        ASSERT_EQ(Box.Messages.size(), broken ? 2 : 0);
        if (broken) {
            EXPECT_TRUE(Box.Messages[1].startsWith(QStringLiteral("Пароль не прочитан")))
                << Box.Messages[1].toStdString();
        }
    }
}

TEST_F(ConfigClassTest, AStoreThatKeepsTheProgramWaitingIsWaitedForWithANotice) {
    const QString notice = QStringLiteral("Ожидание хранилища паролей...");
    const struct {
        int Delay;
        // A tenth of the waiting time passes without a notice, twice that time brings one. Each
        // text is expected twice, for the write in Save and the read in Load.
        QString Notice;
    } cases[] = {{TConfigClass::StoreWaitMilliseconds / 10, QString()},
                 {TConfigClass::StoreWaitMilliseconds * 2, notice}};
    for (const auto& c : cases) {
        LateSecretStore store(c.Delay);
        SetSecretStoreForTesting(&store);
        Saved(SampleRec());
        TConfigClass config;
        // EXPECT, not ASSERT: leaving early would skip the line that puts the Sandbox's store
        // back, while the local one goes out of scope.
        EXPECT_TRUE(config.Load());
        EXPECT_EQ(config.Rec.Password.Text(), QStringLiteral("Секрет1"));
        EXPECT_EQ(store.Notices, QStringList({c.Notice, c.Notice})) << c.Delay << " ms";
        EXPECT_FALSE(SplashForm->isVisible()) << "the notice goes once the store has answered";
        SetSecretStoreForTesting(&Box.Secrets);
    }
}

TEST_F(ConfigClassTest, SavingNeedsMoreThan10240BytesFreeOnTheCurrentFolder) {
    QString askedFolder;
    SetFreeSpaceQueryForTesting([&](const QString& folder) {
        askedFolder = folder;
        return Box.FreeBytes;
    });
    const struct {
        std::optional<uint64_t> Free;
        // The limit itself is refused and one byte more is enough; free space that cannot be found
        // out counts as too little.
        bool Written;
    } cases[] = {{10240, false}, {std::nullopt, false}, {0, false}, {10241, true}};
    for (const auto& c : cases) {
        // Without this, a file left by an earlier round could pass for one written in this round.
        QFile::remove(ConfigPath());
        Box.FreeBytes = c.Free;
        TConfigClass config;
        config.Rec = SampleRec();
        EXPECT_EQ(config.Save(), c.Written) << c.Free.value_or(-1);
        EXPECT_EQ(QFile::exists(ConfigPath()), c.Written) << c.Free.value_or(-1);
    }
    EXPECT_EQ(askedFolder, QDir::currentPath());
}

TEST_F(ConfigClassTest, AFailedWriteRaisesWithTheSystemsTextAndKeepsTheOldFile) {
    const TConfigRec old = Saved(SampleRec());

    // The file system refuses all but a few bytes, as a full disk would.
    TConfigClass config;
    config.Rec = SampleRec();
    config.Rec.CenterX = 1;
    // The write breaks off after 8 bytes with EFBIG. The old record must still load, with CenterX
    // 5123 and not 1, and no half-written second file may stay in the folder.
    const std::string error = RaisedUnderFileSizeLimit(8, [&] { config.Save(); });

    EXPECT_NE(error.find("Config.bin"), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    TConfigClass reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.Rec.CenterX, old.CenterX);
    EXPECT_EQ(QDir(Box.Folder()).entryList(QDir::Files), QStringList{QStringLiteral("Config.bin")});
}

TEST_F(ConfigClassTest, AFolderThatRefusesNewFilesGetsTheFileWrittenInPlace) {
    // A shared install: the program folder is not the user's, its settings file is.
    LockedFolder program;
    TConfigClass first(program.Folder());
    first.Rec = SampleRec();
    // The first save comes before the lock because the settings file has to exist: once locked,
    // the folder takes no new one.
    ASSERT_TRUE(first.Save());
    program.Lock();
    if (!program.RefusesNewFiles()) {
        GTEST_SKIP() << "this process cannot give up its right to create files";
    }
    TConfigClass second(program.Folder());
    second.Rec = SampleRec();
    // Differs from the first save's 5123, so the reread shows that the second save reached the
    // file.
    second.Rec.CenterX = 1;
    EXPECT_TRUE(second.Save());
    program.Unlock();
    TConfigClass reread(program.Folder());
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.Rec.CenterX, 1);
}
