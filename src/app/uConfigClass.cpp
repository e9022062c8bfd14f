#include "app/uConfigClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

#include "link/Zip.h"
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

// Unbuffered writes until all is written or the system refuses: a buffered write
// may take a short write for success, and a full disk then commits a cut file.
bool WriteAll(QFileDevice& file, QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const qint64 written = file.write(bytes.data(), bytes.size());
        if (written <= 0) {
            return false;
        }
        bytes = bytes.sliced(written);
    }
    return true;
}

std::runtime_error FileError(const QString& path, const QString& reason) {
    return std::runtime_error(
        QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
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
    return Rec.Magic == ConfigMagic;
}

void TConfigClass::LoadFile() {
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(FilePath(), file.errorString());
    }
    TByteBuffer buffer(file.readAll());
    if (file.error() != QFileDevice::NoError) {
        throw FileError(FilePath(), file.errorString());
    }
    UnzipStream(buffer);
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

    // Replaced as a whole: a crash or a full disk midway keeps the old file.
    QSaveFile file(FilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !WriteAll(file, buffer.Bytes()) || !file.commit()) {
        throw FileError(FilePath(), file.errorString());
    }
    return true;
}

void TConfigClass::StorePassword() {
    SecretStore& store = ProcessSecretStore();
    if (Rec.Password.IsEmpty()) {
        store.Remove(PasswordKey());  // nothing is lost if this fails
        return;
    }
    const SecretStore::Result stored = store.Write(PasswordKey(), Rec.Password.Text());
    if (!stored.Ok) {
        ShowMessage(QStringLiteral("Пароль не сохранён: хранилище паролей недоступно (%1). "
                                   "При следующем запуске введите его в настройках.")
                        .arg(stored.Error));
    }
}
