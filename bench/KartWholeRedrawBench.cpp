// The whole redraw as the program runs it, TKartView::RedrawKart on a 3840 × 2160
// picture until FinishRedraw has it on screen (the view's copy of what it reads, the
// map's layers in bands with their labels from the cache on its drawing thread, the
// vehicles in the bands, the route and the marker over them, the picture handed to the
// view that shows it), for the demo city at every zoom step and the large map (200 000 figures,
// 20 000 labels) at three, with 0, 30, 1 000 and 10 000 vehicles and with no route or
// a 10 000-point one; against a fill of the same picture and against the layers drawn
// on one thread with their texts drawn each time. A zoom click is timed apart: the
// first redraw at a scale by a view made anew (its band threads, font caches and
// label cache empty), 30 vehicles, for every scale of both maps; the same redraw from
// a view that has just drawn the neighbouring scale (a click in the running program);
// and zooming back and forth between two scales of the large map in one view. Then
// again on 2 and 4 cores: the process's affinity narrowed, so the view takes that many
// bands. Figures are medians of a few repetitions, ratios within the one run; the
// machine may be busy.
//
//   KartWholeRedrawBench [benchmark options]
//   KartWholeRedrawBench --memory   the peak resident size with the large map and a
//                                   day's route (86 400 points) redrawn at its scales
//   KartWholeRedrawBench --gui      only the longest block of the GUI thread while the
//                                   large map is zoomed (also part of the full run)
//
// Before the timings it counts the pixels where labels from the cache differ from
// text drawn each time, and by how much.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchApplication.h"
#include "Maps.h"
#include "RatioReporter.h"
#include "fleet/uAvtoList.h"
#include "gui/PictureView.h"
#include "gui/Screen.h"
#include "map/KartBands.h"
#include "map/KartFormat.h"
#include "map/KartView.h"
#include "platform/LocalClock.h"
#include "support/ProcessMemory.h"
#include "trace/uKlientBase.h"

namespace {

const QSize ScreenForBench(1920, 1080);  // the view's picture is twice the screen
constexpr int VehicleCounts[] = {0, 30, 1000, 10000};
constexpr int RoutePoints = 10000, DayPoints = 86400;

struct Kart {
    std::string Name;
    TByteBuffer Large, Small, Labels;
    QPoint Centre;
    std::vector<float> Scales;
    TKartLayers Layers() const { return {Large, Small, Labels}; }
};

Kart MakeKart(std::string name, const MapWriter& map, QPoint centre, std::vector<float> scales) {
    Kart kart{std::move(name), {}, {}, {}, centre, std::move(scales)};
    SortKartRecords(map.Bytes(), kart.Large, kart.Small, kart.Labels);
    return kart;
}

// The part of the map that a picture shows at a scale, in map units.
QRectF Shown(const Kart& kart, float scale, QSize picture) {
    const QSizeF extent = QSizeF(picture) / scale;
    const QRectF shown(QPointF(kart.Centre) - QPointF(extent.width() / 2, extent.height() / 2),
                       extent);
    return shown.intersected(QRectF(0, 0, 10000, 10000));
}

// A fleet of n named vehicles spread over what the picture shows.
void PlaceFleet(TAvtoList& fleet, int n, const QRectF& area) {
    QByteArray directory;
    for (int i = 0; i < n; ++i) {
        directory += "1%A" + QByteArray::number(10000 + i) + "%%\r\n";
    }
    TByteBuffer reply(directory);
    fleet.LoadDirectory(reply);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(area.left(), area.right()),
        y(area.top(), area.bottom()), course(0, 360);
    for (int i = 0; i < n; ++i) {
        TAvtoRec rec = fleet.GetAvto(i);
        rec.MapX = x(random);
        rec.MapY = y(random);
        rec.Course = int(course(random));
        rec.HasPosition = true;
        fleet.SetAvto(i, rec);
    }
}

// A drive of n points wandering over the area, each step 8 to 40 pixels long at the
// scale so that every segment gets its arrow, a second apart from midnight.
void PlaceRoute(TKlientBase& traces, const TAvtoList& reference, int n, const QRectF& area,
                float scale) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> turn(-0.6, 0.6), step(8, 40);
    const QRectF inside = area.adjusted(area.width() / 20, area.height() / 20, -area.width() / 20,
                                        -area.height() / 20);
    const TDateTime day = DateTime::Encode(QDate(2026, 3, 15), QTime(0, 0));
    const TGeoReference& geo = reference.Reference();
    traces.PointBuf = TByteBuffer();
    QPointF at = inside.center();
    double heading = 0;
    for (int i = 0; i < n; ++i) {
        const TTracePoint point{day + i / 86400.0, geo.Lat0 + at.y() * geo.LatPerUnit,
                                geo.Lon0 + at.x() * geo.LonPerUnit, 20 + i % 50};
        traces.PointBuf.Write(&point, sizeof(point));
        heading += turn(random);
        at += QPointF(std::cos(heading), std::sin(heading)) * (step(random) / scale);
        if (!inside.contains(at)) {
            heading += M_PI;
            at.setX(std::clamp(at.x(), inside.left(), inside.right()));
            at.setY(std::clamp(at.y(), inside.top(), inside.bottom()));
        }
    }
    traces.PointCount = n;
}

