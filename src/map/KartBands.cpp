#include "map/KartBands.h"

#include <QPainter>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "map/KartFormat.h"
#include "map/KartRender.h"

int TKartBands::DefaultCount() { return std::clamp(QThread::idealThreadCount(), 1, MaxKartBands); }

TKartBands::TKartBands(int count) : BandCount(std::max(count, 1)) {
    for (int worker = 1; worker < BandCount; ++worker) {
        Workers.emplace_back([this] { Work(); });
    }
}

TKartBands::~TKartBands() {
    {
        const std::lock_guard guard(Lock);
        Stopping = true;
    }
    Started.notify_all();
    for (std::thread& worker : Workers) {
        worker.join();
    }
}

void TKartBands::Run(const std::function<void(int)>& draw) {
    {
        const std::lock_guard guard(Lock);
        Job = &draw;
        NextBand = 0;
        BandsDone = 0;
        Error = nullptr;
        ++Jobs;
    }
    Started.notify_all();
    DrawBands();
    std::unique_lock guard(Lock);
    Finished.wait(guard, [this] { return BandsDone == BandCount; });
    Job = nullptr;
    if (Error) {
        std::rethrow_exception(Error);
    }
}

// Bands go to whichever thread asks first, so a worker that the system is slow to
// wake leaves its share to the others instead of holding the picture up.
void TKartBands::DrawBands() {
    std::unique_lock guard(Lock);
    while (Job != nullptr && NextBand < BandCount) {
        const int band = NextBand++;
        const std::function<void(int)>& draw = *Job;
        guard.unlock();
        std::exception_ptr error;
        try {
            draw(band);
        } catch (...) {
            error = std::current_exception();
        }
        guard.lock();
        if (error && !Error) {
            Error = error;
        }
        if (++BandsDone == BandCount) {
            Finished.notify_one();
        }
    }
}

void TKartBands::Work() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock guard(Lock);
            Started.wait(guard, [&] { return Stopping || Jobs != seen; });
            if (Stopping) {
                return;
            }
            seen = Jobs;
        }
        DrawBands();
    }
}

namespace {

// Estimated drawing costs, in microseconds on one core: a figure's decoding and
// outline, its filled pixels, and a label's text, which is by far the dearest.
constexpr double FigureCost = 1, PixelCost = 0.0005, LabelCost = 60;
// The least work worth a band of its own.
constexpr double MinBandWork = 3000;

// Spreads a record's cost evenly over the rows its box covers within the picture;
// one that lies outside (a large area may) costs next to nothing.
void AddWork(std::vector<double>& density, const QRect& box, double cost) {
    if (box.isEmpty()) {
        return;
    }
    const double perRow = cost / box.height();
    density[static_cast<size_t>(box.top())] += perRow;
    density[static_cast<size_t>(box.bottom()) + 1] -= perRow;
}

template <class Visit>
void ForEachHeader(const TByteBuffer& layer, Visit visit) {
    const char* data = layer.Bytes().constData();
    const qsizetype size = layer.Size();
    for (qsizetype start = 0; start < size;) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        visit(header);
        if (header.Length <= 0) {
            break;
        }
        start += header.Length;
    }
}

}  // namespace

std::vector<int> KartBandEdges(const TKartLayers& kart, const TKartProjection& view, QSize picSize,
                               int count) {
    const int rows = picSize.height();
    std::vector<double> density(static_cast<size_t>(rows) + 1, 0.0);
    const QRect picture(QPoint(0, 0), picSize);
    const auto figures = [&](const TByteBuffer& layer, TKartPass pass) {
        ForEachHeader(layer, [&](const TKartHeader& header) {
            const QPoint p1 = view.ToPixel(header.X1, header.Y1);
            const QPoint p2 = view.ToPixel(header.X2, header.Y2);
            if (FigureVisible(pass, p1, p2, picSize)) {
                const QRect box = QRect(p1, p2).normalized() & picture;
                AddWork(density, box, FigureCost + PixelCost * double(box.width()) * box.height());
            }
        });
    };
    figures(kart.Large, TKartPass::LargeAreas);
    figures(kart.Small, TKartPass::SmallObjects);
    ForEachHeader(kart.Labels, [&](const TKartHeader& header) {
        const QPoint p1 = view.ToPixel(header.X1, header.Y1);
        const QPoint p2 = view.ToPixel(header.X2, header.Y2);
        if (LabelVisible(p1, p2, picSize)) {
            AddWork(density, QRect(p1, p2).normalized() & picture, LabelCost);
        }
    });

    // The work above each row, then the rows where each band's share is reached.
    std::vector<double> above(static_cast<size_t>(rows) + 1, 0.0);
    double perRow = 0;
    for (int row = 0; row < rows; ++row) {
        perRow += density[static_cast<size_t>(row)];
        above[static_cast<size_t>(row) + 1] = above[static_cast<size_t>(row)] + perRow;
    }
    // Bands too light to pay for waking a thread are not made.
    const double total = above.back();
    count = std::clamp(static_cast<int>(std::ceil(total / MinBandWork)), 1, count);
    std::vector<int> edges{0};
    for (int band = 1; band < count; ++band) {
        const auto share = std::lower_bound(above.begin(), above.end(), total * band / count);
        edges.push_back(std::clamp(static_cast<int>(share - above.begin()), edges.back(), rows));
    }
    edges.push_back(rows);
    return edges;
}

