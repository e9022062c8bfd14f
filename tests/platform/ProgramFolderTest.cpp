/*
 * Checks where the program keeps its files: beside itself when it can write there, otherwise in
 * the user's data folder. The fixture points XDG_DATA_HOME at a temporary folder, and the
 * parameterised test locks a program folder with no settings file, a read-only one or a writable
 * one. It then saves and loads settings through the chosen folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/uConfigClass.h"
#include "platform/ProgramFolder.h"
#include "support/LockedFolder.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

// The user's data folder lives in a temporary folder that anyone may write, since a
// locked program folder has root act as nobody (in root's group).
constexpr QFile::Permissions AnyoneMayWrite =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
    QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

class ProgramFolderTest : public ::testing::Test {
protected:
    // The variable is set before the test body runs, so the data folder chosen there is the
    // temporary one and the real one stays untouched. TearDown puts the earlier value back.
    void SetUp() override {
        ASSERT_TRUE(Data.isValid());
        ASSERT_TRUE(QFile::setPermissions(Data.path(), AnyoneMayWrite));
        PreviousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(Data.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", PreviousDataHome); }

    QString UserDataFolder() const { return Data.path() + QStringLiteral("/Korvenet/"); }

    Sandbox Box;
    QTemporaryDir Data;
    QByteArray PreviousDataHome;
};

enum class SettingsFile { None, ReadOnly, Writable };

struct FolderCase {
    const char* Name;
    SettingsFile Settings;
    // True when the files stay in the locked folder; false when they move to the user's data
    // folder.
    bool StaysInPlace;
};
void PrintTo(const FolderCase& folderCase, std::ostream* out) { *out << folderCase.Name; }

class LockedProgramFolderTest : public ProgramFolderTest,
                                public ::testing::WithParamInterface<FolderCase> {};

}  // namespace

TEST_F(ProgramFolderTest, AWritableFolderKeepsTheFilesBesideTheProgram) {
    EXPECT_EQ(ProgramFolder(), Box.Folder());
    EXPECT_FALSE(QFileInfo::exists(UserDataFolder()));
}

// Settings saved and read back through the folder the program chooses; the user's
// data folder is made on first use.
TEST_P(LockedProgramFolderTest, KeepsTheFilesOnlyWithASettingsFileTheUserCanWrite) {
    LockedFolder program;
    // Has to come before the lock, since afterwards no new file can be created in the folder.
    if (GetParam().Settings != SettingsFile::None) {
        ASSERT_TRUE(TConfigClass(program.Folder()).Save());
    }
    program.Lock(GetParam().Settings == SettingsFile::ReadOnly ? LockedFolder::Files::ReadOnly
                                                               : LockedFolder::Files::Writable);
    // Without a real refusal the folder would count as writable and the cases would prove nothing.
    if (!program.RefusesNewFiles()) {
        GTEST_SKIP() << "this process cannot give up its right to create files";
    }
    SetProgramFolderForTesting(program.Folder());
    const QString expected = GetParam().StaysInPlace ? program.Folder() : UserDataFolder();
    ASSERT_EQ(ProgramFolder(), expected);
    ASSERT_TRUE(QFileInfo(expected).isDir());

    // Built without a folder, so it uses the one the program chose; the file check below confirms
    // this.
    TConfigClass saved;
    saved.Rec.CenterX = 4321;
    ASSERT_TRUE(saved.Save());
    // A second object, so the value 4321 can only have come from the file.
    TConfigClass loaded;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.Rec.CenterX, 4321);
    EXPECT_TRUE(QFileInfo::exists(expected + QString::fromUtf16(ConfigFileName)));
    // The data folder appears only when it is needed: staying in place must not create it.
    EXPECT_EQ(QFileInfo::exists(UserDataFolder()), !GetParam().StaysInPlace);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LockedProgramFolderTest,
    ::testing::Values(FolderCase{"NoSettingsFile", SettingsFile::None, false},
                      FolderCase{"ReadOnlySettingsFile", SettingsFile::ReadOnly, false},
                      FolderCase{"WritableSettingsFile", SettingsFile::Writable, true}),
    [](const auto& info) { return std::string(info.param.Name); });
