#include "app/uConfigClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "link/Zip.h"
#include "platform/FileReplacement.h"
#include "platform/FreeSpace.h"
#include "platform/Messages.h"
#include "platform/SecretStore.h"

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

}  // namespace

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

void TConfigClass::FillPasswordFromStore() {
    const SecretStore::Result stored = ProcessSecretStore().Read(PasswordKey());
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

void TConfigClass::StorePassword() {
    SecretStore& store = ProcessSecretStore();
    if (Rec.Password.IsEmpty()) {
        if (PasswordLoaded) {
            store.Remove(PasswordKey());  // nothing is lost if this fails
        }
        return;
    }
    const SecretStore::Result stored = store.Write(PasswordKey(), Rec.Password.Text());
    if (!stored.Ok) {
        ShowMessage(QStringLiteral("Пароль не сохранён: хранилище паролей недоступно (%1). "
                                   "При следующем запуске введите его в настройках.")
                        .arg(stored.Error));
    }
}
