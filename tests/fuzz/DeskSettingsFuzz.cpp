// Korvenet.ini on arbitrary bytes, as a hand-edited file may be: the settings read from
// it are within their bounds, and written and read again they stay the same.

#include <QFile>

#include "Fuzz.h"
#include "app/uDeskSettings.h"
#include "support/Sandbox.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDeskSettings read(fuzz::TheSandbox().Folder());
    {
        QFile file(read.FilePath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    read.Load();
    FUZZ_CHECK(read.AutoRefreshInterval >= TDeskSettings::MinRefreshInterval);
    FUZZ_CHECK(read.AutoRefreshInterval <= TDeskSettings::MaxRefreshInterval);
    FUZZ_CHECK(read.Save());
    TDeskSettings again(fuzz::TheSandbox().Folder());
    again.Load();
    FUZZ_CHECK(again.AutoRefresh == read.AutoRefresh);
    FUZZ_CHECK(again.AutoRefreshInterval == read.AutoRefreshInterval);
    FUZZ_CHECK(again.AvtoNames == read.AvtoNames && again.SmallAvtos == read.SmallAvtos);
    return 0;
}
