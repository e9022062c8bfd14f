// The settings loader on arbitrary Config.bin bytes. A file it takes goes on through
// the main window's start, which takes the settings over and draws the map with them,
// and its exit, which writes them again. The first byte's low bit compresses the rest
// first, so that the record behind the zlib stream is reached as often as the stream.

#include <QFile>

#include <memory>

#include "Fuzz.h"
#include "Maps.h"
#include "app/Unit1.h"
#include "app/uConfigClass.h"
#include "gui/Screen.h"
#include "map/KartProjection.h"
#include "protocol/Zip.h"
#include "support/Sandbox.h"

namespace {

QString ConfigPath() { return fuzz::TheSandbox().FilePath(QString::fromUtf16(ConfigFileName)); }

void WriteFile(const QString& path, QByteArrayView bytes) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes.data(), bytes.size()) == bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheSandbox();
    SetScreenSizeForTesting(QSize(400, 300));  // a smaller picture to draw at every start
    SizedMap(40, 10, 1).Save(fuzz::TheSandbox().FilePath(QString::fromUtf16(DefaultKart)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    TByteBuffer bytes(fuzz::Bytes(data + 1, size - 1).toByteArray());
    if (data[0] & 1) {
        ZipStream(bytes);
    }
    WriteFile(ConfigPath(), bytes.Bytes());
    if (!TConfigClass(fuzz::TheSandbox().Folder()).Load()) {
        fuzz::TheSandbox().Messages.clear();
        return 0;  // the window starts with its own settings
    }

    auto window = std::make_unique<TMeinKarte>();
    window->Settings.ServerPort =
        QStringLiteral("0");  // a port typed as no number is another test's matter
    window.reset();

    // The exit wrote a valid record with the view within its bounds.
    TConfigClass written(fuzz::TheSandbox().Folder());
    FUZZ_CHECK(written.Load());
    FUZZ_CHECK(ValidKartScale(written.Rec.Scale) == written.Rec.Scale);
    FUZZ_CHECK(std::abs(int64_t{written.Rec.CenterX}) <= MaxKartCentre);
    FUZZ_CHECK(std::abs(int64_t{written.Rec.CenterY}) <= MaxKartCentre);
    fuzz::TheSandbox().Messages.clear();
    return 0;
}
