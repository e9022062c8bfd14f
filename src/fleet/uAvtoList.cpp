#include "fleet/uAvtoList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/RegionalFormat.h"
#include "platform/Round.h"
#include "platform/Settings.h"
#include "platform/TextLines.h"

namespace {

constexpr size_t MaxAvto = 100;
// A longer directory is damaged: a small compressed reply of empty lines could
// otherwise claim gigabytes of records.
constexpr qsizetype MaxDirectoryLines = 100000;
constexpr long double KnotsToKmh = 0.5148L * 3.6L;

// ddmm.mmmm to degrees.
double Degrees(double value) {
    const double v = value / 100;
    return std::trunc(v) + (v - std::trunc(v)) / 60 * 100;
}

// -1 for the letter of the southern or western hemisphere, else 1.
double Hemisphere(QByteArrayView letter, QByteArrayView negative) {
    return letter == negative ? -1 : 1;
}

// A typed coordinate beyond the largest in degrees was typed without its decimal point.
double TypedDegrees(double value, double largest) {
    return std::abs(value) > largest ? value / 100 : value;
}

// The first six characters of a field, which must be there.
QByteArrayView SixDigits(QByteArrayView field) {
    if (field.size() < 6) {
        throw EConvertError(
            QStringLiteral("«%1» не является временем").arg(Cp1251::Decode(field)).toStdString());
    }
    return field.first(6);
}

// "identifier name", decoded at once.
QString Entry(const TAvtoRec& rec) {
    char bytes[16 + 1 + 32];
    const QByteArrayView id = rec.AvtoID.View(), name = rec.AvtoName.View();
    std::copy(name.begin(), name.end(), std::copy(id.begin(), id.end(), bytes) + 1);
    bytes[id.size()] = ' ';
    return Cp1251::Decode(QByteArrayView(bytes, id.size() + 1 + name.size()));
}

// Fields 1 to N of a text, found in one pass (GetField's fields); a field it lacks is empty.
template <size_t N>
class LeadingFields {
public:
    LeadingFields(QByteArrayView text, char separator) {
        const char* start = text.data();
        const char* const end = start + text.size();
        for (size_t n = 1; n <= N && start != nullptr; ++n) {
            const char* stop = std::find(start, end, separator);
            Fields[n] = QByteArrayView(start, stop);
            start = stop == end ? nullptr : stop + 1;
        }
    }
    QByteArrayView operator[](int n) const { return Fields[size_t(n)]; }

private:
    std::array<QByteArrayView, N + 1> Fields;
};

// The two digits at a place of a field as a number; -1 when they are not two digits.
int TwoDigits(QByteArrayView field, int at) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -100; };
    return std::max(-1, digit(field[at]) * 10 + digit(field[at + 1]));
}

// The fix time from the time (hhmmss) and date (ddmmyy) fields, read as day.month.year.
TDateTime ReadFixTime(const RegionalFormat& format, QByteArrayView timeField,
                      QByteArrayView dateField) {
    const QByteArrayView time = SixDigits(timeField), date = SixDigits(dateField);
    const int day = TwoDigits(date, 0), month = TwoDigits(date, 2), year = TwoDigits(date, 4);
    const int hour = TwoDigits(time, 0), minute = TwoDigits(time, 2), second = TwoDigits(time, 4);
    if (std::min({day, month, year, hour, minute, second}) >= 0) {
        if (const std::optional<TDateTime> fix =
                format.Compose(year, 2, month, day, hour, minute, second)) {
            return *fix;
        }
    }
    // Anything else is read as the joined text, and the reader says what is wrong.
    char text[] = "00.00.00 00:00:00";
    const auto put = [&text](int at, QByteArrayView digits) {
        std::copy_n(digits.data(), 2, text + at);
    };
    put(0, date.sliced(0, 2));
    put(3, date.sliced(2, 2));
    put(6, date.sliced(4, 2));
    put(9, time.sliced(0, 2));
    put(12, time.sliced(2, 2));
    put(15, time.sliced(4, 2));
    return format.Read(QByteArrayView(text, sizeof(text) - 1));
}

}  // namespace

TAvtoList::TAvtoList() : Avtos(MaxAvto) {}

QByteArrayView TAvtoList::GetField(QByteArrayView text, int n, char separator) {
    return FieldOf(text, n, separator);
}