// The map view as the main window composes it, never shown.
struct Program {
    // The picture stays out of the box, which would own it; only the box's scroll bars
    // take part in a redraw.
    explicit Program(const QString& folder)
        : Traces(folder), View(Image, Box, Avtos, Traces, Clock) {
        View.CreateKartBitmap();
    }
    void Load(const Kart& kart) {
        View.LargeLayer = kart.Large;
        View.SmallLayer = kart.Small;
        View.LabelLayer = kart.Labels;
    }
    void Set(const Kart& kart, float scale, int vehicles, int route) {
        const QRectF area = Shown(kart, scale, View.PicSize);
        PlaceFleet(Avtos, vehicles, area);
        if (route > 0) {
            PlaceRoute(Traces, Avtos, route, area, scale);
        } else {
            Traces.PointBuf = TByteBuffer();
            Traces.PointCount = 0;
        }
        View.KartCenter = kart.Centre;
        View.KartScale = scale;
    }
    PictureView Image;
    QScrollArea Box;
    TAvtoList Avtos;
    TKlientBase Traces;
    TLocalClock Clock;
    TKartView View;
};

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

std::string Suffix(int cores) { return cores == 0 ? "" : "@" + std::to_string(cores); }

std::string WholeName(const Kart& kart, float scale, int vehicles, bool route, int cores,
                      bool names = true) {
    return "Whole/" + kart.Name + "/" + Number(scale) + "/" + std::to_string(vehicles) + "v/" +
           (route ? "route" : "none") + (names ? "" : "/unnamed") + Suffix(cores);
}
std::string OneName(const Kart& kart, float scale, int cores) {
    return "One/" + kart.Name + "/" + Number(scale) + Suffix(cores);
}
std::string FillName(int cores) { return "Fill" + Suffix(cores); }
std::string ZoomName(const Kart& kart, float scale, int cores) {
    return "Zoom/" + kart.Name + "/" + Number(scale) + Suffix(cores);
}

