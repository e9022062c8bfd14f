#include "fleet/uAvtoList.h"

#include <cmath>
#include <optional>

#include "app/uOptionsForm.h"
#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/RegionalFormat.h"
#include "platform/Round.h"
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

// The first six characters of a field, which must be there.
QByteArrayView SixDigits(QByteArrayView field) {
    if (field.size() < 6) {
        throw EConvertError(
            QStringLiteral("«%1» не является временем").arg(Cp1251::Decode(field)).toStdString());
    }
    return field.first(6);
}

}  // namespace

TAvtoList::TAvtoList() : Avtos(MaxAvto) {}

QByteArrayView TAvtoList::GetField(QByteArrayView text, int n, char separator) {
    return FieldOf(text, n, separator);
}

void TAvtoList::LoadDirectory(TByteBuffer& reply) {
    QByteArray text = reply.ReadRest();
    if (TTextLines::CountOf(text) > MaxDirectoryLines) {
        throw std::runtime_error(QStringLiteral("Справочник повреждён: больше %1 строк")
                                     .arg(MaxDirectoryLines)
                                     .toStdString());
    }
    Names.clear();
    TTextLines lines;
    lines.Assign(std::move(text));
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        if (size_t(i) >= Avtos.size()) {
            Avtos.resize(size_t(i) + 1);
        }
        TAvtoRec& rec = Avtos[size_t(i)];
        const QByteArrayView line = lines.Line(i);
        const QByteArrayView sentence = GetField(line, 4, '%');
        rec.AvtoID = ShortString<16>::FromBytes(GetField(line, 2, '%'));
        rec.AvtoName = ShortString<32>::FromBytes(GetField(line, 3, '%'));
        rec.LastSentence = ShortString<64>::FromBytes(sentence);
        ParseGPRMC(sentence, rec);  // a sentence not accepted keeps the old position
        Names.append(rec.AvtoID.Text() + u' ' + rec.AvtoName.Text());
    }
    Count = int32_t(lines.Count());
}

bool TAvtoList::LoadPosition(TByteBuffer& reply) {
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
    // Hemispheres, status and checksum are not read: north and east are taken.
    const double lat = Degrees(TryStrToFloat(GetField(sentence, 4, ',')).value_or(0));
    const double lon = Degrees(TryStrToFloat(GetField(sentence, 6, ',')).value_or(0));
    rec.MapY = (lat - Lat0) / LatPerUnit;
    rec.MapX = (lon - Lon0) / LonPerUnit;
    rec.FixTime = ParseFixTime(sentence);
    rec.LocalTime = DateTime::IncHours(rec.FixTime, HoursOffset);
    const std::optional<double> knots = TryStrToFloat(GetField(sentence, 8, ','));
    rec.Speed = Round(static_cast<long double>(knots.value_or(0)) * KnotsToKmh);
    rec.Course = Round(static_cast<long double>(StrToFloat(GetField(sentence, 9, ','))));
    return knots.has_value();
}

TDateTime TAvtoList::ParseFixTime(QByteArrayView sentence) const {
    const QByteArrayView time = SixDigits(GetField(sentence, 2, ','));
    const QByteArrayView date = SixDigits(GetField(sentence, 10, ','));
    QByteArray text;
    text.append(date.sliced(0, 2))
        .append('.')
        .append(date.sliced(2, 2))
        .append('.')
        .append(date.sliced(4, 2));
    text.append(' ').append(time.sliced(0, 2)).append(':').append(time.sliced(2, 2)).append(':');
    text.append(time.sliced(4, 2));
    return RegionalFormat{}.Read(text);
}

void TAvtoList::GeoToMap(double& latitudeToX, double& longitudeToY) const {
    const double lat = latitudeToX, lon = longitudeToY;
    latitudeToX = (lon - Lon0) / LonPerUnit;
    longitudeToY = (lat - Lat0) / LatPerUnit;
}

bool TAvtoList::TextToMap(const QString& latitude, const QString& longitude, double& x,
                          double& y) const {
    // Blanks around a typed number are no part of it.
    std::optional<double> lat = TryStrToFloat(latitude.trimmed().toLatin1());
    std::optional<double> lon = TryStrToFloat(longitude.trimmed().toLatin1());
    if (!lat || !lon) {
        return false;
    }
    for (double* v : {&*lat, &*lon}) {
        if (*v > 100) {
            *v /= 100;
        }
    }
    x = (*lon - Lon0) / LonPerUnit;
    y = (*lat - Lat0) / LatPerUnit;
    return true;
}
