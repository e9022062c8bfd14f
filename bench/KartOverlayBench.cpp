// The overlay of a large fleet and a long route over the demo city: the full redraw,
// the overlay against its own drawing calls replayed and against the map under it;
// 100 000 and 10 000 vehicles (with and without names) against the map under them;
// a route of 10 000 points alone, sparse or a dense 1 Hz drive, and a real day of
// 86 400 fixes, against the map on one thread and drawn in bands;
// a directory of 10 000 vehicles parsed into the fleet table against splitting its
// text into fields, and listed in the panel's list against adding the same entries
// to an empty list; a directory of 100 000 loaded (parsed, listed and laid out in the
// panel, drawn once), the same again and with every vehicle moved, against splitting
// its text; the hover hit test over 10 000
// vehicles. Prints the ratios of CPU times at the end, each the median of five runs,
// the goals as `NAME: ratio (goal X)`.
//
//   KartOverlayBench [benchmark options]

#include <benchmark/benchmark.h>

#include <QFile>
#include <QListWidget>

#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "BenchApplication.h"
#include "Maps.h"
#include "PaintRecorder.h"
#include "RatioReporter.h"
#include "fleet/FleetPanel.h"
#include "fleet/uAvtoList.h"
#include "map/KartBands.h"
#include "map/KartOverlay.h"
#include "map/KartRender.h"
#include "platform/Cp1251.h"
#include "platform/LocalClock.h"
#include "platform/TextLines.h"
#include "trace/uKlientBase.h"