// Five rounds each; slow cases (a long route, the large map) run fewer iterations a round.
void Register(const std::string& name, bool slow, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Repetitions(5)
        ->MinTime(slow ? 0.02 : 0.05)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void RegisterWhole(Program& program, const Kart& kart, float scale, int vehicles, bool route,
                   int cores, bool names = true) {
    Register(WholeName(kart, scale, vehicles, route, cores, names), route || kart.Name == "large",
             [&program, &kart, scale, vehicles, route, names](benchmark::State& state) {
                 program.Load(kart);
                 program.Set(kart, scale, vehicles, route ? RoutePoints : 0);
                 program.View.AvtoLook.Names = names;
                 program.View.RedrawKart();  // the label cache as it is after the first
                 program.View.FinishRedraw();
                 for (auto _ : state) {
                     program.View.RedrawKart();
                     program.View.FinishRedraw();
                     benchmark::DoNotOptimize(program.Image.Picture().constBits());
                 }
             });
}

// The first redraw at `scale` in a view made anew; with `before`, the view draws that
// scale first (its threads then warm, its label cache holding that scale's covers).
void RegisterFirstRedraw(const std::string& name, const QString& folder, const Kart& kart,
                         float scale, std::optional<float> before) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [folder, &kart, scale, before](benchmark::State& state) {
            std::unique_ptr<Program> program;
            for (auto _ : state) {
                state.PauseTiming();
                program.reset();
                program = std::make_unique<Program>(folder);
                program->Load(kart);
                program->Set(kart, before.value_or(scale), 30, 0);
                if (before) {
                    program->View.RedrawKart();
                    program->View.FinishRedraw();
                    program->View.KartScale = scale;
                }
                state.ResumeTiming();
                program->View.RedrawKart();
                program->View.FinishRedraw();
                benchmark::DoNotOptimize(program->Image.Picture().constBits());
            }
        })
        ->Repetitions(5)
        ->Iterations(kart.Name == "large" ? 1 : 3)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Cold, as after a zoom click to a scale whose label texts nothing holds yet, whose
// threads have drawn no text.
void RegisterZoom(const QString& folder, const Kart& kart, float scale, int cores) {
    RegisterFirstRedraw(ZoomName(kart, scale, cores), folder, kart, scale, std::nullopt);
}

// One zoom click as the running program takes it: from the neighbouring scale.
std::string StepName(const Kart& kart, float scale) {
    return "Step/" + kart.Name + "/" + Number(scale);
}
void RegisterStep(const QString& folder, const Kart& kart, float scale) {
    const float before = scale == kart.Scales.front() ? scale * 2 : scale / 2;
    RegisterFirstRedraw(StepName(kart, scale), folder, kart, scale, before);
}

// Zooming back and forth between two scales in one view, once each has been drawn:
// the covers of both should be kept, so that each redraw is a warm one.
std::string BackName(const Kart& kart, float from, float to) {
    return "Back/" + kart.Name + "/" + Number(from) + "-" + Number(to);
}
void RegisterBack(Program& program, const Kart& kart, float from, float to) {
    Register(BackName(kart, from, to), true, [&program, &kart, from, to](auto& state) {
        program.Load(kart);
        for (const float scale : {from, to}) {
            program.Set(kart, scale, 30, 0);
            program.View.RedrawKart();
            program.View.FinishRedraw();
        }
        bool there = false;
        for (auto _ : state) {
            program.View.KartScale = there ? to : from;
            program.View.RedrawKart();
            program.View.FinishRedraw();
            benchmark::DoNotOptimize(program.Image.Picture().constBits());
            there = !there;
        }
    });
}

// The layers on one thread, each label's text drawn each time.
void RegisterOne(const Kart& kart, float scale, int cores) {
    Register(OneName(kart, scale, cores), kart.Name == "large", [&kart, scale](auto& state) {
        QImage picture(ScreenForBench * 2, QImage::Format_RGB32);
        const TKartProjection view{kart.Centre, scale,
                                   QPoint(picture.width() / 2, picture.height() / 2)};
        TKartBands one(1);
        for (auto _ : state) {
            DrawKartLayers(picture, kart.Layers(), view, one);
            benchmark::DoNotOptimize(picture.constBits());
        }
    });
}

void RegisterFill(int cores) {
    Register(FillName(cores), false, [](auto& state) {
        QImage picture(ScreenForBench * 2, QImage::Format_RGB32);
        for (auto _ : state) {
            picture.fill(Qt::white);
            benchmark::DoNotOptimize(picture.constBits());
        }
    });
}

