// The full redraw of a map against its limit: the same drawing calls, already
// decoded into pixel arrays and texts, replayed on the same painter; and the
// loading of a map file against a plain read of it. Prints the ratios at the end.
//
//   KartRedrawBench [benchmark options]

#include <benchmark/benchmark.h>

#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <variant>

#include "Maps.h"
#include "RatioReporter.h"
#include "app/Title.h"
#include "map/KartFormat.h"
#include "map/KartRender.h"
#include "platform/Application.h"

namespace {

const QSize PictureSize(3840, 2160);
const TKartProjection View{QPoint(5000, 5000), 0.3f, QPoint(1920, 1080)};

struct Layers {
    TByteBuffer Large, Small, Labels;
};

struct Subject {
    QString Name;
    QByteArray File;
    Layers Kart;
};

std::vector<Subject>& Subjects() {
    static std::vector<Subject> subjects;
    return subjects;
}

void Redraw(QImage& picture, const Layers& kart) {
    QPainter canvas(&picture);
    TKartRenderer renderer(canvas, View, PictureSize);
    renderer.ClearKart();
    renderer.DrawLargeLayer(kart.Large);
    renderer.DrawSmallLayer(kart.Small);
    renderer.SetFontColour(Qt::black);
    renderer.DrawLabelLayer(kart.Labels);
}

// What the renderer asked of the painter, decoded: state changes, pixel arrays, texts.
struct PenAndBrush {
    QPen Pen;
    QBrush Brush;
};
struct Shape {
    std::vector<QPoint> Points;
    bool Closed;
};
struct Text {
    QTransform Transform;
    QFont Font;
    QPen Pen;
    QPointF Position;
    QString Content;
};
using Call = std::variant<PenAndBrush, Shape, Text>;

class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & (DirtyPen | DirtyBrush)) {
            Calls.emplace_back(PenAndBrush{state.pen(), state.brush()});
        }
        if (state.state() & DirtyTransform) {
            Transform = state.transform();
        }
        if (state.state() & DirtyFont) {
            Font = state.font();
        }
        if (state.state() & DirtyPen) {
            Pen = state.pen();
        }
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
        Calls.emplace_back(Shape{{points, points + count}, mode != PolylineMode});
    }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& position, const QTextItem& item) override {
        Calls.emplace_back(Text{Transform, Font, Pen, position, item.text()});
    }

    std::vector<Call> Calls;
    QTransform Transform;
    QFont Font;
    QPen Pen;
};

class RecordingDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &Engine; }
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return PictureSize.width();
            case PdmHeight:
                return PictureSize.height();
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return 1 * QPaintDevice::devicePixelRatioFScale();
            default:
                return 1;
        }
    }
    mutable RecordingEngine Engine;
};

std::vector<Call> Record(const Layers& kart) {
    RecordingDevice device;
    {
        QPainter canvas(&device);
        TKartRenderer renderer(canvas, View, PictureSize);
        renderer.DrawLargeLayer(kart.Large);
        renderer.DrawSmallLayer(kart.Small);
        renderer.SetFontColour(Qt::black);
        renderer.DrawLabelLayer(kart.Labels);
    }
    return std::move(device.Engine.Calls);
}

void Replay(QImage& picture, const std::vector<Call>& calls) {
    QPainter canvas(&picture);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.fillRect(QRect(QPoint(0, 0), PictureSize), Qt::white);
    for (const Call& call : calls) {
        if (const auto* state = std::get_if<PenAndBrush>(&call)) {
            canvas.setPen(state->Pen);
            canvas.setBrush(state->Brush);
        } else if (const auto* shape = std::get_if<Shape>(&call)) {
            if (shape->Closed) {
                canvas.drawPolygon(shape->Points.data(), int(shape->Points.size()),
                                   Qt::OddEvenFill);
            } else {
                canvas.drawPolyline(shape->Points.data(), int(shape->Points.size()));
            }
        } else {
            const auto& text = std::get<Text>(call);
            canvas.save();
            canvas.setTransform(text.Transform);
            canvas.setFont(text.Font);
            canvas.setPen(text.Pen);
            canvas.drawText(text.Position, text.Content);
            canvas.restore();
        }
    }
}

void BM_Redraw(benchmark::State& state) {
    const Subject& subject = Subjects()[size_t(state.range(0))];
    QImage picture(PictureSize, QImage::Format_RGB32);
    for (auto _ : state) {
        Redraw(picture, subject.Kart);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetLabel(subject.Name.toStdString());
}

void BM_RedrawLimit(benchmark::State& state) {
    const Subject& subject = Subjects()[size_t(state.range(0))];
    const std::vector<Call> calls = Record(subject.Kart);
    QImage picture(PictureSize, QImage::Format_RGB32);
    for (auto _ : state) {
        Replay(picture, calls);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetLabel(subject.Name.toStdString() + ", " + std::to_string(calls.size()) + " calls");
}

QString FilePath(const Subject& subject) {
    static QTemporaryDir dir;
    return dir.filePath(subject.Name + QStringLiteral(".rn"));
}

void BM_Load(benchmark::State& state) {
    const Subject& subject = Subjects()[size_t(state.range(0))];
    for (auto _ : state) {
        QFile file(FilePath(subject));
        file.open(QIODevice::ReadOnly);
        Layers kart;
        SortKartRecords(file.readAll(), kart.Large, kart.Small, kart.Labels);
        benchmark::DoNotOptimize(kart.Large.Size());
    }
    state.SetLabel(subject.Name.toStdString());
}

void BM_LoadLimit(benchmark::State& state) {
    const Subject& subject = Subjects()[size_t(state.range(0))];
    for (auto _ : state) {
        QFile file(FilePath(subject));
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll().size());
    }
    state.SetLabel(subject.Name.toStdString());
}

BENCHMARK(BM_Redraw)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RedrawLimit)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Load)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LoadLimit)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(0.5);

Subject MakeSubject(const QString& name, const MapWriter& map) {
    Subject subject{name, map.Bytes(), {}};
    SortKartRecords(subject.File, subject.Kart.Large, subject.Kart.Small, subject.Kart.Labels);
    return subject;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TApplication application(argc, argv);
    TApplication::SetTitle(QString::fromUtf16(ApplicationTitle));
    Subjects().push_back(MakeSubject(QStringLiteral("demo"), DemoCity(1)));
    Subjects().push_back(MakeSubject(QStringLiteral("large"), SizedMap(200000, 20000, 7)));
    for (const Subject& subject : Subjects()) {
        QFile file(FilePath(subject));
        file.open(QIODevice::WriteOnly);
        file.write(subject.File);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (size_t i = 0; i < Subjects().size(); ++i) {
        const std::string arg = "/" + std::to_string(i);
        std::printf("%-6s redraw / limit: %.3f   load / read: %.3f\n",
                    qPrintable(Subjects()[i].Name),
                    reporter.Ratio("BM_Redraw" + arg, "BM_RedrawLimit" + arg),
                    reporter.Ratio("BM_Load" + arg, "BM_LoadLimit" + arg));
    }
    return 0;
}
