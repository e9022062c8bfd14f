// The importer against libosmium reading the same file with no handler at all, for
// OpenStreetMap XML and PBF of a made-up city of 10 × 10 km (named streets on a
// 125 m grid, two buildings a block, parks, a lake with an island, roundabouts);
// then the imported map's redraw against the demo city's at the same scales, on
// 1920 × 1080. Every figure is the median of several repetitions; the ratios are
// printed at the end.
//
// Given a real extract (a town) and a country-sized one, bench/osm-import runs the
// importer on them as the user does, a process of its own, against `osmium fileinfo -e`
// reading the same file; and the importer's peak resident size over that of the
// process started with nothing to do, against the size of the PBF file.
//
//   OsmImportBench [benchmark options] [TOWN.osm.pbf [COUNTRY.osm.pbf]]

#include <benchmark/benchmark.h>

#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "BenchApplication.h"
#include "Maps.h"
#include "OsmImport.h"
#include "RatioReporter.h"
#include "import/OsmFixture.h"
#include "map/KartBands.h"
#include "map/KartFormat.h"

namespace {

// Used for the benchmark repetitions and for the rounds of the memory measurement. Being odd, it
// gives Median a true middle value, the third of five.
constexpr int Repetitions = 5;
// With Block this gives 80 * 125 = 10 000 a side, so the grid runs from -5000 to 5000 about the
// fixture's origin.
constexpr int Blocks = 80;  // a side
constexpr double Block = 125;
const float Scales[] = {0.02f, 0.08f, 0.32f, 1.28f};
const QSize PicSize(1920, 1080);

// Builds the city from fixed arithmetic with nothing random, so every run measures the same data.
// The order is the street grid, the blocks, the roundabouts, the lake and the city's name.
OsmFixture MadeUpCity() {
    OsmFixture osm(-33.9, 151.2);
    const double half = Blocks * Block / 2;
    // 80 blocks need 81 lines each way, hence the <=. Every tenth, i = 0, 10 up to 80, is a
    // primary road, which makes nine in each direction.
    for (int i = 0; i <= Blocks; ++i) {
        const double at = -half + i * Block;
        const QByteArray kind = i % 10 == 0 ? "primary" : "residential";
        const QByteArray number = QByteArray::number(i);
        osm.Way({{-half, at}, {half, at}}, {{"highway", kind}, {"name", "Street " + number}});
        osm.Way({{at, -half}, {at, half}}, {{"highway", kind}, {"name", "Avenue " + number}});
    }
    for (int x = 0; x < Blocks; ++x) {
        for (int y = 0; y < Blocks; ++y) {
            const QPointF centre(-half + (x + 0.5) * Block, -half + (y + 0.5) * Block);
            // About one block in 13 becomes a park instead of two buildings, and the factor 7
            // shifts the pattern from column to column: x = 0 has parks at y = 0, 13, 26 and so
            // on, x = 1 at y = 6, 19, 32.
            if ((x * 7 + y) % 13 == 0) {
                osm.Way(OsmFixture::Square(centre, 100), {{"leisure", "park"}}, true);
                continue;
            }
            osm.Way(OsmFixture::Square(centre - QPointF(25, 0), 40), {{"building", "yes"}}, true);
            osm.Way(OsmFixture::Square(centre + QPointF(25, 0), 40), {{"building", "yes"}}, true);
        }
    }
    for (int r = 0; r < 20; ++r) {
        QList<QPointF> circle;
        // The roundabouts sit on Street 0, the line at -half, in the middle of every fourth block:
        // r = 0 gives x = -4937.5, r = 1 gives -4437.5, and r = 19 gives 4562.5.
        const QPointF centre(-half + (r * 4 + 0.5) * Block * 1, -half);
        // Sixteen points 22.5 degrees apart on a radius of 20. The first point is not repeated in
        // the list.
        for (int i = 0; i < 16; ++i) {
            const double a = i * std::numbers::pi / 8;
            circle.append(centre + QPointF(20 * std::cos(a), 20 * std::sin(a)));
        }
        osm.Way(circle, {{"highway", "tertiary"}, {"junction", "roundabout"}}, true);
    }
    // The two rings carry no tags of their own. What they are is said by the relation, so the
    // importer has to join its members to find the lake and the hole in it.
    const int64_t shore = osm.Way(OsmFixture::Square({half + 800, 0}, 1200), {}, true);
    const int64_t island = osm.Way(OsmFixture::Square({half + 800, 0}, 300), {}, true);
    osm.Relation({{shore, "outer"}, {island, "inner"}},
                 {{"type", "multipolygon"}, {"natural", "water"}, {"name", "Lake"}});
    osm.Node({0, 0}, {{"place", "city"}, {"name", "Made-up City"}});
    return osm;
}

// The same data as PBF, written by libosmium.
void WritePbf(const QString& xml, const QString& pbf) {
    // libosmium takes the format of each file from its name, so the suffixes .osm and .osm.pbf
    // chosen in main decide what is read and written here.
    osmium::io::Reader reader{xml.toStdString()};
    osmium::io::Writer writer{pbf.toStdString(), osmium::io::overwrite::allow};
    // At the end of the file read() returns an invalid buffer, which ends the loop.
    while (osmium::memory::Buffer buffer = reader.read()) {
        writer(std::move(buffer));
    }
    // Closed explicitly so that the file is complete before anyone reads it and a write error is
    // thrown; the destructor would swallow it.
    writer.close();
    reader.close();
}

// ReportAggregatesOnly keeps the single rounds from the reporter, so RoundsReporter::Spread has
// nothing to work with for benchmarks registered here. One that needs a spread must be registered
// without it, as RegisterProcesses does.
void Register(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Repetitions(Repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}

void RegisterImport(const std::string& format, const QString& path) {
    // The path is captured by value because the benchmark runs long after this function has
    // returned. A reader is used up by one pass, so each iteration opens its own.
    Register("Read/" + format, [path](auto& state) {
        for (auto _ : state) {
            osmium::io::Reader reader{path.toStdString()};
            size_t bytes = 0;
            while (osmium::memory::Buffer buffer = reader.read()) {
                // Summing the sizes gives the loop a result to hand to DoNotOptimize; the figure
                // itself is not reported.
                bytes += buffer.committed();
            }
            reader.close();
            benchmark::DoNotOptimize(bytes);
        }
    });
    Register("Import/" + format, [path](auto& state) {
        OsmImportOptions options;
        options.Input = path;
        for (auto _ : state) {
            const OsmImport import = ImportOsm(options);
            benchmark::DoNotOptimize(import.Map.Bytes().size());
        }
    });
}

// A child process's wall-clock time and peak resident size. The size is GNU time's:
// a process forked here, a large one, would start its count at this one's size.
struct ChildRun {
    double Seconds = 0;
    // Stays 0 unless RunChild was asked for the peak and could read it.
    double PeakMb = 0;
    bool Ok = false;
};

// Runs the command to its end, with the program looked up in PATH, and reports failure through Ok
// rather than by throwing. With peak set, GNU time is put in front of the command and writes the
// figure to a file in a directory made for this one run, so an earlier run's figure can't be taken
// for it.
ChildRun RunChild(const std::vector<std::string>& command, bool peak = false) {
    const QTemporaryDir dir;
    const std::string peakFile = dir.filePath(QStringLiteral("peak")).toStdString();
    std::vector<std::string> args = command;
    if (peak) {
        // %M is the peak in kilobytes. GNU time passes on the command's exit status, so Ok still
        // speaks of the command itself.
        args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
    }
    // These are pointers into the strings of args, which must not be changed or moved from here
    // until the spawn. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Descriptors 1 and 2, the child's output and errors, are dropped so that they don't mix with
    // the tables printed here.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    ChildRun run;
    if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid) {
            // A failed spawn, a death by signal and a non-zero exit status all leave Ok false.
            run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    QFile peakText(QString::fromStdString(peakFile));
    if (peak && peakText.open(QIODevice::ReadOnly)) {
        run.PeakMb = peakText.readAll().trimmed().toDouble() / 1024;
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&quiet);
    return run;
}

// The ratio reporter keeping every round's time as well, for the spread of a ratio.
class RoundsReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as the median arrive through this method too and must not be counted
            // as rounds.
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) {
                // The function name is the name as registered, without the suffixes the library
                // adds for repetitions and real time, so Spread can be asked with the plain name.
                const std::string name = run.run_name.function_name;
                Rounds[name].push_back(run.GetAdjustedRealTime());
            }
        }
        RatioReporter::ReportRuns(runs);
    }
    // The lowest and highest of the round-by-round ratios.
    std::pair<double, double> Spread(const std::string& measured, const std::string& limit) {
        // Round i of one is divided by round i of the other: 10, 12, 11 against 5, 4, 5 gives 2, 3
        // and 2.2, so a spread of 2 to 3. An unknown name gets an empty list here and leads to {0,
        // 0}.
        const std::vector<double>&a = Rounds[measured], &b = Rounds[limit];
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            ratios.push_back(a[i] / b[i]);
        }
        if (ratios.empty()) {
            return {0, 0};
        }
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        return {*low, *high};
    }

