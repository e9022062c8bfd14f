#pragma once

// What a drawing asked of its painter, recorded already decoded (pixel arrays,
// pictures, texts with their pens, brushes, fonts and transforms) and replayed on
// another painter: the cost of the drawing calls alone, the limit of the code
// that made them.

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <variant>
#include <vector>

namespace PaintRecording {

struct PenAndBrush {
    QPen Pen;
    QBrush Brush;
};
struct Shape {
    // Three points give three edges when Closed is true, and two when it is false.
    std::vector<QPoint> Points;
    bool Closed;
};
struct Ellipse {
    QRectF Box;
};
struct Bitmap {
    QRectF Target;
    // Copying a QImage shares its pixels, so an image built over a caller's buffer needs that
    // buffer alive until the last replay.
    QImage Image;
    QRectF Source;
};
struct Text {
    QTransform Transform;
    QFont Font;
    QPen Pen;
    QPointF Position;
    QString Content;
};
using Call = std::variant<PenAndBrush, Shape, Ellipse, Bitmap, Text>;

class Engine : public QPaintEngine {
public:
    // AllFeatures tells QPainter that nothing needs emulating, so it passes requests on instead of
    // breaking them down first.
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& state) override {
        // A change of either one records both, so Replay can set the pair without looking back at
        // earlier entries.
        if (state.state() & (DirtyPen | DirtyBrush)) {
            Calls.emplace_back(PenAndBrush{state.pen(), state.brush()});
        }
        // Transform and font changes make no entry of their own; the latest values wait here until
        // drawTextItem copies them.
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
        // The points belong to the caller and are copied, as the recording outlives this call.
        Calls.emplace_back(Shape{{points, points + count}, mode != PolylineMode});
    }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawEllipse(const QRectF& box) override { Calls.emplace_back(Ellipse{box}); }
    void drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags) override {
        Calls.emplace_back(Bitmap{target, image, source});
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& position, const QTextItem& item) override {
        Calls.emplace_back(Text{Transform, Font, Pen, position, item.text()});
    }

    std::vector<Call> Calls;
    QTransform Transform;
    QFont Font;
    QPen Pen;
};

// A device of the given size at 96 dots per inch that records what is drawn on it.
class Device : public QPaintDevice {
public:
    explicit Device(QSize size) : Size(size) {}
    // The method is const but hands out a writable engine, which is why Recorder is mutable.
    QPaintEngine* paintEngine() const override { return &Recorder; }
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return Size.width();
            case PdmHeight:
                return Size.height();
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                // Logical and physical resolution agree, so a 12 point font measures 12 * 96 / 72
                // = 16 pixels.
                return 96;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // Qt divides this integer by the same scale, which gives a ratio of 1.0.
                return 1 * QPaintDevice::devicePixelRatioFScale();
            default:
                return 1;
        }
    }
    // Moves the calls out, so take them once, after painting has ended.
    std::vector<Call> TakeCalls() { return std::move(Recorder.Calls); }

private:
    QSize Size;
    mutable Engine Recorder;
};

// The calls of a drawing done by `draw(QPainter&)` on a device of that size.
template <class Draw>
std::vector<Call> Record(QSize size, Draw draw) {
    Device device(size);
    {
        // The inner scope destroys the painter, ending the painting before the calls are taken.
        QPainter canvas(&device);
        draw(canvas);
    }
    return device.TakeCalls();
}

inline void Replay(QPainter& canvas, const std::vector<Call>& calls) {
    // This stays off on the caller's canvas after the replay, as do the last recorded pen and
    // brush.
    canvas.setRenderHint(QPainter::Antialiasing, false);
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
        } else if (const auto* ellipse = std::get_if<Ellipse>(&call)) {
            canvas.drawEllipse(ellipse->Box);
        } else if (const auto* picture = std::get_if<Bitmap>(&call)) {
            canvas.drawImage(picture->Target, picture->Image, picture->Source);
        } else {
            // The last branch takes whatever remains as Text; a new alternative in Call without a
            // branch above would make std::get throw.
            const auto& text = std::get<Text>(call);
            // Without save and restore, the text's pen and transform would carry over to the
            // shapes that follow.
            canvas.save();
            canvas.setTransform(text.Transform);
            canvas.setFont(text.Font);
            canvas.setPen(text.Pen);
            canvas.drawText(text.Position, text.Content);
            canvas.restore();
        }
    }
}

}  // namespace PaintRecording
