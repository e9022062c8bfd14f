#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include "app/uConfigClass.h"
#include "platform/ProgramFolder.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

// Root may write every folder, so as root the tests run as nobody; the saved user
// id stays root to come back at the end, and with it the current folder, which
// nobody may not enter.
class UnprivilegedUser {
public:
    UnprivilegedUser()
        : Current(QDir::currentPath()),
          Switched(geteuid() == 0 && setresuid(Nobody, Nobody, 0) == 0) {}
    ~UnprivilegedUser() {
        if (Switched) {
            (void)setresuid(0, 0, 0);
            QDir::setCurrent(Current);
        }
    }
    UnprivilegedUser(const UnprivilegedUser&) = delete;
    UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

private:
    static constexpr uid_t Nobody = 65534;
    const QString Current;
    const bool Switched;
};

enum class SettingsFile { None, ReadOnly, Writable };

struct FolderCase {
    const char* Name;
    SettingsFile Settings;
    bool StaysInPlace;
};
void PrintTo(const FolderCase& folderCase, std::ostream* out) { *out << folderCase.Name; }

class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Data.isValid());
        PreviousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(Data.path()));
        ASSERT_TRUE(QDir(Box.Folder()).mkdir(QStringLiteral("install")));
    }
    void TearDown() override {
        QFile::setPermissions(Install(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_DATA_HOME", PreviousDataHome);
    }

    QString Install() const { return Box.FilePath(QStringLiteral("install")); }
    QString UserDataFolder() const { return Data.path() + QStringLiteral("/Korvenet/"); }
    // The install folder, closed to writing; true when the closing took.
    bool CloseInstall() const {
        return QFile::setPermissions(Install(), QFile::ReadOwner | QFile::ExeOwner) &&
               !QFileInfo(Install()).isWritable();
    }

    UnprivilegedUser User;
    Sandbox Box;
    QTemporaryDir Data;
    QByteArray PreviousDataHome;
};

class UnwritableProgramFolderTest : public ProgramFolderTest,
                                    public ::testing::WithParamInterface<FolderCase> {};

void WriteSettingsFile(const QString& folder, SettingsFile kind) {
    if (kind == SettingsFile::None) {
        return;
    }
    TConfigClass config(folder + u'/');
    ASSERT_TRUE(config.Save());
    if (kind == SettingsFile::ReadOnly) {
        ASSERT_TRUE(QFile::setPermissions(folder + u'/' + QString::fromUtf16(ConfigFileName),
                                          QFile::ReadOwner));
    }
}

}  // namespace

TEST_F(ProgramFolderTest, AWritableFolderKeepsTheFilesBesideTheProgram) {
    EXPECT_EQ(ProgramFolder(), Box.Folder());
    EXPECT_FALSE(QFileInfo::exists(UserDataFolder()));
}

// Settings saved and read back through the folder the program chooses, whose
// user data folder is made on first use.
TEST_P(UnwritableProgramFolderTest, AnUnwritableFolderKeepsThemOnlyWithAWritableSettingsFile) {
    WriteSettingsFile(Install(), GetParam().Settings);
    if (!CloseInstall()) {
        GTEST_SKIP() << "this user writes every folder";
    }
    SetProgramFolderForTesting(Install());
    const QString expected = GetParam().StaysInPlace ? Install() + u'/' : UserDataFolder();
    ASSERT_EQ(ProgramFolder(), expected);
    ASSERT_TRUE(QFileInfo(expected).isDir());

    TConfigClass saved;
    saved.Rec.CenterX = 4321;
    ASSERT_TRUE(saved.Save());
    TConfigClass loaded;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.Rec.CenterX, 4321);
    EXPECT_TRUE(QFileInfo::exists(expected + QString::fromUtf16(ConfigFileName)));
    EXPECT_EQ(QFileInfo::exists(UserDataFolder()), !GetParam().StaysInPlace);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnwritableProgramFolderTest,
    ::testing::Values(FolderCase{"NoSettingsFile", SettingsFile::None, false},
                      FolderCase{"ReadOnlySettingsFile", SettingsFile::ReadOnly, false},
                      FolderCase{"WritableSettingsFile", SettingsFile::Writable, true}),
    [](const auto& info) { return std::string(info.param.Name); });