namespace {

const QSize PictureSize(3840, 2160);
const QPoint CityCentre(4800, 5000);
constexpr float Scales[] = {0.16f, 1.28f};  // the start-up view; the first with labels
constexpr int RoutePoints = 10000, DayPoints = 86400;
constexpr int DirectoryLines = 10000;
constexpr int HoursOffset = 3;

TKartProjection View(int scale) {
    return {CityCentre, Scales[scale], QPoint(PictureSize.width() / 2, PictureSize.height() / 2)};
}

struct Layers {
    TByteBuffer Large, Small, Labels;
};

const Layers& City() {
    static const Layers city = [] {
        Layers layers;
        SortKartRecords(DemoCity(1).Bytes(), layers.Large, layers.Small, layers.Labels);
        return layers;
    }();
    return city;
}

// The part of the city the picture shows at a scale, in map units.
QRectF Shown(int scale) {
    const QSizeF extent = QSizeF(PictureSize) / Scales[scale];
    QRectF shown(QPointF(CityCentre) - QPointF(extent.width() / 2, extent.height() / 2), extent);
    return shown.intersected(QRectF(0, 0, 10000, 10000));
}

// A fleet of n vehicles spread over what the picture shows.
void PlaceFleet(TAvtoList& fleet, int n, int scale) {
    QByteArray directory;
    for (int i = 0; i < n; ++i) {
        directory += "1%" + QByteArray::number(i) + "%%\r\n";
    }
    TByteBuffer reply(directory);
    fleet.LoadDirectory(reply);
    std::mt19937 random(7);
    const QRectF area = Shown(scale);
    std::uniform_real_distribution<double> x(area.left(), area.right()),
        y(area.top(), area.bottom());
    for (int i = 0; i < n; ++i) {
        TAvtoRec rec = fleet.GetAvto(i);
        rec.MapX = x(random);
        rec.MapY = y(random);
        rec.HasPosition = true;
        fleet.SetAvto(i, rec);
    }
}

enum class Drive { Sparse, Dense };

// A drive of RoutePoints points wandering over what the picture shows. Sparse: each
// step 8 to 40 pixels long so that every segment gets its arrow, a day in all. Dense:
// a fix every second at 30 to 60 km/h (about 2 map units a step), under three hours.
TByteBuffer Route(int scale, const TAvtoList& reference, Drive drive = Drive::Sparse) {
    std::mt19937 random(11);
    const bool dense = drive == Drive::Dense;
    std::uniform_real_distribution<double> turn(dense ? -0.05 : -0.6, dense ? 0.05 : 0.6),
        step(dense ? 8.3 * Scales[scale] : 8, dense ? 16.7 * Scales[scale] : 40);
    const QRectF area = Shown(scale).adjusted(100, 100, -100, -100);
    const TDateTime day = DateTime::Encode(QDate(2026, 3, 15), QTime(0, 0));
    TByteBuffer buffer;
    QPointF at = area.center();
    double heading = 0;
    for (int i = 0; i < RoutePoints; ++i) {
        const TTracePoint point{
            day + i * (dense ? 1.0 / 86400 : 1.0 / RoutePoints),
            reference.Reference().Lat0 + at.y() * reference.Reference().LatPerUnit,
            reference.Reference().Lon0 + at.x() * reference.Reference().LonPerUnit, 20 + i % 50};
        buffer.Write(&point, sizeof(point));
        heading += turn(random);
        const double length = step(random) / Scales[scale];
        at += QPointF(std::cos(heading), std::sin(heading)) * length;
        if (!area.contains(at)) {
            heading += M_PI;
            at.setX(std::clamp(at.x(), area.left(), area.right()));
            at.setY(std::clamp(at.y(), area.top(), area.bottom()));
        }
    }
    return buffer;
}

// A day's route of 86 400 fixes, one a second, from a real recording (gpsd's test log
// of a boat, 146 fixes a second apart) driven forwards and back again, lap after lap,
// its start at the picture's centre.
TByteBuffer DayRoute(const TAvtoList& reference) {
    QFile file(QStringLiteral(KORVENET_GPSD_DATA "/bundg_zeus_9-rmc.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("no recording: " + file.fileName().toStdString());
    }
    struct Fix {
        double Lat, Lon;
        int Speed;
    };
    std::vector<Fix> fixes;
    const auto degrees = [](const QByteArray& field, int width) {
        return field.left(width).toDouble() + field.mid(width).toDouble() / 60;
    };
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (line.startsWith("$GPRMC") && fields.size() > 7 && fields[2] == "A") {
            fixes.push_back({degrees(fields[3], 2), degrees(fields[5], 3),
                             int(std::lround(fields[7].toDouble() * 1.852))});
        }
    }
    const TGeoReference& geo = reference.Reference();
    const double lat0 = geo.Lat0 + CityCentre.y() * geo.LatPerUnit - fixes[0].Lat;
    const double lon0 = geo.Lon0 + CityCentre.x() * geo.LonPerUnit - fixes[0].Lon;
    const TDateTime day = DateTime::Encode(QDate(2026, 3, 15), QTime(0, 0));
    TByteBuffer buffer;
    const size_t lap = fixes.size();
    for (int i = 0; i < DayPoints; ++i) {
        const size_t step = size_t(i) % (2 * lap - 2);
        const Fix& fix = fixes[step < lap ? step : 2 * lap - 2 - step];
        const TTracePoint point{day + i / 86400.0, lat0 + fix.Lat, lon0 + fix.Lon, fix.Speed};
        buffer.Write(&point, sizeof(point));
    }
    return buffer;
}

struct Scene {
    Scene(int vehicles, int scale, Drive drive) {
        PlaceFleet(Fleet, vehicles, scale);
        Route = ::Route(scale, Fleet, drive);
    }
    TAvtoList Fleet;
    TByteBuffer Route;
};

Scene& TheScene(int vehicles, int scale, Drive drive = Drive::Sparse) {
    static std::map<std::tuple<int, int, Drive>, Scene> scenes;
    return scenes.try_emplace({vehicles, scale, drive}, vehicles, scale, drive).first->second;
}

void DrawMap(QPainter& canvas, int scale) {
    TKartRenderer renderer(canvas, View(scale), PictureSize);
    renderer.ClearKart();
    renderer.DrawLargeLayer(City().Large);
    renderer.DrawSmallLayer(City().Small);
    renderer.SetFontColour(Qt::black);
    renderer.DrawLabelLayer(City().Labels);
}

// Steps 6 to 8 of the redraw with the window's own calls (the vehicles placed, then
// drawn, the route and the marker over them), on one painter: the window draws the
// vehicles in bands, which KartWholeRedrawBench measures.
void DrawOverlay(QPainter& canvas, int scale, Scene& scene) {
    DrawPlacedAvtos(canvas, PlaceAvtos(scene.Fleet, View(scale)));
    TKartOverlay overlay(canvas, View(scale));
    scene.Route.SetPosition(0);
    overlay.DrawTrace(scene.Route, RoutePoints, scene.Fleet, HoursOffset);
    overlay.DrawMarker({5000, 5000});
}

QImage& Picture() {
    static QImage picture(PictureSize, QImage::Format_RGB32);
    return picture;
}

std::string SceneName(int vehicles, int scale) {
    return std::to_string(vehicles) + " vehicles, route of " + std::to_string(RoutePoints) +
           " at " + std::to_string(Scales[scale]).substr(0, 4);
}

void BM_Map(benchmark::State& state) {
    const int scale = int(state.range(0));
    for (auto _ : state) {
        QPainter canvas(&Picture());
        DrawMap(canvas, scale);
        benchmark::DoNotOptimize(Picture().constBits());
    }
}

// The band threads of the map, made in main: they end before the application does.
TKartBands* Bands = nullptr;

// The map as the program draws it, in bands on the machine's cores: wall-clock time.
void BM_BandedMap(benchmark::State& state) {
    const int scale = int(state.range(0));
    const TKartLayers layers{City().Large, City().Small, City().Labels};
    for (auto _ : state) {
        DrawKartLayers(Picture(), layers, View(scale), *Bands);
        benchmark::DoNotOptimize(Picture().constBits());
    }
    state.SetLabel(std::to_string(Bands->Count()) + " bands");
}

// The route alone, as step 7 of the redraw draws it: arguments (scale, dense, cold).
// Cold, the arrows' stamps and the labels' covers kept from the redraw before are
// forgotten first.
void BM_Route(benchmark::State& state) {
    const int scale = int(state.range(0));
    const Drive drive = state.range(1) ? Drive::Dense : Drive::Sparse;
    Scene& scene = TheScene(0, scale, drive);
    const auto draw = [&](QPainter& canvas) {
        TKartOverlay overlay(canvas, View(scale));
        scene.Route.SetPosition(0);
        overlay.DrawTrace(scene.Route, RoutePoints, scene.Fleet, HoursOffset);
    };
    const bool cold = state.range(2) != 0;  // as the first redraw at a new scale
    for (auto _ : state) {
        if (cold) {
            TKartOverlay::ForgetRouteStamps();
        }
        QPainter canvas(&Picture());
        draw(canvas);
        benchmark::DoNotOptimize(Picture().constBits());
    }
    const auto calls = PaintRecording::Record(PictureSize, draw);
    const auto count = [&calls]<class Call>(Call) {
        return std::to_string(std::count_if(calls.begin(), calls.end(), [](const auto& call) {
            return std::holds_alternative<Call>(call);
        }));
    };
    state.SetLabel(std::string(drive == Drive::Dense ? "dense" : "sparse") + " route of " +
                   std::to_string(RoutePoints) + " at " +
                   std::to_string(Scales[scale]).substr(0, 4) + (cold ? ", cold: " : ": ") +
                   count(PaintRecording::Shape{}) + " arrows, " + count(PaintRecording::Text{}) +
                   " labels");
}

// The real day at 1.28 with its labels, as step 7 of the redraw draws it.
void BM_DayRoute(benchmark::State& state) {
    static const TAvtoList reference;
    static TByteBuffer day = DayRoute(reference);
    const auto draw = [&](QPainter& canvas) {
        TKartOverlay overlay(canvas, View(1));
        day.SetPosition(0);
        overlay.DrawTrace(day, DayPoints, reference, HoursOffset);
    };
    for (auto _ : state) {
        QPainter canvas(&Picture());
        draw(canvas);
        benchmark::DoNotOptimize(Picture().constBits());
    }
    const auto calls = PaintRecording::Record(PictureSize, draw);
    state.SetLabel(
        "a day of 86400 at 1.28: " +
        std::to_string(std::count_if(
            calls.begin(), calls.end(),
            [](const auto& call) { return std::holds_alternative<PaintRecording::Text>(call); })) +
        " labels");
}

void DrawRedraw(QPainter& canvas, int scale, Scene& scene) {
    DrawMap(canvas, scale);
    DrawOverlay(canvas, scale, scene);
}

void DrawAvtos(QPainter& canvas, int scale, Scene& scene) {
    DrawPlacedAvtos(canvas, PlaceAvtos(scene.Fleet, View(scale)));
}

void DrawAvtosWithoutNames(QPainter& canvas, int scale, Scene& scene) {
    DrawPlacedAvtos(canvas, PlaceAvtos(scene.Fleet, View(scale), {.Names = false}));
}

// The map and the fleet over it, as a redraw without a route draws them.
void DrawMapAndAvtos(QPainter& canvas, int scale, Scene& scene) {
    DrawMap(canvas, scale);
    DrawAvtos(canvas, scale, scene);
}

using SceneDrawing = void (*)(QPainter&, int scale, Scene&);

// A drawing of the scene given by the arguments (vehicles, scale)…
void BM_Drawn(benchmark::State& state, SceneDrawing draw) {
    const int vehicles = int(state.range(0)), scale = int(state.range(1));
    Scene& scene = TheScene(vehicles, scale);
    for (auto _ : state) {
        QPainter canvas(&Picture());
        draw(canvas, scale, scene);
        benchmark::DoNotOptimize(Picture().constBits());
    }
    state.SetLabel(SceneName(vehicles, scale));
}

// …and its limit: the same drawing calls recorded once and replayed.
void BM_Replayed(benchmark::State& state, SceneDrawing draw) {
    const int vehicles = int(state.range(0)), scale = int(state.range(1));
    Scene& scene = TheScene(vehicles, scale);
    const auto calls =
        PaintRecording::Record(PictureSize, [&](QPainter& canvas) { draw(canvas, scale, scene); });
    for (auto _ : state) {
        QPainter canvas(&Picture());
        PaintRecording::Replay(canvas, calls);
        benchmark::DoNotOptimize(Picture().constBits());
    }
    state.SetLabel(std::to_string(calls.size()) + " calls");
}

// A directory reply of n vehicles as the server sends it, in Windows-1251, each at
// a place on the picture at the start-up scale; another seed, other places.
QByteArray DirectoryOf(int n, unsigned seed) {
    const TGeoReference geo = TAvtoList().Reference();
    std::mt19937 random(seed);
    const QRectF area = Shown(0);
    std::uniform_real_distribution<double> x(area.left(), area.right()),
        y(area.top(), area.bottom());
    // Degrees as NMEA writes them: degrees and minutes to four decimals.
    const auto nmea = [](double degrees, int width) {
        const int whole = int(degrees);
        const double minutes = (degrees - whole) * 60;
        char text[32];
        std::snprintf(text, sizeof text, "%0*d%07.4f", width, whole, minutes);
        return std::string(text);
    };
    QByteArray text;
    for (int i = 0; i < n; ++i) {
        const double lat = geo.Lat0 + y(random) * geo.LatPerUnit;
        const double lon = geo.Lon0 + x(random) * geo.LonPerUnit;
        char line[200];
        const int length = std::snprintf(
            line, sizeof line,
            "1%%A%05d%%%s %d%%$GPRMC,%02d%02d%02d,A,%s,N,%s,E,%d.%d,%d,150326,,*4B\r\n", i,
            i % 2 ? "ГАЗель" : "Нива", i, i % 24, i % 60, i / 60 % 60, nmea(lat, 2).c_str(),
            nmea(lon, 3).c_str(), i % 40, i % 10, i % 360);
        text += Cp1251::Encode(QString::fromUtf8(line, length));
    }
    return text;
}

const QByteArray& Directory(int n = DirectoryLines, unsigned seed = 13) {
    static std::map<std::pair<int, unsigned>, QByteArray> texts;
    auto found = texts.find({n, seed});
    if (found == texts.end()) {
        found = texts.emplace(std::pair(n, seed), DirectoryOf(n, seed)).first;
    }
    return found->second;
}

void BM_LoadDirectory(benchmark::State& state) {
    const QByteArray& text = Directory(int(state.range(0)));
    TAvtoList fleet;
    for (auto _ : state) {
        TByteBuffer reply(text);
        fleet.LoadDirectory(reply);
        benchmark::DoNotOptimize(fleet.Count);
    }
}

// The least a parser must do: find the lines, the fields of each and the fields of
// its position sentence.
void BM_SplitDirectory(benchmark::State& state) {
    const QByteArray& text = Directory(int(state.range(0)));
    std::vector<QByteArrayView> fields;
    for (auto _ : state) {
        TTextLines lines;
        lines.Assign(text);
        fields.clear();
        const auto split = [&fields](QByteArrayView text, char separator) {
            qsizetype start = 0;
            for (qsizetype i = 0; i <= text.size(); ++i) {
                if (i == text.size() || text[i] == separator) {
                    fields.push_back(text.sliced(start, i - start));
                    start = i + 1;
                }
            }
        };
        for (qsizetype i = 0; i < lines.Count(); ++i) {
            const size_t first = fields.size();
            split(lines.Line(i), '%');
            split(fields[first + 3], ',');
        }
        benchmark::DoNotOptimize(fields.data());
    }
}

QStringList DirectoryNames() {
    TAvtoList fleet;
    TByteBuffer reply(Directory());
    fleet.LoadDirectory(reply);
    return fleet.Names;
}

// The list refilled after a directory, as the reply dispatcher does, with the
// previous directory's entries in it and one of them selected.
void BM_ListDirectory(benchmark::State& state) {
    const QStringList names = DirectoryNames();
    QListWidget list;
    list.addItems(names);
    for (auto _ : state) {
        list.setCurrentRow(DirectoryLines / 2);
        list.clear();
        list.addItems(names);
        benchmark::DoNotOptimize(list.count());
    }
}

// A directory loaded as the program loads it: the reply parsed into the fleet table
// (which knew the previous one), the panel's list filled and laid out, the fleet
// drawn once with its names over the map at the start-up scale. The second argument
// 1: each reply has every vehicle elsewhere than the one before (two directories in
// turn); 0: the same reply again.
void BM_DirectoryLoaded(benchmark::State& state) {
    const int n = int(state.range(0));
    const QByteArray* texts[] = {&Directory(n), &Directory(n, state.range(1) != 0 ? 14 : 13)};
    size_t loads = 0;
    QWidget area;
    area.resize(1280, 800);
    TAvtoList fleet;
    TLocalClock clock;
    TFleetPanel panel(&area, fleet, clock);
    area.show();
    const auto load = [&] {
        TByteBuffer reply(*texts[loads++ % 2]);
        fleet.LoadDirectory(reply);
        panel.ShowDirectory(true);
        QCoreApplication::processEvents();  // the list lays its entries out
        QPainter canvas(&Picture());
        DrawPlacedAvtos(canvas, PlaceAvtos(fleet, View(0)));
    };
    load();
    panel.SelectAvto(n / 2);
    for (auto _ : state) {
        load();
        benchmark::DoNotOptimize(Picture().constBits());
    }
}

void BM_AddToEmptyList(benchmark::State& state) {
    const QStringList names = DirectoryNames();
    for (auto _ : state) {
        QListWidget list;
        list.addItems(names);
        benchmark::DoNotOptimize(list.count());
    }
}

// One mouse move's hit test over a drawn fleet, on the picture's busiest spot.
void BM_AvtosAt(benchmark::State& state) {
    Scene& scene = TheScene(int(state.range(0)), 0);
    const std::vector<TPlacedAvto> placed = PlaceAvtos(scene.Fleet, View(0));
    const QPoint first = placed.at(0).At;
    size_t hits = 0;
    for (auto _ : state) {
        hits = AvtosAt(placed, first.x(), first.y()).size();
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(std::to_string(hits) + " vehicles under the pointer");
}

void Scenes(benchmark::internal::Benchmark* b) {
    for (int scale : {0, 1}) {
        for (int vehicles : {1000, 10000}) {
            b->Args({vehicles, scale});
        }
    }
}

// Each figure the median of five runs: the machine may be busy with other work.
void Measured(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(BM_Drawn, Redraw, DrawRedraw)->Apply(Scenes)->Apply(Measured);
BENCHMARK(BM_Map)->DenseRange(0, 1)->Apply(Measured);
BENCHMARK(BM_BandedMap)->DenseRange(0, 1)->Apply(Measured)->UseRealTime();
BENCHMARK(BM_Route)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})->Apply(Measured);
BENCHMARK(BM_DayRoute)->Apply(Measured);
BENCHMARK_CAPTURE(BM_Drawn, Overlay, DrawOverlay)->Apply(Scenes)->Apply(Measured);
BENCHMARK_CAPTURE(BM_Replayed, Overlay, DrawOverlay)->Apply(Scenes)->Apply(Measured);
BENCHMARK_CAPTURE(BM_Drawn, Avtos, DrawAvtos)->Args({10000, 0})->Apply(Measured);
BENCHMARK_CAPTURE(BM_Drawn, AvtosWithoutNames, DrawAvtosWithoutNames)
    ->Args({10000, 0})
    ->Apply(Measured);
BENCHMARK_CAPTURE(BM_Drawn, MapAndAvtos, DrawMapAndAvtos)->Args({100000, 0})->Apply(Measured);
BENCHMARK_CAPTURE(BM_Replayed, Avtos, DrawAvtos)->Args({10000, 0})->Apply(Measured);
BENCHMARK(BM_LoadDirectory)->Arg(DirectoryLines)->Arg(100000)->Apply(Measured);
BENCHMARK(BM_SplitDirectory)->Arg(DirectoryLines)->Arg(100000)->Apply(Measured);
BENCHMARK(BM_DirectoryLoaded)->Args({100000, 0})->Args({100000, 1})->Apply(Measured);
BENCHMARK(BM_ListDirectory)->Apply(Measured);
BENCHMARK(BM_AddToEmptyList)->Apply(Measured);
BENCHMARK(BM_AvtosAt)->Arg(10000)->Apply(Measured)->Unit(benchmark::kMicrosecond);

std::string Args(int vehicles, int scale) {
    return "/" + std::to_string(vehicles) + "/" + std::to_string(scale);
}

}  // namespace

