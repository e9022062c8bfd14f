#pragma once

#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/DateTime.h"
#include "platform/ProgramFolder.h"
#include "platform/ShortString.h"

static_assert(std::endian::native == std::endian::little,
              "records are copied byte for byte to files and the wire");

// The settings record as stored (decompressed) in the settings file.
#pragma pack(push, 1)
struct TConfigRec {
    int32_t Magic;
    uint8_t Gap1[4];
    TDateTime SavedAt;  // written, never read
    int32_t CenterX;
    int32_t CenterY;
    float Scale;
    int32_t ListLeft;
    int32_t ListTop;
    uint8_t Gap2[4];
    ShortString<16> Server;
    uint8_t Gap3[3];
    int32_t Port;
    ShortString<16> Login;
    ShortString<16> Password;  // held in memory only: the file has it empty
    uint8_t Gap4[2];
    int32_t Hours;
    uint8_t Reserved[256];
};
#pragma pack(pop)

static_assert(sizeof(TConfigRec) == 360);
static_assert(offsetof(TConfigRec, Magic) == 0);
static_assert(offsetof(TConfigRec, SavedAt) == 8);
static_assert(offsetof(TConfigRec, CenterX) == 16);
static_assert(offsetof(TConfigRec, CenterY) == 20);
static_assert(offsetof(TConfigRec, Scale) == 24);
static_assert(offsetof(TConfigRec, ListLeft) == 28);
static_assert(offsetof(TConfigRec, ListTop) == 32);
static_assert(offsetof(TConfigRec, Server) == 40);
static_assert(offsetof(TConfigRec, Port) == 60);
static_assert(offsetof(TConfigRec, Login) == 64);
static_assert(offsetof(TConfigRec, Password) == 81);
static_assert(offsetof(TConfigRec, Hours) == 100);
static_assert(offsetof(TConfigRec, Reserved) == 104);

inline constexpr int32_t ConfigMagic = 0x0BADC0DE;

// The record's port for the port setting as typed: an empty one (no settings were
// ever read or saved) is 0, which reads back as "no connection"; any other text
// that is not a decimal integer raises.
int32_t StoredPort(const QString& serverPort);

// Reads the settings file once at start-up and writes it once at exit. The
// password goes to the protected secret store, never into the file.
class TConfigClass {
public:
    // The file lives in the program's folder unless another folder is given.
    explicit TConfigClass(QString folder = ProgramFolder());

    TConfigRec Rec{};
    const QString Folder;

    // True when the file exists and holds a valid record. A file that cannot be
    // read or decompressed is reported to the user and gives false.
    bool Load();
    // False, with nothing written, when the current folder's drive has 10240
    // bytes or less free. A file that cannot be written raises with the system's text.
    // An empty password removes the stored one only when the record read had one.
    bool Save();

    // A secret store that has not answered after this long is waited for with a
    // notice.
    static constexpr int StoreWaitMilliseconds = 500;

    // Name of the password's entry in the secret store.
    static QString PasswordKey();

    // The record read names a server and a login but no password came with it (the
    // store could not be used, or could not keep it at the last exit): it is to be
    // asked for, not sent empty.
    bool PasswordWanted() const {
        return Rec.Port != 0 && !Rec.Login.IsEmpty() && Rec.Password.IsEmpty();
    }

private:
    QString FilePath() const;
    void LoadFile();
    void FillPasswordFromStore();
    void StorePassword();

    // Whether the record read held a password. An empty one at exit then means the
    // user removed it; otherwise it only means none was known: the store may have
    // failed at the start (a D-Bus timeout), or reported a dismissed unlock prompt
    // as a missing entry, and its entry must stay.
    bool PasswordLoaded = false;
};
