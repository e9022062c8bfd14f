#pragma once

#include <QImage>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fleet/uAvtoList.h"
#include "map/KartBands.h"
#include "map/KartOverlay.h"
#include "map/KartProjection.h"
#include "map/KartRender.h"
#include "platform/ByteBuffer.h"

// Everything one full redraw reads, copied on the GUI thread when it is asked for: the
// layers and the route share their bytes with the view's, the fleet table is the
// table's state at that moment. The worker never touches what the GUI thread changes.
struct TKartRedrawJob {
    uint64_t Serial = 0;
    TByteBuffer Large, Small, Labels;
    bool Utf8Labels = false, FigureLooks = false;
    TKartProjection View;
    QSize PicSize;
    TAvtoList Avtos;
    TAvtoLook Look;
    TByteBuffer Route;
    int32_t RoutePoints = 0;
    int HoursOffset = 0;
    TMarkPoint Mark;
};

// A finished picture with the view it was drawn at and where it drew the vehicles; or
// the error that stopped its drawing, for the GUI thread to raise.
struct TKartPicture {
    uint64_t Serial = 0;
    QImage Picture;
    TKartProjection View;
    std::vector<TPlacedAvto> Drawn;
    std::exception_ptr Error;
};

// The thread that draws the view's pictures, one job at a time: the map's layers in
// the bands of its own band threads with its own label cache, the vehicles, the
// route and the marker. A job handed in while another waits replaces it; the one
// being drawn then stops at its next step and its picture is never given out.
class TKartRedrawWorker {
public:
    // `finished` is told on the worker's thread that a picture waits in TakePicture.
    explicit TKartRedrawWorker(std::function<void()> finished);
    ~TKartRedrawWorker();
    TKartRedrawWorker(const TKartRedrawWorker&) = delete;
    TKartRedrawWorker& operator=(const TKartRedrawWorker&) = delete;

    void Submit(std::unique_ptr<TKartRedrawJob> job);
    // Pictures made ahead, for the drawing to take as its own where it has none of
    // their size yet: a picture made and first written while the user waits for it
    // costs more than drawing the map on it. One still shown is drawn on only once
    // the screen has let it go.
    void Lend(std::vector<QImage> pictures);
    // Returns once no job waits or is being drawn.
    void Wait();
    // The newest finished picture not yet taken, if it is of the last job handed in.
    std::optional<TKartPicture> TakePicture();

private:
    void Work();
    std::optional<TKartPicture> Draw(const TKartRedrawJob& job);
    bool Superseded(uint64_t serial) const { return Latest.load() != serial; }
    QImage& FreeCanvas(QSize size);

    std::function<void()> Finished;
    TKartBands Bands;
    TKartLabelCache LabelCache{MaxLabelCacheBytes};
    // Pictures to draw on: one of them may be on screen while the next is drawn.
    QImage Canvases[2];

    std::mutex Lock;
    std::condition_variable Changed;
    std::unique_ptr<TKartRedrawJob> Pending;
    std::vector<QImage> Lent;
    std::optional<TKartPicture> Done;
    bool Drawing = false, Stopping = false;
    std::atomic<uint64_t> Latest{0};
    std::thread Thread;  // last: starts once the rest is made
};
