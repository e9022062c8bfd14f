// The fleet table's directory and position parsers and TextToMap. The input is a
// directory reply, a separator line, a position reply, a separator line, then a typed
// latitude and longitude on two lines.

#include <QString>

#include <cmath>

#include "Fuzz.h"
#include "fleet/uAvtoList.h"
#include "platform/Convert.h"
#include "platform/TextLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [directory, rest] = fuzz::SplitAtSeparator(fuzz::Bytes(data, size));
    const auto [position, typed] = fuzz::SplitAtSeparator(rest);

    TAvtoList list;
    try {
        TByteBuffer reply(directory.toByteArray());
        list.LoadDirectory(reply);
        FUZZ_CHECK(list.Names.size() == list.Count);
        TTextLines lines;
        lines.Assign(directory.toByteArray());
        FUZZ_CHECK(list.Count == lines.Count());
    } catch (const EConvertError&) {
    }
    try {
        TByteBuffer reply(position.toByteArray());
        if (list.LoadPosition(reply)) {
            FUZZ_CHECK(list.LastPolled >= 0 && list.LastPolled < list.Count);
            FUZZ_CHECK(list.GetAvto(list.LastPolled).AvtoID.Bytes() ==
                       TAvtoList::GetField(position, 1, '%'));
        }
    } catch (const EConvertError&) {
    }

    const qsizetype newline = typed.indexOf('\n');
    const QString latitude = QString::fromUtf8(newline < 0 ? typed : typed.first(newline));
    const QString longitude =
        QString::fromUtf8(newline < 0 ? QByteArrayView() : typed.sliced(newline + 1));
    double x = 0, y = 0;
    if (list.TextToMap(latitude, longitude, x, y)) {
        FUZZ_CHECK(std::isfinite(x) && std::isfinite(y));
    }
    return 0;
}