// The process's threads from now on run on the first `cores` processors it may use.
bool NarrowAffinity(int cores) {
    cpu_set_t allowed, narrowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return false;
    }
    CPU_ZERO(&narrowed);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &narrowed);
            ++taken;
        }
    }
    return CPU_COUNT(&narrowed) == cores && sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
}

// Where labels from the cache differ from text drawn each time, one thread each.
void PrintLabelDifferences(const std::vector<Kart>& karts) {
    std::printf("labels from the cache against text drawn each time (3840x2160)\n");
    std::printf("%-6s %6s %10s %10s %12s\n", "map", "scale", "pixels", "of which %", "most apart");
    for (const Kart& kart : karts) {
        for (const float scale : kart.Scales) {
            QImage direct(ScreenForBench * 2, QImage::Format_RGB32),
                cached(direct.size(), direct.format());
            const TKartProjection view{kart.Centre, scale,
                                       QPoint(direct.width() / 2, direct.height() / 2)};
            TKartBands one(1);
            TKartLabelCache cache(MaxLabelCacheBytes);
            DrawKartLayers(direct, kart.Layers(), view, one);
            DrawKartLayers(cached, kart.Layers(), view, one, &cache);
            long differing = 0;
            int most = 0;
            for (int y = 0; y < direct.height(); ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(direct.constScanLine(y));
                const auto* b = reinterpret_cast<const QRgb*>(cached.constScanLine(y));
                for (int x = 0; x < direct.width(); ++x) {
                    if (a[x] != b[x]) {
                        ++differing;
                        most = std::max({most, std::abs(qRed(a[x]) - qRed(b[x])),
                                         std::abs(qGreen(a[x]) - qGreen(b[x])),
                                         std::abs(qBlue(a[x]) - qBlue(b[x]))});
                    }
                }
            }
            std::printf("%-6s %6g %10ld %10.4f %12d   (%zu covers, %.1f MB kept)\n",
                        kart.Name.c_str(), scale, differing,
                        100.0 * double(differing) / (direct.width() * direct.height()), most,
                        cache.Count(), double(cache.KeptBytes()) / (1 << 20));
        }
    }
}

struct Goals {
    double DemoWholeFill = 0, LargeWholeOne = 0, LargeWholeOne2 = 0, VehiclesMap = 0, RouteMap = 0;
    double DemoZoomFill = 0, LargeZoomOne = 0, LargeZoomOne2 = 0;
    double DemoStepFill = 0, LargeStepOne = 0;
};

