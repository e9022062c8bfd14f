// Runs against the real Secret Service; the README's test command starts a private
// D-Bus session with an unlocked keyring for it.

#include <gtest/gtest.h>

#include <QFile>
#include <QUuid>

#include "app/uConfigClass.h"
#include "gui/KeychainSecretStore.h"
#include "protocol/Zip.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {
class KeychainSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, though Store, being a member, has
        // already been constructed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "no D-Bus session: run the README's test command";
        }
    }

    // A service of its own, so a developer's real entry is never touched.
    KeychainSecretStore Store{QStringLiteral("Korvenet test ") + QUuid::createUuid().toString()};
};
}  // namespace

TEST_F(KeychainSecretStoreTest, WritesReadsAndRemovesASecret) {
    const QString key = QStringLiteral("UserPassword");
    ASSERT_TRUE(Store.Write(key, QStringLiteral("секрет-42")).Ok);
    const SecretStore::Result read = Store.Read(key);
    ASSERT_TRUE(read.Ok) << read.Error.toStdString();
    EXPECT_EQ(read.Secret, QStringLiteral("секрет-42"));

    ASSERT_TRUE(Store.Remove(key).Ok);
    const SecretStore::Result gone = Store.Read(key);
    // A missing entry reads as Ok with an empty secret, so Ok alone does not tell whether anything
    // was stored.
    EXPECT_TRUE(gone.Ok);
    EXPECT_TRUE(gone.Secret.isEmpty());
    EXPECT_TRUE(Store.Remove(key).Ok) << "removing a missing entry is no error";
}

TEST_F(KeychainSecretStoreTest, TheSettingsPasswordLivesInTheKeyringNotInTheFile) {
    Sandbox sandbox;
    // Set before the first config is created, so that saving and loading both use this test's
    // store.
    SetSecretStoreForTesting(&Store);
    {
        // The scope destroys the saving object, so the password found by the second config has to
        // come from storage and not from memory.
        TConfigClass config;
        config.Rec.Password = ShortString<16>::FromText(u"пароль");
        ASSERT_TRUE(config.Save());
    }
    QFile file(sandbox.FilePath(QStringLiteral("Config.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TByteBuffer stored(file.readAll());
    // The file is compressed, and a search of the packed bytes could miss a password that is
    // there; it is unpacked in place first.
    UnzipStream(stored, 64 * 1024);
    EXPECT_FALSE(stored.Bytes().contains(QByteArrayView("\xEF\xE0\xF0\xEE\xEB\xFC")));

    TConfigClass config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.Rec.Password.Text(), QStringLiteral("пароль"));
    EXPECT_TRUE(sandbox.Messages.isEmpty()) << sandbox.Messages.join(u'\n').toStdString();
    // A keyring entry outlives the process, and as the service name is random, each run would
    // otherwise leave another behind.
    Store.Remove(TConfigClass::PasswordKey());
}
