// The importer against libosmium reading the same file with no handler at all, for
// OpenStreetMap XML and PBF of a made-up city of 10 × 10 km (named streets on a
// 125 m grid, two buildings a block, parks, a lake with an island, roundabouts);
// then the imported map's redraw against the demo city's at the same scales, on
// 1920 × 1080. Every figure is the median of several repetitions; the ratios are
// printed at the end.
//
//   OsmImportBench [benchmark options]

#include <benchmark/benchmark.h>

#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "BenchApplication.h"
#include "Maps.h"
#include "OsmImport.h"
#include "RatioReporter.h"
#include "import/OsmFixture.h"
#include "map/KartBands.h"
#include "map/KartFormat.h"

namespace {

constexpr int Repetitions = 5;
constexpr int Blocks = 80;  // a side
constexpr double Block = 125;
const float Scales[] = {0.02f, 0.08f, 0.32f, 1.28f};
const QSize PicSize(1920, 1080);

OsmFixture MadeUpCity() {
    OsmFixture osm(-33.9, 151.2);
    const double half = Blocks * Block / 2;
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
        const QPointF centre(-half + (r * 4 + 0.5) * Block * 1, -half);
        for (int i = 0; i < 16; ++i) {
            const double a = i * std::numbers::pi / 8;
            circle.append(centre + QPointF(20 * std::cos(a), 20 * std::sin(a)));
        }
        osm.Way(circle, {{"highway", "tertiary"}, {"junction", "roundabout"}}, true);
    }
    const int64_t shore = osm.Way(OsmFixture::Square({half + 800, 0}, 1200), {}, true);
    const int64_t island = osm.Way(OsmFixture::Square({half + 800, 0}, 300), {}, true);
    osm.Relation({{shore, "outer"}, {island, "inner"}},
                 {{"type", "multipolygon"}, {"natural", "water"}, {"name", "Lake"}});
    osm.Node({0, 0}, {{"place", "city"}, {"name", "Made-up City"}});
    return osm;
}

// The same data as PBF, written by libosmium.
void WritePbf(const QString& xml, const QString& pbf) {
    osmium::io::Reader reader{xml.toStdString()};
    osmium::io::Writer writer{pbf.toStdString(), osmium::io::overwrite::allow};
    while (osmium::memory::Buffer buffer = reader.read()) {
        writer(std::move(buffer));
    }
    writer.close();
    reader.close();
}

void Register(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Repetitions(Repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}

void RegisterImport(const std::string& format, const QString& path) {
    Register("Read/" + format, [path](auto& state) {
        for (auto _ : state) {
            osmium::io::Reader reader{path.toStdString()};
            size_t bytes = 0;
            while (osmium::memory::Buffer buffer = reader.read()) {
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

struct Subject {
    std::string Name;
    TByteBuffer Large, Small, Labels;
    bool Utf8Labels;
    QPoint Centre;
};

std::string RedrawName(const Subject& subject, float scale) {
    char text[16];
    std::snprintf(text, sizeof(text), "%g", scale);
    return "Redraw/" + subject.Name + "/" + text;
}

void RegisterRedraw(const Subject& subject, float scale, TKartBands& bands) {
    Register(RedrawName(subject, scale), [&subject, scale, &bands](auto& state) {
        QImage picture(PicSize, QImage::Format_RGB32);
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

    OsmImportOptions options;
    options.Input = pbf;
    const OsmImport imported = ImportOsm(options);
    const Subject subjects[] = {MakeSubject("demo", DemoCity(1).Bytes(), QPoint(5000, 5000)),
                                MakeSubject("imported", imported.Map.Bytes(), QPoint(0, 0))};
    TKartBands bands;
    for (const float scale : Scales) {
        for (const Subject& subject : subjects) {
            RegisterRedraw(subject, scale, bands);
        }
    }
    RatioReporter reporter;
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
    return 0;
}