void PrintTable(const RatioReporter& r, const std::vector<Kart>& karts, int cores, int bands,
                Goals& goals) {
    std::printf(
        "\n%s: %d bands; each whole redraw is TKartView::RedrawKart, as the window "
        "runs it\n",
        cores == 0 ? "all cores" : (std::to_string(cores) + " cores").c_str(), bands);
    std::printf("%-6s %6s %8s %6s %12s %12s\n", "map", "scale", "vehicles", "route", "whole/fill",
                "whole/one");
    const std::string fill = FillName(cores);
    for (const Kart& kart : karts) {
        for (const float scale : kart.Scales) {
            const std::string one = OneName(kart, scale, cores);
            const std::string zoom = ZoomName(kart, scale, cores);
            if (r.Ratio(zoom, fill) != 0) {
                std::printf("%-6s %6g %8s %6s %12.2f %12.3f   first redraw at the scale\n",
                            kart.Name.c_str(), scale, "zoom", "-", r.Ratio(zoom, fill),
                            r.Ratio(zoom, one));
                if (kart.Name == "demo" && cores == 0) {
                    goals.DemoZoomFill = std::max(goals.DemoZoomFill, r.Ratio(zoom, fill));
                } else if (kart.Name == "large" && cores == 0) {
                    goals.LargeZoomOne = std::max(goals.LargeZoomOne, r.Ratio(zoom, one));
                } else if (kart.Name == "large" && cores == 2) {
                    goals.LargeZoomOne2 = std::max(goals.LargeZoomOne2, r.Ratio(zoom, one));
                }
            }
            const std::string step = StepName(kart, scale);
            if (cores == 0 && r.Ratio(step, fill) != 0) {
                std::printf("%-6s %6g %8s %6s %12.2f %12.3f   one click from %g, warm view\n",
                            kart.Name.c_str(), scale, "step", "-", r.Ratio(step, fill),
                            r.Ratio(step, one),
                            scale == kart.Scales.front() ? scale * 2 : scale / 2);
                double& worst = kart.Name == "demo" ? goals.DemoStepFill : goals.LargeStepOne;
                worst =
                    std::max(worst, kart.Name == "demo" ? r.Ratio(step, fill) : r.Ratio(step, one));
            }
            for (const int vehicles : VehicleCounts) {
                for (const bool route : {false, true}) {
                    const std::string whole = WholeName(kart, scale, vehicles, route, cores);
                    if (r.Ratio(whole, fill) == 0) {
                        continue;  // not run on these cores
                    }
                    std::printf("%-6s %6g %8d %6s %12.2f %12.3f\n", kart.Name.c_str(), scale,
                                vehicles, route ? "10000" : "-", r.Ratio(whole, fill),
                                r.Ratio(whole, one));
                }
            }
            if (kart.Name == "large" && (scale == 0.16f || scale == 0.32f)) {
                const double ratio = r.Ratio(WholeName(kart, scale, 30, false, cores), one);
                if (cores == 0) {
                    goals.LargeWholeOne = std::max(goals.LargeWholeOne, ratio);
                } else if (cores == 2) {
                    goals.LargeWholeOne2 = std::max(goals.LargeWholeOne2, ratio);
                }
            }
            if (kart.Name == "demo" && cores == 0 &&
                r.Ratio(WholeName(kart, scale, 0, false, 0), fill) != 0) {
                goals.DemoWholeFill = std::max(goals.DemoWholeFill,
                                               r.Ratio(WholeName(kart, scale, 30, false, 0), fill));
                // What the 10 000 vehicles and the route add, over the map redrawn alone.
                const std::string map = WholeName(kart, scale, 0, false, 0);
                const double vehicles = r.Ratio(WholeName(kart, scale, 10000, false, 0), map) - 1;
                const double route = r.Ratio(WholeName(kart, scale, 0, true, 0), map) - 1;
                const double unnamed =
                    r.Ratio(WholeName(kart, scale, 10000, false, 0, false), map) - 1;
                std::printf(
                    "%-6s %6g   whole 10000 vehicles added/map %.2f (without names %.2f), whole "
                    "route added/map %.2f\n",
                    "", scale, vehicles, unnamed, route);
                if (scale == 0.16f || scale == 1.28f) {
                    goals.VehiclesMap = std::max(goals.VehiclesMap, vehicles);
                    goals.RouteMap = std::max(goals.RouteMap, route);
                }
            }
        }
    }
}

// The longest time the GUI thread is kept from its event loop while the large map is
// zoomed by clicks, from a view made anew (every label cover, face and band thread
// cold): a zoom step about the middle every 150 ms, quicker than the pictures come,
// then the wait for the last picture. After each turn of the event loop a frame of the
// window (the screen's size) is painted from what the view shows, the stand-in picture
// scaled or the new one. The clicks, the turns with the pictures' hand-over and the
// frames are each timed.
struct GuiRound {
    double LongestMs = 0;                         // of one click, one turn of the loop or one frame
    double ClickMs = 0, TurnMs = 0, FrameMs = 0;  // the longest of each
    double PictureMs = 0;                         // from the last click to its picture on screen
    int Pictures = 0;                             // shown during the zoom
};

