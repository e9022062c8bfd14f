#include "app/uConfigClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <stdexcept>

#include "app/uSplash.h"
#include "gui/Messages.h"
#include "gui/SecretStore.h"
#include "platform/Convert.h"
#include "platform/FileReplacement.h"
#include "platform/FreeSpace.h"
#include "protocol/Zip.h"

namespace {

// Saving needs more than this many bytes free on the current folder's drive.
constexpr uint64_t MinFreeSpace = 10240;

// The record as the file holds it: gaps, reserved bytes and the bytes behind each
// short string are zero, and the password is empty.
TConfigRec Written(const TConfigRec& rec) {
    TConfigRec out{};
    out.Magic = rec.Magic;
    out.SavedAt = rec.SavedAt;
    out.CenterX = rec.CenterX;
    out.CenterY = rec.CenterY;
    out.Scale = rec.Scale;
    out.ListLeft = rec.ListLeft;
    out.ListTop = rec.ListTop;
    out.Server = ShortString<16>::FromBytes(rec.Server.Bytes());
    out.Port = rec.Port;
    out.Login = ShortString<16>::FromBytes(rec.Login.Bytes());
    out.Hours = rec.Hours;
    return out;
}

// The store may keep the program waiting: a locked keyring asks the user for its
// password, a store that is starting answers late. After a moment the loading
// window says what the program waits for, until the store has answered.
class StoreWaitNotice {
public:
    StoreWaitNotice() {
        Moment.setSingleShot(true);
        QObject::connect(&Moment, &QTimer::timeout, [this] {
            if (SplashForm) {
                SplashForm->ShowStoreWaitMode();
                Shown = true;
            }
        });
        Moment.start(TConfigClass::StoreWaitMilliseconds);
    }
    ~StoreWaitNotice() {
        if (Shown && SplashForm) {
            SplashForm->hide();
        }
    }
    StoreWaitNotice(const StoreWaitNotice&) = delete;
    StoreWaitNotice& operator=(const StoreWaitNotice&) = delete;

private:
    QTimer Moment;
    bool Shown = false;
};

template <typename Call>
SecretStore::Result WithWaitNotice(Call call) {
    const StoreWaitNotice notice;
    return call(ProcessSecretStore());
}

}  // namespace

int32_t StoredPort(const QString& serverPort) {
    return serverPort.isEmpty() ? 0 : StrToInt(serverPort);
}

TConfigClass::TConfigClass(QString folder) : Folder(std::move(folder)) {}

QString TConfigClass::PasswordKey() { return QStringLiteral("UserPassword"); }

QString TConfigClass::FilePath() const { return Folder + QString::fromUtf16(ConfigFileName); }

bool TConfigClass::Load() {
    if (!QFileInfo::exists(FilePath())) {
        return false;
    }
    try {
        LoadFile();
    } catch (const std::exception& error) {
        ShowMessage(QString::fromUtf8(error.what()));
        return false;
    }
    if (Rec.Password.IsEmpty()) {
        FillPasswordFromStore();
    }
    const bool valid = Rec.Magic == ConfigMagic;
    PasswordLoaded = valid && !Rec.Password.IsEmpty();
    return valid;
}

void TConfigClass::LoadFile() {
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileReplacement::Error(FilePath(), file.errorString());
    }
    TByteBuffer buffer(file.readAll());
    if (file.error() != QFileDevice::NoError) {
        throw FileReplacement::Error(FilePath(), file.errorString());
    }
    UnzipStream(buffer, 64 * 1024);  // the record is 360 bytes
    // Shorter data fills only the leading bytes; data beyond the record is ignored.
    buffer.Read(&Rec, sizeof(Rec));
}

// A store that cannot be used is not asked: it would start, or prompt, of its own. The
// options dialog tells the user, and opens at start for the password wanted.
void TConfigClass::FillPasswordFromStore() {
    if (!ProcessSecretStore().Usable()) {
        return;
    }
    const SecretStore::Result stored =
        WithWaitNotice([](SecretStore& store) { return store.Read(PasswordKey()); });
    if (!stored.Ok) {
        ShowMessage(QStringLiteral("Пароль не прочитан: хранилище паролей недоступно (%1).")
                        .arg(stored.Error));
        return;
    }
    Rec.Password = ShortString<16>::FromText(stored.Secret);
}

bool TConfigClass::Save() {
    const std::optional<uint64_t> free = FreeSpace(QDir::currentPath());
    if (!free || *free <= MinFreeSpace) {
        return false;
    }
    Rec.Magic = ConfigMagic;
    Rec.SavedAt = DateTime::Now();
    StorePassword();

    const TConfigRec written = Written(Rec);
    TByteBuffer buffer;
    buffer.Write(&written, sizeof(written));
    ZipStream(buffer);

    FileReplacement file(FilePath());
    file.Write(buffer.Bytes());
    file.Commit();
    return true;
}

// At exit a store that cannot be used is left alone, with no prompt after the window
// has gone: the options dialog said the password was kept for this run only.
void TConfigClass::StorePassword() {
    if (!ProcessSecretStore().Usable()) {
        return;
    }
    if (Rec.Password.IsEmpty()) {
        if (PasswordLoaded) {  // nothing is lost if this fails
            WithWaitNotice([](SecretStore& store) { return store.Remove(PasswordKey()); });
        }
        return;
    }
    const SecretStore::Result stored = WithWaitNotice(
        [this](SecretStore& store) { return store.Write(PasswordKey(), Rec.Password.Text()); });
    if (!stored.Ok) {
        ShowMessage(QStringLiteral("Пароль не сохранён: хранилище паролей недоступно (%1). "
                                   "При следующем запуске введите его в настройках.")
                        .arg(stored.Error));
    }
}
