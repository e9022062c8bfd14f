/*
 * Builds track text in two ways. A recorded vehicle's lines are written afresh for each request. A
 * simulated vehicle's lines are kept as one text with the offset of each line: a request drops old
 * days, extends the text to now and copies the tail from the asked time. Line times are multiples
 * of 10 seconds since the epoch, so a line's number follows from its time.
 */
#include "TrackArchive.h"

#include <algorithm>

#include "Recording.h"
#include "protocol/TrackLine.h"

namespace {

constexpr qint64 Day = 86400;

// The first moment on the 10-second clock at or after t.
qint64 OnTheClock(qint64 t) { return t + (10 - t % 10) % 10; }

// One track line of a fix.
void AppendLine(QByteArray& text, const QByteArray& dateText, qint64 secondOfDay,
                const QByteArray& id, const Fleet::Fix& fix) {
    TrackLine::Append(text, dateText, secondOfDay, id, fix.Latitude, fix.Longitude,
                      fix.SpeedMetresPerSecond);
}

}  // namespace

TrackArchive::TrackArchive(const Fleet& fleet, DateForm form)
    : TheFleet(fleet),
      DateFormat(form == DateForm::DayMonthYear   ? QStringLiteral("dd.MM.yyyy")
                 : form == DateForm::MonthDayYear ? QStringLiteral("MM/dd/yyyy")
                                                  : QStringLiteral("yyyy-MM-dd")),
      Histories(size_t(fleet.Count())) {}

QByteArray TrackArchive::Since(int vehicle, const QDateTime& since, const QDateTime& now) {
    if (TheFleet.Recorded(vehicle)) {
        return RecordedSince(vehicle, since);
    }
    History& history = Histories[size_t(vehicle)];
    const qint64 oldest = OnTheClock(now.toSecsSinceEpoch() - HistoryDays * Day);
    // Either the first request, or the clock was set back and the kept text begins too late: the
    // history starts anew.
    if (history.Starts.empty() || history.First > oldest) {
        history = History{oldest, {}, {}};
    }
    // What has fallen out of the kept history goes a day at a time.
    if (oldest - history.First > Day) {
        DropBefore(history, oldest);
    }
    Extend(vehicle, history, now.toSecsSinceEpoch());
    const qint64 from = std::max(OnTheClock(since.toSecsSinceEpoch()), oldest);
    const qint64 index = (from - history.First) / 10;
    if (index >= qint64(history.Starts.size())) {
        return {};
    }
    return history.Text.mid(history.Starts[size_t(index)]);
}

void TrackArchive::Extend(int vehicle, History& history, qint64 until) const {
    const QByteArray& id = TheFleet.Id(vehicle);
    // The date text is made again only when t enters another UTC day, not for every line.
    qint64 dateOf = -1;
    QByteArray dateText;
    for (qint64 t = history.End(); t <= until; t += 10) {
        const Fleet::Fix fix = TheFleet.At(vehicle, QDateTime::fromSecsSinceEpoch(t, Qt::UTC));
        if (t / Day != dateOf) {
            dateOf = t / Day;
            dateText = fix.Time.toString(DateFormat).toLatin1();
        }
        // The offset is taken before the line is appended, so it points at the line's first byte.
        history.Starts.push_back(history.Text.size());
        AppendLine(history.Text, dateText, t % Day, id, fix);
    }
}

QByteArray TrackArchive::RecordedSince(int vehicle, const QDateTime& since) const {
    const Recording& recording = *TheFleet.Recorded(vehicle);
    QByteArray text;
    for (auto fix = recording.Since(since); fix != recording.All().end(); ++fix) {
        const QDateTime time = fix->Time.toUTC();
        AppendLine(text, time.toString(DateFormat).toLatin1(),
                   time.time().msecsSinceStartOfDay() / 1000, TheFleet.Id(vehicle), *fix);
    }
    return text;
}

void TrackArchive::DropBefore(History& history, qint64 first) {
    const auto lines = size_t((first - history.First) / 10);
    // When more lines fall out than are held, the whole text goes.
    const qsizetype bytes =
        lines < history.Starts.size() ? history.Starts[lines] : history.Text.size();
    history.Text.remove(0, bytes);
    history.Starts.erase(
        history.Starts.begin(),
        history.Starts.begin() + qsizetype(std::min(lines, history.Starts.size())));
    for (qsizetype& start : history.Starts) {
        start -= bytes;
    }
    // First moves by the full count even past the lines held, so an emptied history goes on from
    // `first` and the gap is never written.
    history.First += 10 * qint64(lines);
}
