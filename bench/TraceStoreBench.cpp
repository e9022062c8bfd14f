// The trace store on a cache of one year at one point every 10 s (about 3.2 million
// lines): building one day's route against reading and splitting the file, merging
// a one-day reply against reading, splitting and writing it back, and the peak
// memory of a build against the file's size. Prints the ratios at the end.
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
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

void WriteYear() {
    QFile file(TheCache().File);
    file.open(QIODevice::WriteOnly);
    for (int d = 0; d < Days; ++d) {
        file.write(DayText(FirstDay.addDays(d)));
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

TTextLines ReadAndSplit() {
    QFile file(TheCache().File);
    file.open(QIODevice::ReadOnly);
    TTextLines lines;
    lines.Assign(file.readAll());
    return lines;
}

void BM_BuildLimit(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAndSplit().Count());
    }
}

void BM_MergeDay(benchmark::State& state) {
    TKlientBase store(TheCache().Folder, DayFirst());
    const QByteArray reply = DayText(Day);
    for (auto _ : state) {
        TByteBuffer buffer(reply);
        store.MergeTrace(buffer, "A100");
    }
}

void BM_MergeLimit(benchmark::State& state) {
    for (auto _ : state) {
        const TTextLines lines = ReadAndSplit();
        FileReplacement out(TheCache().File);
        QByteArray chunk;
        for (qsizetype i = 0; i < lines.Count(); ++i) {
            chunk.append(lines.Line(i)).append("\r\n", 2);
            if (chunk.size() >= (1 << 20)) {
                out.Write(chunk);
                chunk.clear();
            }
        }
        out.Write(chunk);
        out.Commit();
    }
}

BENCHMARK(BM_BuildDay)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildLimit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MergeDay)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MergeLimit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    std::printf("build / read and split: %.3f\n", reporter.Ratio("BM_BuildDay", "BM_BuildLimit"));
    std::printf("merge / read, split and write: %.3f\n",
                reporter.Ratio("BM_MergeDay", "BM_MergeLimit"));
    std::printf("build peak memory / file size: %.3f\n", peak);
    return 0;
}