GuiRound MeasureGuiRound(const QString& folder, const Kart& kart) {
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    Program program(folder);
    program.Load(kart);
    program.Set(kart, 0.16f, 30, 0);
    GuiRound round;
    const auto timed = [&](double& longest, const auto& step) {
        const Clock::time_point start = Clock::now();
        step();
        longest = std::max(longest, ms(Clock::now() - start));
        round.LongestMs = std::max(round.LongestMs, longest);
    };
    QObject::connect(&program.View, &TKartView::Redrawn, [&] { ++round.Pictures; });
    QImage frame(ScreenForBench, QImage::Format_RGB32);
    const QRect visible(
        program.View.PicCenter - QPoint(ScreenForBench.width() / 2, ScreenForBench.height() / 2),
        ScreenForBench);
    const auto turn = [&] {
        timed(round.TurnMs, [] { QCoreApplication::processEvents(); });
        timed(round.FrameMs, [&] { program.Image.render(&frame, QPoint(), QRegion(visible)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the loop's wait
    };
    Clock::time_point clicked;
    for (const bool in : {true, true, true, false, false, false}) {
        clicked = Clock::now();
        timed(round.ClickMs, [&] { program.View.Zoom(in); });
        while (Clock::now() - clicked < std::chrono::milliseconds(150)) {
            turn();
        }
    }
    while (program.View.Redrawing()) {
        turn();
    }
    round.PictureMs = ms(Clock::now() - clicked);
    return round;
}

double MeasureGuiBlock(const QString& folder, const Kart& kart) {
    std::vector<GuiRound> rounds;
    for (int i = 0; i < 5; ++i) {
        rounds.push_back(MeasureGuiRound(folder, kart));
    }
    std::printf("\nthe GUI thread while the large map is zoomed (6 clicks 150 ms apart, cold)\n");
    std::printf("%6s %14s %8s %8s %8s %14s %9s\n", "round", "longest block", "click", "turn",
                "frame", "last picture", "pictures");
    double longest = 0, shortest = 1e9;
    for (size_t i = 0; i < rounds.size(); ++i) {
        const GuiRound& r = rounds[i];
        std::printf("%6zu %11.1f ms %8.1f %8.1f %8.1f %11.0f ms %9d\n", i + 1, r.LongestMs,
                    r.ClickMs, r.TurnMs, r.FrameMs, r.PictureMs, r.Pictures);
        longest = std::max(longest, rounds[i].LongestMs);
        shortest = std::min(shortest, rounds[i].LongestMs);
    }
    std::printf("longest block over the rounds %.1f ms, shortest %.1f ms\n", longest, shortest);
    return longest / 16.0;
}

int MeasureMemory(const QString& folder) {
    const Kart large =
        MakeKart("large", SizedMap(200000, 20000, 7), {5000, 5000}, {0.16f, 0.32f, 1.28f});
    Program program(folder);
    program.Load(large);
    for (const float scale : large.Scales) {
        program.Set(large, scale, 30, DayPoints);
        program.View.RedrawKart();
        program.View.FinishRedraw();
        program.View.RedrawKart();
        program.View.FinishRedraw();
    }
    std::printf("peak resident size with the large map and a day's route: %lld kB\n",
                static_cast<long long>(StatusKilobytes("VmHWM:")));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    BenchApplication application(argc, argv);
    SetScreenSizeForTesting(ScreenForBench);
    const QTemporaryDir folder;
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
        return MeasureMemory(folder.path());
    }
    if (argc > 1 && std::strcmp(argv[1], "--gui") == 0) {
        const Kart large =
            MakeKart("large", SizedMap(200000, 20000, 7), {5000, 5000}, {0.16f, 0.32f, 1.28f});
        std::printf("gui blocked/frame: %.2f (goal 2)\n", MeasureGuiBlock(folder.path(), large));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    const int processors = QThread::idealThreadCount();

    const std::vector<Kart> karts{
        MakeKart("demo", DemoCity(1), {5000, 5000},
                 {0.02f, 0.04f, 0.08f, 0.16f, 0.32f, 0.64f, 1.28f, 2.56f}),
        MakeKart("large", SizedMap(200000, 20000, 7), {5000, 5000}, {0.16f, 0.32f, 1.28f})};
    PrintLabelDifferences(karts);

    RatioReporter reporter;
    Goals goals;
    std::map<int, int> bands;
    {
        Program program(folder.path());
        bands[0] = TKartBands::DefaultCount();
        RegisterFill(0);
        for (const Kart& kart : karts) {
            for (const float scale : kart.Scales) {
                RegisterOne(kart, scale, 0);
                RegisterZoom(folder.path(), kart, scale, 0);
                RegisterStep(folder.path(), kart, scale);
                for (const int vehicles : VehicleCounts) {
                    for (const bool route : {false, true}) {
                        RegisterWhole(program, kart, scale, vehicles, route, 0);
                    }
                }
                RegisterWhole(program, kart, scale, VehicleCounts[3], false, 0, false);
            }
        }
        RegisterBack(program, karts[1], 0.16f, 0.32f);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
    }
    const double guiBlocked = MeasureGuiBlock(folder.path(), karts[1]);
    // Fewer cores: the program's usual scene, 30 vehicles and no route.
    for (const int cores : {4, 2}) {
        if (!NarrowAffinity(cores)) {
            std::printf("cannot run on %d cores\n", cores);
            continue;
        }
        Program program(folder.path());  // its band threads take the narrowed affinity
        bands[cores] = TKartBands::DefaultCount();
        RegisterFill(cores);
        for (const Kart& kart : karts) {
            for (const float scale : kart.Scales) {
                RegisterOne(kart, scale, cores);
                RegisterWhole(program, kart, scale, 30, false, cores);
                if (kart.Name == "large") {
                    RegisterZoom(folder.path(), kart, scale, cores);
                }
            }
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
    }

    for (const auto& [cores, count] : bands) {
        PrintTable(reporter, karts, cores, count, goals);
    }
    std::printf("\n%d processors, %d bands on all of them\n", processors, bands[0]);
    // Against the mean of the warm redraws at the two scales, 30 vehicles each.
    const Kart& large = karts[1];
    const double back = reporter.Ratio(BackName(large, 0.16f, 0.32f), FillName(0));
    const double warm = (reporter.Ratio(WholeName(large, 0.16f, 30, false, 0), FillName(0)) +
                         reporter.Ratio(WholeName(large, 0.32f, 30, false, 0), FillName(0))) /
                        2;
    std::printf("large zoom 0.16<->0.32/warm: %.2f\n", warm != 0 ? back / warm : 0);
    std::printf("large zoom/one: %.3f (goal 0.2)\n", goals.LargeZoomOne);
    std::printf("large zoom/one 2 cores: %.3f (goal 0.4)\n", goals.LargeZoomOne2);
    std::printf("large whole/one: %.3f (goal 0.15)\n", goals.LargeWholeOne);
    std::printf("large whole/one 2 cores: %.3f (goal 0.35)\n", goals.LargeWholeOne2);
    std::printf("demo zoom/fill: %.2f (goal 4)\n", goals.DemoZoomFill);
    std::printf("demo whole/fill: %.2f (goal 3)\n", goals.DemoWholeFill);
    // The same first redraws as the zoom lines, from a view that has drawn the scale
    // next to it, as a click in the running program finds it.
    std::printf("demo zoom step/fill: %.2f\n", goals.DemoStepFill);
    std::printf("large zoom step/one: %.3f\n", goals.LargeStepOne);
    // Not KartOverlayBench's goal lines: these time the whole redraw with the overlay
    // against the whole redraw without it, on all the band threads.
    std::printf("whole 10000 vehicles added/map: %.2f\n", goals.VehiclesMap);
    std::printf("whole route added/map: %.2f\n", goals.RouteMap);
    std::printf("gui blocked/frame: %.2f (goal 2)\n", guiBlocked);
    return 0;
}