private:
    std::map<std::string, std::vector<double>> Rounds;
};

// The importer and `osmium fileinfo -e` each on the file, a process each, every round.
void RegisterProcesses(const std::string& name, const std::string& pbf, const std::string& map) {
    const auto run = [](std::vector<std::string> args) {
        // The arguments are copied into the benchmark, since the list they come from is gone when
        // it runs.
        return [args](benchmark::State& state) {
            for (auto _ : state) {
                if (!RunChild(args).Ok) {
                    state.SkipWithError("the process failed");
                }
            }
        };
    };
    for (const auto& [what, args] : {std::pair<std::string, std::vector<std::string>>{
                                         "fileinfo", {"osmium", "fileinfo", "-e", pbf}},
                                     {"import", {KORVENET_IMPORT, pbf, map}}}) {
        // Real time is needed because the work is done in a child, whose processor time doesn't
        // count for this thread; the library would otherwise see almost no time pass and raise the
        // number of iterations. The single rounds are left in the report for Spread.
        benchmark::RegisterBenchmark(("Process/" + what + "/" + name).c_str(), run(args))
            ->Repetitions(Repetitions)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return values.empty() ? 0 : values[values.size() / 2];
}

// The importer's peak resident size less that of the same program started to print
// its help, round by round.
std::vector<double> ImportMemoryMb(const std::vector<std::string>& import, int rounds) {
    std::vector<double> grown;
    for (int i = 0; i < rounds; ++i) {
        const ChildRun idle = RunChild({KORVENET_IMPORT, "--help"}, true);
        const ChildRun run = RunChild(import, true);
        // A failed import adds no value, so the result may be shorter than rounds, or empty, which
        // PrintGoal reports as failed.
        if (run.Ok) {
            grown.push_back(run.PeakMb - idle.PeakMb);
        }
    }
    return grown;
}

// The goal is printed beside the figure and not compared with it; the exit status doesn't depend
// on it.
void PrintGoal(const char* name, std::vector<double> values, double goal) {
    if (values.empty()) {
        std::printf("%s: failed (goal %g)\n", name, goal);
        return;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%s: %.2f (goal %g), %zu rounds %.2f-%.2f\n", name, Median(values), goal,
                values.size(), *low, *high);
}

struct Subject {
    std::string Name;
    TByteBuffer Large, Small, Labels;
    bool Utf8Labels;
    QPoint Centre;
};

// Used both to register a redraw and to look up its ratio, so the two can't drift apart: the demo
// map at 0.02f is "Redraw/demo/0.02".
std::string RedrawName(const Subject& subject, float scale) {
    char text[16];
    std::snprintf(text, sizeof(text), "%g", scale);
    return "Redraw/" + subject.Name + "/" + text;
}

void RegisterRedraw(const Subject& subject, float scale, TKartBands& bands) {
    // The subject and the bands are held by reference and must outlive the run of the benchmarks;
    // in main they are locals declared before it.
    Register(RedrawName(subject, scale), [&subject, scale, &bands](auto& state) {
        QImage picture(PicSize, QImage::Format_RGB32);
        // The map point Centre falls on the middle of the picture, pixel (960, 540). At scale 0.32
        // the picture spans 1920 / 0.32 = 6000 by 3375 map units.
        const TKartProjection view{subject.Centre, scale,
                                   QPoint(PicSize.width() / 2, PicSize.height() / 2)};
        for (auto _ : state) {
            DrawKartLayers(picture,
                           {subject.Large, subject.Small, subject.Labels, subject.Utf8Labels}, view,
                           bands);
            benchmark::DoNotOptimize(picture.constBits());
        }
    });
}

Subject MakeSubject(const std::string& name, const QByteArray& file, QPoint centre) {
    Subject subject{name, {}, {}, {}, ReadKartFileInfo(file).Utf8Labels, centre};
    SortKartRecords(file, subject.Large, subject.Small, subject.Labels);
    return subject;
}

}  // namespace

