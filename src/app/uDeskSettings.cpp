/*
 * Keeps a few settings in an ini file, driven by one table that pairs each key with a pointer to a
 * member of the settings object. The constructor, Load and Save walk that table and choose the
 * handling by the kind of value the variant holds. Load changes just the fields whose keys are
 * present, so the defaults set at construction stand for the rest.
 */
#include "app/uDeskSettings.h"

#include <QDir>
#include <QSettings>

#include <algorithm>
#include <variant>

namespace {

using Seconds = std::chrono::seconds;

// A kept flag: "true"/"1" or "false"/"0", case and blanks ignored; anything else keeps
// the default.
struct TFlag {
    bool TDeskSettings::*Field;
    bool Default;
};
// A kept number of seconds: one that is no number keeps the default, one beyond a
// limit takes the limit.
struct TSeconds {
    Seconds TDeskSettings::*Field;
    Seconds Default, Min, Max;
};
// A kept text, as it stands.
struct TText {
    QString TDeskSettings::*Field;
};
struct TKeptSetting {
    const char16_t* Key;
    std::variant<TFlag, TSeconds, TText> Value;
};

// Every setting kept in Korvenet.ini: its key, its field, its default and its limits.
const TKeptSetting KeptSettings[] = {
    {u"Refresh/Auto", TFlag{&TDeskSettings::AutoRefresh, false}},
    {u"Refresh/IntervalSeconds",
     TSeconds{&TDeskSettings::AutoRefreshInterval, TDeskSettings::DefaultRefreshInterval,
              TDeskSettings::MinRefreshInterval, TDeskSettings::MaxRefreshInterval}},
    {u"Map/AvtoNames", TFlag{&TDeskSettings::AvtoNames, true}},
    {u"Map/SmallAvtos", TFlag{&TDeskSettings::SmallAvtos, false}},
    {u"Tls/Enabled", TFlag{&TDeskSettings::Tls, false}},
    {u"Tls/CaFile", TText{&TDeskSettings::TlsCaFile}},
    {u"Tls/PinnedCertificate", TText{&TDeskSettings::TlsPinnedCertificate}},
};

// Merges several lambdas into one callable, so that std::visit picks the branch by overload
// resolution; a kind that no lambda accepts does not compile.
template <class... Kinds>
struct Visitor : Kinds... {
    using Kinds::operator()...;
};
template <class... Kinds>
Visitor(Kinds...) -> Visitor<Kinds...>;

bool ReadFlag(const QVariant& value, bool fallback) {
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1") {
        return true;
    }
    if (text == u"false" || text == u"0") {
        return false;
    }
    return fallback;
}

}  // namespace

// TText has no Default member and needs a lambda of its own; as the non-template match it is
// preferred over the generic one, which serves flags and seconds.
TDeskSettings::TDeskSettings(QString folder) : Folder(std::move(folder)) {
    for (const TKeptSetting& kept : KeptSettings) {
        std::visit(Visitor{[this](const TText& text) { (this->*text.Field).clear(); },
                           [this](const auto& value) { this->*value.Field = value.Default; }},
                   kept.Value);
    }
}

// The name is joined to Folder with no separator added, so Folder has to end in one. An empty name
// stays empty instead of turning into the folder itself.
QString TDeskSettings::PathOf(const QString& file) const {
    return file.isEmpty() || QDir::isAbsolutePath(file) ? file : Folder + file;
}

QString TDeskSettings::FilePath() const {
    return Folder + QString::fromUtf16(DeskSettingsFileName);
}

void TDeskSettings::Load() {
    const QSettings file(FilePath(), QSettings::IniFormat);
    for (const TKeptSetting& kept : KeptSettings) {
        const QVariant value = file.value(QString::fromUtf16(kept.Key));
        if (!value.isValid()) {
            continue;
        }
        std::visit(
            Visitor{
                [&](const TFlag& flag) { this->*flag.Field = ReadFlag(value, this->*flag.Field); },
                [&](const TSeconds& number) {
                    bool read = false;
                    // Text that is no whole number, or overflows 64 bits, leaves read false and
                    // the field unchanged. With limits of, say, 10 and 60, a 5 would become 10 and
                    // a 90 would become 60.
                    const qint64 seconds = value.toString().trimmed().toLongLong(&read);
                    if (read) {
                        this->*number.Field = std::clamp(Seconds(seconds), number.Min, number.Max);
                    }
                },
                [&](const TText& text) { this->*text.Field = value.toString().trimmed(); }},
            kept.Value);
    }
}

bool TDeskSettings::Save() const {
    QSettings file(FilePath(), QSettings::IniFormat);
    for (const TKeptSetting& kept : KeptSettings) {
        const QString key = QString::fromUtf16(kept.Key);
        std::visit(Visitor{[&](const TFlag& flag) { file.setValue(key, this->*flag.Field); },
                           [&](const TSeconds& number) {
                               file.setValue(key, qint64((this->*number.Field).count()));
                           },
                           [&](const TText& text) { file.setValue(key, this->*text.Field); }},
                   kept.Value);
    }
    // setValue may hold changes back in memory; sync writes them out now, so the status tested
    // next covers this write.
    file.sync();
    // A format error is the old file's line that was no setting; the file is written.
    return file.status() != QSettings::AccessError;
}
