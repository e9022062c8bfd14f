#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "map/KartProjection.h"
#include "map/KartRender.h"
#include "platform/ByteBuffer.h"

// Persistent threads that draw the horizontal bands of one picture at once. They
// live as long as their owner: each keeps its own font caches warm from one redraw
// to the next, and text shaped on one thread is never drawn on another.
class TKartBands {
public:
    // One band per core the machine offers, up to MaxKartBands; one band is the
    // plain drawing on the calling thread, with no worker at all.
    static constexpr int MaxKartBands = 8;
    static int DefaultCount();

    explicit TKartBands(int count = DefaultCount());
    ~TKartBands();
    TKartBands(const TKartBands&) = delete;
    TKartBands& operator=(const TKartBands&) = delete;

    int Count() const { return BandCount; }

    // Calls draw(band) once for every band, on this thread and the workers at once;
    // returns when all have returned, rethrowing a band's error.
    void Run(const std::function<void(int)>& draw);

private:
    void DrawBands();
    void Work();

    const int BandCount;
    std::vector<std::thread> Workers;
    std::mutex Lock;
    std::condition_variable Started, Finished;
    const std::function<void(int)>* Job = nullptr;  // while a job runs
    uint64_t Jobs = 0;                              // counts the jobs started
    int NextBand = 0, BandsDone = 0;
    bool Stopping = false;
    std::exception_ptr Error;
};

// The three layer buffers of a map, and how its label texts are encoded.
struct TKartLayers {
    const TByteBuffer& Large;
    const TByteBuffer& Small;
    const TByteBuffer& Labels;
    bool Utf8Labels = false;   // else Windows-1251
    bool FigureLooks = false;  // figures carry their pen width and smallest scale
};

// Row edges of up to `count` bands (one more row than bands, from 0 to the picture's
// height) that share the work of drawing the layers about evenly, estimated from
// the records' headers: what the view skips costs nothing, a label costs more than
// a figure, and little work makes fewer bands.
std::vector<int> KartBandEdges(const TKartLayers& kart, const TKartProjection& view, QSize picSize,
                               int count);

// The map part of the full redraw: the picture cleared, the large areas, the small
// objects and the labels drawn (their texts from `labels` when given), in bands on
// the threads of `bands`. The pixels are those of drawing it whole on one thread
// with the same cache or none. With a cache, the covers the picture lacks are made
// first, each once, shared out among the threads; gives the bytes of the picture's
// covers (0 without a cache). Where `stopped` is given and says true before a layer,
// its band draws no more: the picture is then left unfinished, for its drawer to throw
// away.
using TKartStop = std::function<bool()>;
size_t DrawKartLayers(QImage& picture, const TKartLayers& kart, const TKartProjection& view,
                      TKartBands& bands, TKartLabelCache* labels = nullptr,
                      const TKartStop& stopped = {});
// The same in the given bands: row edges from 0 to the picture's height, no more
// bands than `bands` has threads. One band is the plain drawing on this thread.
size_t DrawKartBands(QImage& picture, const TKartLayers& kart, const TKartProjection& view,
                     TKartBands& bands, const std::vector<int>& edges,
                     TKartLabelCache* labels = nullptr, const TKartStop& stopped = {});

// Draws over the whole picture in up to `count` bands of even height, one per thread
// of `bands`: draw(painter) on each band's thread, its painter clipped to the band. It
// must give on each band the pixels of drawing it on the whole picture. One band is
// the plain drawing on this thread.
void DrawOverBands(QImage& picture, TKartBands& bands, const std::function<void(QPainter&)>& draw,
                   int count = TKartBands::MaxKartBands);