int main(int argc, char** argv) {
    BenchApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    const QTemporaryDir dir;
    const QString xml = dir.filePath(QStringLiteral("city.osm"));
    const QString pbf = dir.filePath(QStringLiteral("city.osm.pbf"));
    if (!MadeUpCity().Save(xml)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(xml));
        return 1;
    }
    WritePbf(xml, pbf);
    RegisterImport("xml", xml);
    RegisterImport("pbf", pbf);

    // The timed imports discard their results, so one more is made here, outside the timing, for
    // the map to redraw and the summary to print.
    OsmImportOptions options;
    options.Input = pbf;
    const OsmImport imported = ImportOsm(options);
    // The order matters: the ratios at the end divide subjects[1], the imported map, by
    // subjects[0], the demo city.
    const Subject subjects[] = {MakeSubject("demo", DemoCity(1).Bytes(), QPoint(5000, 5000)),
                                MakeSubject("imported", imported.Map.Bytes(), QPoint(0, 0))};
    TKartBands bands;
    for (const float scale : Scales) {
        for (const Subject& subject : subjects) {
            RegisterRedraw(subject, scale, bands);
        }
    }
    // What benchmark::Initialize left: the real extracts.
    const std::string town = argc > 1 ? argv[1] : "", country = argc > 2 ? argv[2] : "";
    const std::string townMap = dir.filePath(QStringLiteral("town.rn")).toStdString();
    if (!town.empty()) {
        RegisterProcesses("town", town, townMap);
    }
    RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nimported: %s", qPrintable(imported.Summary.Text()));
    for (const char* format : {"xml", "pbf"}) {
        std::printf("import / read %s: %.2f (goal 3)\n", format,
                    reporter.Ratio(std::string("Import/") + format, std::string("Read/") + format));
    }
    std::printf("%d bands; redraw at 1920x1080, imported / demo:", bands.Count());
    for (const float scale : Scales) {
        std::printf(" %g: %.2f", scale,
                    reporter.Ratio(RedrawName(subjects[1], scale), RedrawName(subjects[0], scale)));
    }
    std::printf("\n");
    if (town.empty()) {
        std::printf("no real extract given: bench/osm-import runs this on real data\n");
        return 0;
    }
    const auto [low, high] = reporter.Spread("Process/import/town", "Process/fileinfo/town");
    std::printf("import pbf/fileinfo: %.2f (goal 2.5), %d rounds %.2f-%.2f\n",
                reporter.Ratio("Process/import/town", "Process/fileinfo/town"), Repetitions, low,
                high);
    std::vector<double> perPbf;
    // In units of 1024 * 1024 bytes like ChildRun::PeakMb, so the quotient is a plain number: 60
    // MB of growth for a 20 MB file gives 3.
    const double townMb = double(QFileInfo(QString::fromStdString(town)).size()) / (1024 * 1024);
    for (const double mb : ImportMemoryMb({KORVENET_IMPORT, town, townMap}, Repetitions)) {
        perPbf.push_back(mb / townMb);
    }
    PrintGoal("import memory/pbf", perPbf, 4);
    if (country.empty()) {
        return 0;
    }
    const std::string countryMap = dir.filePath(QStringLiteral("country.rn")).toStdString();
    std::vector<double> resident, seconds;
    // Timed by RunChild itself and not as benchmarks, with the two programs taking turns, so each
    // ratio comes from two runs next to each other.
    for (int i = 0; i < 3; ++i) {
        const ChildRun fileinfo = RunChild({"osmium", "fileinfo", "-e", country});
        const ChildRun run = RunChild({KORVENET_IMPORT, country, countryMap}, true);
        // A round counts when both programs succeeded, which keeps the two lists the same length.
        if (run.Ok && fileinfo.Ok) {
            // The whole peak, without the idle program's share taken off as it is for the town.
            resident.push_back(run.PeakMb);
            seconds.push_back(run.Seconds / fileinfo.Seconds);
        }
    }
    PrintGoal("import country resident MB", resident, 1024);
    PrintGoal("import country pbf/fileinfo", seconds, 2.5);
    // A single run for information, with no goal. It writes over the map of the rounds before.
    const ChildRun disk =
        RunChild({KORVENET_IMPORT, "--node-index", "disk", country, countryMap}, true);
    std::printf("import country --node-index disk: %.1f s, %.0f MB resident%s\n", disk.Seconds,
                disk.PeakMb, disk.Ok ? "" : " (failed)");
    return 0;
}