namespace {

bool Stopped(const TKartStop& stopped) { return stopped && stopped(); }

// Where the figures of both figure layers lie, for bands to skip those outside them.
struct TLayerRows {
    std::vector<TRecordRows> Large, Small, Labels;
};

void DrawLayers(TKartRenderer& renderer, const TKartLayers& kart, const TKartStop& stopped,
                const TLayerRows* rows = nullptr) {
    if (Stopped(stopped)) {
        return;
    }
    renderer.ClearKart();
    renderer.SetFigureLooks(kart.FigureLooks);
    renderer.DrawLargeLayer(kart.Large, rows != nullptr ? &rows->Large : nullptr);
    if (Stopped(stopped)) {
        return;
    }
    renderer.DrawSmallLayer(kart.Small, rows != nullptr ? &rows->Small : nullptr);
    if (Stopped(stopped)) {
        return;
    }
    renderer.SetFontColour(Qt::black);
    renderer.SetUtf8Labels(kart.Utf8Labels);
    renderer.DrawLabelLayer(kart.Labels, rows != nullptr ? &rows->Labels : nullptr);
}

// A painter on the whole picture's memory for a band's thread: thin lines step as
// they do on the whole picture only on a device of its full size.
struct TBandCanvas {
    TBandCanvas(uchar* bits, const QImage& picture)
        : Whole(bits, picture.width(), picture.height(), picture.bytesPerLine(), picture.format()) {
        Whole.setDotsPerMeterX(picture.dotsPerMeterX());
        Whole.setDotsPerMeterY(picture.dotsPerMeterY());
        Canvas.begin(&Whole);
    }
    QImage Whole;
    QPainter Canvas;
};

}  // namespace

size_t DrawKartLayers(QImage& picture, const TKartLayers& kart, const TKartProjection& view,
                      TKartBands& bands, TKartLabelCache* labels, const TKartStop& stopped) {
    return DrawKartBands(picture, kart, view, bands,
                         bands.Count() == 1
                             ? std::vector<int>{0, picture.height()}
                             : KartBandEdges(kart, view, picture.size(), bands.Count()),
                         labels, stopped);
}

