// The fleet table's directory and position parsers and TextToMap. The input is a
// directory reply, a separator line, a position reply, a separator line, then a typed
// latitude and longitude on two lines. After the position the directory is read again,
// once as a table that kept it reads it and once as one that must read it all anew.

#include <QString>

#include <cmath>
#include <cstring>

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

    // The directory again: what the table kept from it is what reading it all anew gives,
    // reading anew forced by writing every record back as it is.
    TAvtoList anew = list;
    for (int i = 0; i < anew.Count; ++i) {
        anew.SetAvto(i, anew.GetAvto(i));
    }
    for (TAvtoList* table : {&list, &anew}) {
        try {
            TByteBuffer reply(directory.toByteArray());
            table->LoadDirectory(reply);
        } catch (const EConvertError&) {
        }
    }
    FUZZ_CHECK(list.Count == anew.Count && list.Names == anew.Names);
    for (int i = 0; i < list.Count; ++i) {
        const TAvtoRec &kept = list.Avto(i), &read = anew.Avto(i);
        FUZZ_CHECK(kept.AvtoID.View() == read.AvtoID.View() &&
                   kept.AvtoName.View() == read.AvtoName.View() &&
                   kept.LastSentence.View() == read.LastSentence.View());
        FUZZ_CHECK(kept.HasPosition == read.HasPosition && kept.Speed == read.Speed &&
                   kept.Course == read.Course);
        FUZZ_CHECK(std::memcmp(&kept.MapX, &read.MapX, sizeof(double)) == 0 &&
                   std::memcmp(&kept.MapY, &read.MapY, sizeof(double)) == 0 &&
                   std::memcmp(&kept.FixTime, &read.FixTime, sizeof(double)) == 0);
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
