// The trace store on a cache of one year at one point every 10 s (about 3.2 million
// lines, 160 MB): building one day's route against reading that day's bytes from the
// file; merging a one-day reply that replaces the year's last day against writing
// the reply's bytes to a file as every save does (written beside, synced, renamed);
// the same reply for a day in the middle of the year, which rewrites the half year
// after it; a reply of the day after the cache's last, which is added after its end;
// the first build, which makes the file's index and records, against reading and
// splitting the whole file; and the peak memory of a build against the file's size.
// Prints the ratios at the end.
//
//   TraceStoreBench [benchmark options]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "RatioReporter.h"
#include "platform/FileReplacement.h"
#include "support/ProcessMemory.h"
#include "trace/uKlientBase.h"

namespace {

const QDate FirstDay(2025, 12, 1);
constexpr int Days = 365;
constexpr int Step = 10;  // seconds between points
const QDate Day = FirstDay.addDays(180);

QByteArray TrackLine(QDate date, int second) {
    char line[96];
    const int n = std::snprintf(
        line, sizeof line, "%02d.%02d.%04d,%02d:%02d:%02d,A,%d,%.7f,%.7f,0,%d", date.day(),
        date.month(), date.year(), second / 3600, second / 60 % 60, second % 60, second % 7,
        48.71 + (second % 900) * 1e-4, 44.51 + (second % 1300) * 1e-4, second % 23);
    return QByteArray(line, n);
}

QByteArray DayText(QDate date) {
    QByteArray text;
    for (int second = 0; second < 86400; second += Step) {
        text += TrackLine(date, second) + "\r\n";
    }
    return text;
}

struct Cache {
    QTemporaryDir Dir;
    QString Folder = Dir.path() + u'/';
    QString File = Folder + QStringLiteral("A100-Trace.txt");
    qint64 Size = 0;
    qint64 DayStart = 0, DayLength = 0;  // of Day's lines in the file
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

void WriteYear() {
    QFile file(TheCache().File);
    file.open(QIODevice::WriteOnly);
    for (int d = 0; d < Days; ++d) {
        const QByteArray text = DayText(FirstDay.addDays(d));
        if (FirstDay.addDays(d) == Day) {
            TheCache().DayStart = file.pos();
            TheCache().DayLength = text.size();
        }
        file.write(text);
    }
    TheCache().Size = file.size();
}

RegionalFormat DayFirst() { return RegionalFormat{}; }

TDateTime Local(QDate date, int hour) { return DateTime::Encode(date, QTime(hour, 0)); }

void BM_BuildDay(benchmark::State& state) {
    TKlientBase store(TheCache().Folder, DayFirst());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            store.BuildTrace(LocalDayRequest("A100", Local(Day, 0), Local(Day, 23), {})));
    }
    state.SetLabel(std::to_string(store.PointCount) + " points");
}

void BM_ReadDay(benchmark::State& state) {
    for (auto _ : state) {
        QFile file(TheCache().File);
        file.open(QIODevice::ReadOnly);
        file.seek(TheCache().DayStart);
        benchmark::DoNotOptimize(file.read(TheCache().DayLength).size());
    }
}

TTextLines ReadAndSplit() {
    QFile file(TheCache().File);
    file.open(QIODevice::ReadOnly);
    TTextLines lines;
    lines.Assign(file.readAll());
    return lines;
}

// The reply's version 0 or 1: the same times, the lines of 1 with a field more, so
// that each merge changes every line of the day.
QByteArray Reply(QDate date, int version) {
    QByteArray text = DayText(date);
    if (version == 1) {
        text.replace("\r\n", ",1\r\n");
    }
    return text;
}

void MergeEachVersion(benchmark::State& state, QDate date) {
    TKlientBase store(TheCache().Folder, DayFirst());
    const QByteArray replies[2] = {Reply(date, 1), Reply(date, 0)};
    int version = 0;
    for (auto _ : state) {
        TByteBuffer buffer(replies[version]);
        store.MergeTrace(buffer, "A100");
        version = 1 - version;
    }
    if (version == 1) {  // leave the year as it was written
        TByteBuffer buffer(replies[1]);
        store.MergeTrace(buffer, "A100");
    }
}

void BM_MergeLastDay(benchmark::State& state) {
    MergeEachVersion(state, FirstDay.addDays(Days - 1));
}

void BM_MergeMidYear(benchmark::State& state) { MergeEachVersion(state, Day); }

// A day after the cache's end each time, as a request for what the cache lacks brings:
// the cache grows by a day at each merge, so this runs last.
void BM_AppendDay(benchmark::State& state) {
    TKlientBase store(TheCache().Folder, DayFirst());
    static int next = Days;
    for (auto _ : state) {
        state.PauseTiming();
        TByteBuffer buffer(DayText(FirstDay.addDays(next++)));
        state.ResumeTiming();
        store.MergeTrace(buffer, "A100");
    }
}

void BM_WriteDay(benchmark::State& state) {
    const QByteArray reply = Reply(FirstDay.addDays(Days - 1), 1);
    const QString file = TheCache().Folder + QStringLiteral("written.txt");
    for (auto _ : state) {
        FileReplacement out(file);
        out.Write(reply);
        out.Commit();
    }
}

void BM_FirstBuild(benchmark::State& state) {
    for (auto _ : state) {
        QFile::remove(TheCache().File + QStringLiteral(".idx"));
        QFile::remove(TheCache().File + QStringLiteral(".pts"));
        TKlientBase store(TheCache().Folder, DayFirst());
        benchmark::DoNotOptimize(
            store.BuildTrace(LocalDayRequest("A100", Local(Day, 0), Local(Day, 23), {})));
    }
}

void BM_ReadAndSplit(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAndSplit().Count());
    }
}

BENCHMARK(BM_BuildDay)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_ReadDay)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_MergeLastDay)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_WriteDay)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_MergeMidYear)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendDay)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5);

double BuildPeakOverFileSize() {
    ResetPeakMemory();
    const long before = StatusKilobytes("VmHWM:");
    TKlientBase store(TheCache().Folder, DayFirst());
    store.BuildTrace(LocalDayRequest("A100", Local(Day, 0), Local(Day, 23), {}));
    return double(StatusKilobytes("VmHWM:") - before) * 1024 / double(TheCache().Size);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    WriteYear();
    std::printf("cache: %lld bytes\n", static_cast<long long>(TheCache().Size));
    const double peak = BuildPeakOverFileSize();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("day build/read: %.3f (goal 3)\n", reporter.Ratio("BM_BuildDay", "BM_ReadDay"));
    std::printf("day merge/write: %.3f (goal 3)\n",
                reporter.Ratio("BM_MergeLastDay", "BM_WriteDay"));
    std::printf("day append/write: %.3f\n", reporter.Ratio("BM_AppendDay", "BM_WriteDay"));
    std::printf("day merge mid-year/write: %.3f\n",
                reporter.Ratio("BM_MergeMidYear", "BM_WriteDay"));
    std::printf("first build/read and split: %.3f\n",
                reporter.Ratio("BM_FirstBuild", "BM_ReadAndSplit"));
    std::printf("build peak memory / file size: %.3f\n", peak);
    return 0;
}
