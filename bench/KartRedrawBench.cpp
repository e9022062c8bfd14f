// The full redraw of the map in bands on the machine's cores against the same
// redraw on one thread, and both against clearing the picture; the demo city at
// every zoom step from 0.02 to 2.56, the large map at a few scales, each at
// 1920 × 1080 and 3840 × 2160. Then the loading of a map file against a plain
// read of it. Every figure is the median of several repetitions; the ratios are
// printed at the end.
//
//   KartRedrawBench [benchmark options]

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchApplication.h"
#include "Maps.h"
#include "RatioReporter.h"
#include "map/KartBands.h"
#include "map/KartFormat.h"

namespace {

constexpr int Repetitions = 5;

// One map in the three forms the benchmarks need: bytes, a file on disk and sorted layers. The
// registered benchmarks keep references to it, so it must neither move nor die before they have
// run.
struct Subject {
    std::string Name;
    QByteArray File;
    QString Path;
    TByteBuffer Large, Small, Labels;
    std::vector<float> Scales;
};

const QSize Sizes[] = {{1920, 1080}, {3840, 2160}};
const QPoint Centre(5000, 5000);

std::string SizeName(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The name is also the key by which PrintRatios finds the result, so both sides build it with the
// same helpers.
void Register(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Repetitions(Repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}

// The band count in the name tells the one-thread redraw from the banded one, as in
// "Redraw/demo/0.16/1920x1080/1_bands".
std::string RedrawName(const Subject& subject, float scale, QSize size, TKartBands& bands) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", scale);
    return "Redraw/" + subject.Name + "/" + text + "/" + SizeName(size) + "/" +
           std::to_string(bands.Count()) + "_bands";
}

void RegisterRedraw(const Subject& subject, float scale, QSize size, TKartBands& bands) {
    // Scale and size are copied because they are the caller's loop variables; the subject and the
    // bands are referred to and must outlive the run.
    Register(RedrawName(subject, scale, size, bands), [&subject, scale, size, &bands](auto& state) {
        // Made outside the timed loop, so that allocating the picture does not count towards the
        // redraw.
        QImage picture(size, QImage::Format_RGB32);
        // Puts the map point Centre at the middle of the picture, pixel (960, 540) at 1920x1080.
        const TKartProjection view{Centre, scale, QPoint(size.width() / 2, size.height() / 2)};
        for (auto _ : state) {
            DrawKartLayers(picture, {subject.Large, subject.Small, subject.Labels}, view, bands);
            benchmark::DoNotOptimize(picture.constBits());
        }
    });
}

std::string ClearName(QSize size) { return "Clear/" + SizeName(size); }

void RegisterClear(QSize size) {
    Register(ClearName(size), [size](auto& state) {
        QImage picture(size, QImage::Format_RGB32);
        for (auto _ : state) {
            picture.fill(Qt::white);
            benchmark::DoNotOptimize(picture.constBits());
        }
    });
}

void RegisterLoad(const Subject& subject) {
    // Opening the file and growing fresh buffers are part of each timed pass; the plain read below
    // opens its file in the same way, so the ratio compares like with like.
    Register("Load/" + subject.Name, [&subject](auto& state) {
        for (auto _ : state) {
            QFile file(subject.Path);
            file.open(QIODevice::ReadOnly);
            TByteBuffer large, small, labels;
            ReadKartFile(file, large, small, labels);
            benchmark::DoNotOptimize(large.Size());
        }
    });
    Register("Read/" + subject.Name, [&subject](auto& state) {
        for (auto _ : state) {
            QFile file(subject.Path);
            file.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(file.readAll().size());
        }
    });
}

Subject MakeSubject(const std::string& name, const MapWriter& map, std::vector<float> scales,
                    const QTemporaryDir& dir) {
    Subject subject{name,
                    map.Bytes(),
                    dir.filePath(QString::fromStdString(name) + QStringLiteral(".rn")),
                    {},
                    {},
                    {},
                    std::move(scales)};
    // Sorted once here, so the redraws work from memory and measure no file reading.
    SortKartRecords(subject.File, subject.Large, subject.Small, subject.Labels);
    // The file is closed, and its data flushed, when this function returns, before any benchmark
    // opens it by path.
    QFile file(subject.Path);
    file.open(QIODevice::WriteOnly);
    file.write(subject.File);
    return subject;
}

void PrintRatios(const RatioReporter& reporter, const std::vector<Subject>& subjects,
                 TKartBands& one, TKartBands& bands) {
    std::printf("\n%d bands (%d cores)\n", bands.Count(), QThread::idealThreadCount());
    std::printf("%-6s %6s %10s %14s %12s %12s\n", "map", "scale", "picture", "bands / one",
                "one / clear", "bands / clear");
    // The highest ratio over a map's scales is what is held against the goal, so one slow scale is
    // enough to miss it.
    double worstLarge = 0, worstDemo = 0;
    for (const Subject& subject : subjects) {
        for (const QSize size : Sizes) {
            const std::string clear = ClearName(size);
            for (const float scale : subject.Scales) {
                const std::string plain = RedrawName(subject, scale, size, one);
                const std::string banded = RedrawName(subject, scale, size, bands);
                const double parallel = reporter.Ratio(banded, plain);
                const double overClear = reporter.Ratio(banded, clear);
                std::printf("%-6s %6g %10s %14.3f %12.2f %12.2f\n", subject.Name.c_str(), scale,
                            SizeName(size).c_str(), parallel, reporter.Ratio(plain, clear),
                            overClear);
                // Only the 3840x2160 picture counts for the goals: the large map by its gain over
                // one thread, the other by its cost over clearing.
                if (size == Sizes[1]) {
                    if (subject.Name == "large") {
                        worstLarge = std::max(worstLarge, parallel);
                    } else {
                        worstDemo = std::max(worstDemo, overClear);
                    }
                }
            }
        }
    }
    std::printf("large map at 3840x2160: bands / one thread at most %.3f (goal 0.3)\n", worstLarge);
    std::printf("demo city at 3840x2160: bands / clear at most %.2f (goal 10)\n", worstDemo);
    for (const Subject& subject : subjects) {
        std::printf("%-6s load / read: %.3f (goal %s)\n", subject.Name.c_str(),
                    reporter.Ratio("Load/" + subject.Name, "Read/" + subject.Name),
                    subject.Name == "large" ? "1.3" : "2");
    }
}

}  // namespace

int main(int argc, char** argv) {
    BenchApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    // Deletes the map files when main ends, so it has to live through the load and read
    // benchmarks.
    const QTemporaryDir dir;
    std::vector<Subject> subjects;
    // Both subjects are added before anything is registered: a later push_back could move the
    // elements and leave the registered references dangling.
    subjects.push_back(MakeSubject("demo", DemoCity(1),
                                   {0.02f, 0.04f, 0.08f, 0.16f, 0.32f, 0.64f, 1.28f, 2.56f}, dir));
    subjects.push_back(
        MakeSubject("large", SizedMap(200000, 20000, 7), {0.16f, 0.32f, 1.28f}, dir));
    // Declared after the application, so both are destroyed before it, and in main's scope, so
    // they outlast the benchmarks that refer to them.
    TKartBands one(1), bands;
    for (const QSize size : Sizes) {
        RegisterClear(size);
    }
    // Registering only queues the work; nothing is timed until RunSpecifiedBenchmarks.
    for (const Subject& subject : subjects) {
        for (const QSize size : Sizes) {
            for (const float scale : subject.Scales) {
                RegisterRedraw(subject, scale, size, one);
                RegisterRedraw(subject, scale, size, bands);
            }
        }
        RegisterLoad(subject);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the finished run, since the ratios come from what the reporter collected during it.
    PrintRatios(reporter, subjects, one, bands);
    return 0;
}