void TAvtoList::LoadDirectory(TByteBuffer& reply) {
    FixTimeFormat = RegionalFormat{};
    QByteArray text = reply.ReadRest();
    if (TTextLines::CountOf(text) > MaxDirectoryLines) {
        throw std::runtime_error(QStringLiteral("Справочник повреждён: больше %1 строк")
                                     .arg(MaxDirectoryLines)
                                     .toStdString());
    }
    Names.clear();
    TTextLines lines;
    lines.Assign(std::move(text));
    Names.reserve(lines.Count());
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        if (size_t(i) >= Avtos.size()) {
            Avtos.resize(size_t(i) + 1);
        }
        TAvtoRec& rec = Avtos[size_t(i)];
        const LeadingFields<4> field(lines.Line(i), '%');
        const QByteArrayView sentence = field[4];
        rec.AvtoID = ShortString<16>::FromBytes(field[2]);
        rec.AvtoName = ShortString<32>::FromBytes(field[3]);
        rec.LastSentence = ShortString<64>::FromBytes(sentence);
        ParseGPRMC(sentence, rec);  // a sentence not accepted keeps the old position
        Names.append(Entry(rec));
    }
    Count = int32_t(lines.Count());
}

bool TAvtoList::LoadPosition(TByteBuffer& reply) {
    FixTimeFormat = RegionalFormat{};
    reply.SetPosition(0);
    const QByteArray text = reply.ReadRest();
    const QByteArrayView id = GetField(text, 1, '%');
    const QByteArrayView sentence = GetField(text, 2, '%');
    bool accepted = false;
    for (int i = 0; i < Count; ++i) {
        if (Avtos[size_t(i)].AvtoID.Bytes() == id) {
            accepted = ParseGPRMC(sentence, Avtos[size_t(i)]);
            if (accepted) {
                LastPolled = i;
            }
        }
    }
    return accepted;
}

bool TAvtoList::ParseGPRMC(QByteArrayView sentence, TAvtoRec& rec) const {
    if (!sentence.startsWith("$GPRMC") && !sentence.startsWith("GPRMC,")) {
        return false;
    }
    const LeadingFields<10> field(sentence, ',');
    // Status and checksum are not read. A hemisphere letter other than S or W (an empty
    // one included) counts as north or east.
    const double lat = Hemisphere(field[5], "S") * Degrees(TryStrToFloat(field[4]).value_or(0));
    const double lon = Hemisphere(field[7], "W") * Degrees(TryStrToFloat(field[6]).value_or(0));
    rec.MapX = lat;
    rec.MapY = lon;
    GeoToMap(rec.MapX, rec.MapY);  // in place: latitude and longitude in, map x and y out
    rec.FixTime = ReadFixTime(FixTimeFormat, field[2], field[10]);
    rec.LocalTime = DateTime::IncHours(rec.FixTime, HoursOffset);
    const std::optional<double> knots = TryStrToFloat(field[8]);
    rec.Speed = Round(static_cast<long double>(knots.value_or(0)) * KnotsToKmh);
    rec.Course = Round(static_cast<long double>(StrToFloat(field[9])));
    return knots.has_value();
}

TDateTime TAvtoList::ParseFixTime(QByteArrayView sentence) const {
    return ReadFixTime(FixTimeFormat, GetField(sentence, 2, ','), GetField(sentence, 10, ','));
}

void TAvtoList::SetReference(const TGeoReference& reference) {
    const TGeoReference old = Geo;
    Geo = reference;
    for (int i = 0; i < Count; ++i) {
        TAvtoRec& rec = Avtos[size_t(i)];
        double latitudeToX = old.Lat0 + rec.MapY * old.LatPerUnit;
        double longitudeToY = old.Lon0 + rec.MapX * old.LonPerUnit;
        GeoToMap(latitudeToX, longitudeToY);
        rec.MapX = latitudeToX;
        rec.MapY = longitudeToY;
    }
}

void TAvtoList::GeoToMap(double& latitudeToX, double& longitudeToY) const {
    const double lat = latitudeToX, lon = longitudeToY;
    latitudeToX = (lon - Geo.Lon0) / Geo.LonPerUnit;
    longitudeToY = (lat - Geo.Lat0) / Geo.LatPerUnit;
}

bool TAvtoList::TextToMap(const QString& latitude, const QString& longitude, double& x,
                          double& y) const {
    // Blanks around a typed number are no part of it.
    const std::optional<double> lat = TryStrToFloat(latitude.trimmed().toLatin1());
    const std::optional<double> lon = TryStrToFloat(longitude.trimmed().toLatin1());
    if (!lat || !lon) {
        return false;
    }
    x = TypedDegrees(*lat, 90);
    y = TypedDegrees(*lon, 180);
    GeoToMap(x, y);
    return true;
}