namespace {

// `count` parts of a layer of about as many records each: the byte where each starts,
// and the layer's end; the number of the record each starts with; all the records.
struct TLayerParts {
    std::vector<qsizetype> Starts;
    std::vector<size_t> Firsts;
    size_t Records = 0;
};
TLayerParts LayerParts(const TByteBuffer& layer, int count) {
    std::vector<qsizetype> starts;
    qsizetype next = 0;
    ForEachHeader(layer, [&](const TKartHeader& header) {
        starts.push_back(next);
        next += header.Length;
    });
    TLayerParts parts;
    parts.Records = starts.size();
    for (int part = 0; part < count; ++part) {
        const size_t first = starts.size() * size_t(part) / size_t(count);
        parts.Starts.push_back(starts.empty() ? 0 : starts[first]);
        parts.Firsts.push_back(first);
    }
    parts.Starts.push_back(layer.Size());
    return parts;
}

// Calls work(thread) for threads 0 to count - 1 at once, on this thread alone for one.
void OnThreads(TKartBands& bands, int count, const std::function<void(int)>& work) {
    if (count == 1) {
        work(0);
        return;
    }
    bands.Run([&](int thread) {
        if (thread < count) {
            work(thread);
        }
    });
}

// The covers of the picture's labels that the cache lacks, each made once, before the
// bands draw: the threads first look the labels up, each in its part of the layer,
// then each makes a run of the missing covers of about even cost, grouped by face, so
// that a face is set up on few threads. Gives the bytes of all the picture's covers.
// Threads worth waking for `work` items of which one thread should take at least
// `least`: a few labels cost less than waking the threads, and each thread that makes
// covers sets up its own faces.
int ThreadsFor(size_t work, size_t least, int count) {
    return std::clamp(int(work / least), 1, count);
}

size_t MakeLabelCovers(const TKartLayers& kart, const TKartProjection& view, QSize picSize,
                       TKartBands& bands, int count, TKartLabelCache& labels) {
    count = std::clamp(count, 1, bands.Count());
    const std::vector<qsizetype> parts =
        LayerParts(kart.Labels, ThreadsFor(size_t(kart.Labels.Size()), 256 << 10, count)).Starts;
    const int lookers = int(parts.size()) - 1;
    std::vector<std::vector<TLabelCoverJob>> found(static_cast<size_t>(lookers));
    std::vector<size_t> bytes(static_cast<size_t>(count), 0);
    OnThreads(bands, lookers, [&](int thread) {
        found[size_t(thread)] =
            MissingLabelCovers(kart.Labels, parts[size_t(thread)], parts[size_t(thread) + 1], view,
                               picSize, kart.Utf8Labels, labels, bytes[size_t(thread)]);
    });
    std::vector<TLabelCoverJob> jobs;
    QSet<QByteArray> met;
    for (std::vector<TLabelCoverJob>& part : found) {
        for (TLabelCoverJob& job : part) {
            if (!met.contains(job.Key)) {
                met.insert(job.Key);
                jobs.push_back(std::move(job));
            }
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const TLabelCoverJob& a, const TLabelCoverJob& b) {
                         return std::pair(a.Points, a.Bold) < std::pair(b.Points, b.Bold);
                     });
    PrepareLabelGlyphs(jobs, kart.Utf8Labels, labels);
    if (!jobs.empty()) {
        // Even shares of the pixels to draw, a cover's about its text's length times
        // the square of its size.
        std::vector<double> above{0};
        for (const TLabelCoverJob& job : jobs) {
            above.push_back(above.back() + double(job.Text.size() + 1) * job.Points * job.Points);
        }
        const int makers = ThreadsFor(jobs.size(), 64, count);
        const auto shareStart = [&](int thread) {
            return size_t(
                std::lower_bound(above.begin(), above.end() - 1, above.back() * thread / makers) -
                above.begin());
        };
        OnThreads(bands, makers, [&](int thread) {
            const size_t from = shareStart(thread),
                         to = thread + 1 == makers ? jobs.size() : shareStart(thread + 1);
            TLabelCoverMaker maker;
            for (size_t i = from; i < to; ++i) {
                bytes[size_t(thread)] += MakeLabelCover(jobs[i], kart.Utf8Labels, labels, maker);
            }
        });
    }
    return std::accumulate(bytes.begin(), bytes.end(), size_t(0));
}

// The rows of the records the view draws, found once for all bands: each band would
// otherwise read the points of every figure and the text of every label on the
// picture to find its own. The records are shared out among the threads in parts.
TLayerRows FigureRows(const TKartLayers& kart, const TKartProjection& view, QSize picSize,
                      TKartBands& bands, int count) {
    count = std::clamp(count, 1, bands.Count());
    const TLayerParts large = LayerParts(kart.Large, count), small = LayerParts(kart.Small, count),
                      labels = LayerParts(kart.Labels, count);
    TLayerRows rows;
    rows.Large.resize(large.Records);
    rows.Small.resize(small.Records);
    rows.Labels.resize(labels.Records);
    OnThreads(bands, count, [&](int thread) {
        const auto part = size_t(thread);
        FindFigureRows(kart.Large, TKartPass::LargeAreas, view, picSize, kart.FigureLooks,
                       large.Starts[part], large.Starts[part + 1], large.Firsts[part], rows.Large);
        FindFigureRows(kart.Small, TKartPass::SmallObjects, view, picSize, kart.FigureLooks,
                       small.Starts[part], small.Starts[part + 1], small.Firsts[part], rows.Small);
        FindLabelRows(kart.Labels, view, picSize, kart.Utf8Labels, labels.Starts[part],
                      labels.Starts[part + 1], labels.Firsts[part], rows.Labels);
    });
    return rows;
}

}  // namespace

size_t DrawKartBands(QImage& picture, const TKartLayers& kart, const TKartProjection& view,
                     TKartBands& bands, const std::vector<int>& edges, TKartLabelCache* labels,
                     const TKartStop& stopped) {
    const QSize size = picture.size();
    const int count = int(edges.size()) - 1;
    const size_t coverBytes = labels != nullptr && !Stopped(stopped)
                                  ? MakeLabelCovers(kart, view, size, bands, count, *labels)
                                  : 0;
    if (edges.size() <= 2) {
        QPainter canvas(&picture);
        TKartRenderer renderer(canvas, view, size, QRect(), labels);
        DrawLayers(renderer, kart, stopped);
        return coverBytes;
    }
    const TLayerRows rows = FigureRows(kart, view, size, bands, count);
    uchar* bits = picture.bits();
    bands.Run([&](int band) {
        if (size_t(band) + 1 >= edges.size()) {
            return;
        }
        const QRect bandRows(0, edges[size_t(band)], size.width(),
                             edges[size_t(band) + 1] - edges[size_t(band)]);
        if (bandRows.isEmpty()) {
            return;
        }
        TBandCanvas whole(bits, picture);
        TKartRenderer renderer(whole.Canvas, view, size, bandRows, labels);
        DrawLayers(renderer, kart, stopped, &rows);
    });
    return coverBytes;
}

void DrawOverBands(QImage& picture, TKartBands& bands, const std::function<void(QPainter&)>& draw,
                   int count) {
    count = std::clamp(count, 1, bands.Count());
    if (count == 1) {
        QPainter canvas(&picture);
        draw(canvas);
        return;
    }
    uchar* bits = picture.bits();
    const int rows = picture.height();
    bands.Run([&](int band) {
        if (band >= count) {
            return;
        }
        TBandCanvas canvas(bits, picture);
        const int top = rows * band / count, bottom = rows * (band + 1) / count;
        canvas.Canvas.setClipRect(QRect(0, top, picture.width(), bottom - top));
        draw(canvas.Canvas);
    });
}