int main(int argc, char** argv) {
    BenchApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    TKartBands bands;
    Bands = &bands;
    // Every measured drawing and parse runs on this one thread.
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nThe overlay is drawn with the window's calls (PlaceAvtos, DrawPlacedAvtos, "
        "DrawTrace, DrawMarker) on one painter; the window's banded redraw is in "
        "KartWholeRedrawBench.\n");
    std::printf("\n%-40s %10s %10s %10s\n", "scene", "overlay /", "overlay /", "redraw /");
    std::printf("%-40s %10s %10s %10s\n", "", "replay", "map", "map");
    for (int scale : {0, 1}) {
        for (int vehicles : {1000, 10000}) {
            const std::string args = Args(vehicles, scale);
            const std::string map = "BM_Map/" + std::to_string(scale);
            std::printf("%-40s %10.3f %10.3f %10.3f\n", SceneName(vehicles, scale).c_str(),
                        reporter.Ratio("BM_Drawn/Overlay" + args, "BM_Replayed/Overlay" + args),
                        reporter.Ratio("BM_Drawn/Overlay" + args, map),
                        reporter.Ratio("BM_Drawn/Redraw" + args, map));
        }
    }
    std::printf("day route/map: %.3f (goal 2)\n", reporter.Ratio("BM_DayRoute", "BM_Map/1"));
    std::printf("route/map: %.3f (goal 2)\n", reporter.Ratio("BM_Route/1/0/0", "BM_Map/1"));
    for (int scale : {0, 1}) {
        for (int dense : {0, 1}) {
            for (int cold : {0, 1}) {
                const std::string args = "/" + std::to_string(scale) + "/" + std::to_string(dense) +
                                         "/" + std::to_string(cold);
                std::printf(
                    "%s route of 10000%s / map at %.2f: %.3f; / banded map: %.3f\n",
                    dense ? "dense " : "sparse", cold ? ", cold" : "      ", Scales[scale],
                    reporter.Ratio("BM_Route" + args, "BM_Map/" + std::to_string(scale)),
                    reporter.Ratio("BM_Route" + args, "BM_BandedMap/" + std::to_string(scale)));
            }
        }
    }
    std::printf(
        "10000 vehicles / their calls replayed: %.3f\n",
        reporter.Ratio("BM_Drawn/Avtos" + Args(10000, 0), "BM_Replayed/Avtos" + Args(10000, 0)));
    std::printf("vehicles 100k/map: %.3f (goal 5)\n",
                reporter.Ratio("BM_Drawn/MapAndAvtos" + Args(100000, 0), "BM_Map/0"));
    std::printf("vehicles names/map: %.3f (goal 1.5)\n",
                reporter.Ratio("BM_Drawn/Avtos" + Args(10000, 0), "BM_Map/0"));
    std::printf("vehicles/map: %.3f (goal 1)\n",
                reporter.Ratio("BM_Drawn/AvtosWithoutNames" + Args(10000, 0), "BM_Map/0"));
    std::printf("directory parse / split:                %.3f (goal 3)\n",
                reporter.Ratio("BM_LoadDirectory/10000", "BM_SplitDirectory/10000"));
    std::printf("directory 100k/read: %.3f (goal 3)\n",
                reporter.Ratio("BM_DirectoryLoaded/100000/0", "BM_SplitDirectory/100000"));
    std::printf("directory 100k, every vehicle moved / read: %.3f\n",
                reporter.Ratio("BM_DirectoryLoaded/100000/1", "BM_SplitDirectory/100000"));
    std::printf("directory listed / added to empty list: %.3f (goal 1.5)\n",
                reporter.Ratio("BM_ListDirectory", "BM_AddToEmptyList"));
    return 0;
}
