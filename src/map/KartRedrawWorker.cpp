#include "map/KartRedrawWorker.h"

#include <QPainter>

#include <new>

namespace {
// A picture the size of the window could not be made. The application shows the text.
class TPictureTooLarge : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "Недостаточно памяти для картинки карты."; }
};
}  // namespace

TKartRedrawWorker::TKartRedrawWorker(std::function<void()> finished)
    : Finished(std::move(finished)), Thread([this] { Work(); }) {}

TKartRedrawWorker::~TKartRedrawWorker() {
    {
        const std::lock_guard<std::mutex> hold(Lock);
        Stopping = true;
        Latest = 0;  // what is being drawn is given up
    }
    Changed.notify_all();
    Thread.join();
}

void TKartRedrawWorker::Submit(std::unique_ptr<TKartRedrawJob> job) {
    {
        const std::lock_guard<std::mutex> hold(Lock);
        Latest = job->Serial;
        Pending = std::move(job);
        Done.reset();
    }
    Changed.notify_all();
}

void TKartRedrawWorker::Lend(std::vector<QImage> pictures) {
    const std::lock_guard<std::mutex> hold(Lock);
    for (QImage& picture : pictures) {
        Lent.push_back(std::move(picture));
    }
}

void TKartRedrawWorker::Wait() {
    std::unique_lock<std::mutex> hold(Lock);
    Changed.wait(hold, [this] { return !Pending && !Drawing; });
}

std::optional<TKartPicture> TKartRedrawWorker::TakePicture() {
    const std::lock_guard<std::mutex> hold(Lock);
    std::optional<TKartPicture> done = std::exchange(Done, std::nullopt);
    if (done && Superseded(done->Serial)) {
        return std::nullopt;
    }
    return done;
}

void TKartRedrawWorker::Work() {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        Changed.wait(hold, [this] { return Stopping || Pending; });
        if (Stopping) {
            return;
        }
        const std::unique_ptr<TKartRedrawJob> job = std::move(Pending);
        Drawing = true;
        hold.unlock();
        std::optional<TKartPicture> picture;
        try {
            picture = Draw(*job);
        } catch (...) {
            picture = TKartPicture{job->Serial, QImage(), job->View, {}, std::current_exception()};
        }
        hold.lock();
        Drawing = false;
        const bool shown = picture && !Superseded(job->Serial);
        if (shown) {
            Done = std::move(picture);
        }
        Changed.notify_all();
        if (shown) {
            hold.unlock();
            Finished();
            hold.lock();
        }
    }
}

// A canvas that the GUI thread no longer shows, or a new one where both are shown.
QImage& TKartRedrawWorker::FreeCanvas(QSize size) {
    {
        const std::lock_guard<std::mutex> hold(Lock);
        for (QImage& lent : Lent) {
            for (QImage& canvas : Canvases) {
                if (canvas.size() != lent.size() && lent.size() == size) {
                    canvas = std::move(lent);
                    break;
                }
            }
        }
        Lent.clear();
    }
    for (QImage& canvas : Canvases) {
        if (canvas.size() == size && canvas.isDetached()) {
            return canvas;
        }
    }
    const bool firstShown = Canvases[0].size() == size && !Canvases[0].isDetached();
    QImage& spare = firstShown ? Canvases[1] : Canvases[0];
    spare = QImage(size, QImage::Format_RGB32);
    if (spare.isNull()) {
        throw TPictureTooLarge();  // the last picture stays on screen
    }
    return spare;
}

namespace {
// The vehicles that pay for waking a band thread to draw them.
constexpr size_t AvtosPerBand = 256;
}  // namespace

std::optional<TKartPicture> TKartRedrawWorker::Draw(const TKartRedrawJob& job) {
    QImage& canvas = FreeCanvas(job.PicSize);
    // The label cache keeps what this scale and its neighbours take: room for all that
    // this picture needs while it is drawn, then the least recently used let go.
    // A drawing overtaken by a newer request stops between its layers, and the cache
    // keeps its room until a picture is finished.
    LabelCache.SetMaxBytes(LabelCacheCapBytes);
    const size_t covers = DrawKartLayers(
        canvas, {job.Large, job.Small, job.Labels, job.Utf8Labels, job.FigureLooks}, job.View,
        Bands, &LabelCache, [this, &job] { return Superseded(job.Serial); });
    if (Superseded(job.Serial)) {
        return std::nullopt;
    }
    LabelCache.SetMaxBytes(LabelCacheBound(covers));
    TKartPicture picture{job.Serial, QImage(), job.View, PlaceAvtos(job.Avtos, job.View, job.Look),
                         nullptr};
    // The vehicles are copied rather than blended, each band of the picture on a
    // thread of its own: a fleet may cover the picture many times over. A few are
    // drawn sooner on this thread than the band threads wake.
    DrawOverBands(
        canvas, Bands, [&picture](QPainter& band) { DrawPlacedAvtos(band, picture.Drawn); },
        int(picture.Drawn.size() / AvtosPerBand));
    if (Superseded(job.Serial)) {
        return std::nullopt;
    }
    {
        QPainter over(&canvas);
        TKartOverlay overlay(over, job.View);
        TByteBuffer route = job.Route;  // shares the points; only its position is its own
        route.SetPosition(0);
        if (route.Size() > 0) {
            overlay.DrawTrace(route, job.RoutePoints, job.Avtos, job.HoursOffset);
        }
        overlay.DrawMarker(job.Mark);
    }
    picture.Picture = canvas;
    return picture;
}
