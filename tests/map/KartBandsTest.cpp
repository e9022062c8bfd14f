/*
 * Holds the drawing of a map in horizontal bands on several threads to the pixels that one thread
 * draws. A map is sorted into three layers, drawn into a new picture with a chosen pool, cut and
 * label cache, and compared pixel by pixel with a reference. Other tests cover stopping between
 * layers, the byte bound of the cache, the accounting of label covers, cutting the bands by work,
 * and the threads and errors of the pool.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Maps.h"
#include "map/KartBands.h"
#include "map/KartFormat.h"
#include "map/LruCache.h"
#include "support/Printers.h"
#include "support/TextApart.h"

namespace {

// A map's records sorted by SortKartRecords into the three buffers that the drawing takes as
// layers. The buffers are declared last but are constructed before the constructor's body fills
// them.
struct Kart {
    explicit Kart(const MapWriter& map) { SortKartRecords(map.Bytes(), Large, Small, Labels); }
    TKartLayers Layers() const { return {Large, Small, Labels}; }
    TByteBuffer Large, Small, Labels;
};

const QSize Size(1600, 900);

// The picture drawn in `count` bands, evenly cut or, with `byWork`, where the work
// estimate cuts it; one band is the drawing on one thread.
QImage Draw(const Kart& kart, float scale, QPoint centre, TKartBands& bands, bool byWork = false,
            TKartLabelCache* labels = nullptr) {
    QImage picture(Size, QImage::Format_RGB32);
    picture.fill(Qt::magenta);  // whatever a band leaves undrawn shows
    // Puts the centre of the view at the middle of the picture, pixel (800, 450).
    const TKartProjection view{centre, scale, QPoint(Size.width() / 2, Size.height() / 2)};
    std::vector<int> edges;
    if (byWork) {
        // May return fewer edges than the pool has bands: a map without work gives just the top
        // and the bottom.
        edges = KartBandEdges(kart.Layers(), view, Size, bands.Count());
    } else {
        // One edge more than there are bands, as each band lies between two neighbours.
        // Multiplying before dividing keeps the last edge at exactly 900; eight bands give 0, 112,
        // 225 and so on.
        for (int band = 0; band <= bands.Count(); ++band) {
            edges.push_back(Size.height() * band / bands.Count());
        }
    }
    DrawKartBands(picture, kart.Layers(), view, bands, edges, labels);
    return picture;
}

// Both pictures must have the same size and 32 bits a pixel, as the rows are read as QRgb and only
// the first picture's size is asked.
int DifferingPixels(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            differing += p[x] != q[x];
        }
    }
    return differing;
}

// A map seen at a centre and scale.
struct Seen {
    const char* Name;
    // A reference, so the map must outlive the list of views.
    const Kart& Map;
    QPoint Centre;
    float Scale;
};

}  // namespace

TEST(KartBands, BandsDrawThePixelsOfTheWholePictureOnOneThread) {
    const Kart demo(DemoCity(1)), generated(SizedMap(10000, 1000, 7));
    const Seen views[] = {{"demo city", demo, {5000, 5000}, 0.02f},
                          {"demo city", demo, {5000, 5000}, 0.32f},
                          {"demo city", demo, {5000, 5000}, 1.28f},
                          {"demo city", demo, {5000, 5000}, 5.12f},
                          {"generated map", generated, {4000, 6000}, 0.16f},
                          {"generated map", generated, {4000, 6000}, 0.64f}};
    TKartBands one(1);
    std::vector<std::unique_ptr<TKartBands>> pools;
    // The pools serve all the views in turn, so this also covers threads that go from one picture
    // to the next.
    for (const int count : {2, 3, 8}) {
        pools.push_back(std::make_unique<TKartBands>(count));
    }
    for (const Seen& v : views) {
        const QImage expected = Draw(v.Map, v.Scale, v.Centre, one);
        for (const auto& bands : pools) {
            EXPECT_EQ(DifferingPixels(Draw(v.Map, v.Scale, v.Centre, *bands), expected), 0)
                << v.Name << " at " << v.Scale << " in " << bands->Count() << " bands";
        }
        // The last pool has eight bands, the finest cut of the three.
        EXPECT_EQ(DifferingPixels(Draw(v.Map, v.Scale, v.Centre, *pools.back(), true), expected), 0)
            << v.Name << " at " << v.Scale << " in bands cut by the work";
    }
}

TEST(KartBands, LabelsFromTheCacheGiveTheSamePixelsInBandsAsOnOneThreadWithinItsBound) {
    const Kart demo(DemoCity(1)), generated(SizedMap(10000, 1000, 7));
    const Seen views[] = {{"demo city", demo, {5000, 5000}, 0.32f},
                          {"demo city", demo, {5000, 5000}, 1.28f},
                          {"generated map", generated, {5000, 5000}, 0.16f},
                          {"generated map", generated, {4000, 6000}, 0.64f}};
    TKartBands one(1), eight(8);
    for (const Seen& v : views) {
        // A new cache for each view, so that its count and bytes belong to this picture alone.
        TKartLabelCache cache(MaxLabelCacheBytes);
        const QImage direct = Draw(v.Map, v.Scale, v.Centre, one);
        // Fills the cache and serves as the reference for the drawings below. The direct picture
        // can't be that, since its text edges are smoothed differently.
        const QImage first = Draw(v.Map, v.Scale, v.Centre, one, false, &cache);
        ASSERT_GT(cache.Count(), 0u) << v.Name;
        EXPECT_EQ(DifferingPixels(Draw(v.Map, v.Scale, v.Centre, one, false, &cache), first), 0)
            << v.Name << " at " << v.Scale << ": from the kept covers";
        EXPECT_EQ(DifferingPixels(Draw(v.Map, v.Scale, v.Centre, eight, true, &cache), first), 0)
            << v.Name << " at " << v.Scale << " in bands";
        // A small bound lets covers go while the bands draw: the same pixels all the same.
        const size_t bound = cache.KeptBytes() / 2;
        // Half the bytes that all the covers need, so they can't all be kept at once.
        TKartLabelCache small(bound);
        EXPECT_EQ(DifferingPixels(Draw(v.Map, v.Scale, v.Centre, eight, true, &small), first), 0)
            << v.Name << " at " << v.Scale << " with covers let go";
        EXPECT_LE(small.KeptBytes(), bound);
        EXPECT_LT(small.Count(), cache.Count());
        // Against text drawn each time: the same texts in the same places, their edges
        // smoothed a little differently.
        const TTextApart apart = TextApart(direct, first);
        EXPECT_TRUE(apart.Alike(8, 3))
            << v.Name << " at " << v.Scale << ": " << apart.Differing << " differ, "
            << apart.FarApart << " far apart, ink " << apart.InkA << " against " << apart.InkB;
        std::printf("%s at %g: %ld pixels differ from the direct text, %ld far apart\n", v.Name,
                    v.Scale, apart.Differing, apart.FarApart);
    }
}

// A drawing told to stop leaves the picture as it was from the next layer on, on one
// thread and in bands alike; told nothing, it draws the whole.
TEST(KartBands, AStoppedDrawingDrawsNoFurtherLayer) {
    const Kart demo(DemoCity(1));
    const TKartProjection view{{5000, 5000}, 0.32f, QPoint(Size.width() / 2, Size.height() / 2)};
    TKartBands one(1), eight(8);
    for (TKartBands* bands : {&one, &eight}) {
        TKartLabelCache cache(MaxLabelCacheBytes);
        QImage picture(Size, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        const QImage untouched = picture;
        // Atomic, so the count stays right should several bands ask at the same time.
        std::atomic<int> asked{0};
        DrawKartLayers(picture, demo.Layers(), view, *bands, &cache, [&] {
            ++asked;
            return true;
        });
        // Shows that the question was really put; otherwise a picture left blank for another
        // reason would pass.
        EXPECT_GT(asked.load(), 0) << bands->Count() << " bands";
        EXPECT_EQ(DifferingPixels(picture, untouched), 0) << bands->Count() << " bands";
        EXPECT_EQ(cache.Count(), 0u) << "no covers made for a stopped drawing";

        // The picture is still all magenta, which is also how Draw starts, so the two can be
        // compared pixel by pixel.
        DrawKartLayers(picture, demo.Layers(), view, *bands, &cache, [] { return false; });
        EXPECT_EQ(DifferingPixels(picture, Draw(demo, 0.32f, {5000, 5000}, one, false, &cache)), 0)
            << bands->Count() << " bands";
    }
}

TEST(LruCache, KeepsTheRecentlyUsedWithinItsBytes) {
    // Three entries of 30 bytes make 90, within the bound of 100; a fourth would make 120.
    TLruCache<int> cache(100);
    for (int key = 0; key < 3; ++key) {
        cache.Insert(QByteArray::number(key), key, 30);
    }
    // Finding counts as using: from the oldest the order is now 1, 2, 0, so inserting 3 drops 1
    // and the total is 90 again.
    EXPECT_EQ(cache.Find("0"), 0) << "now the most recently used";
    cache.Insert("3", 3, 30);
    EXPECT_EQ(cache.Find("1"), std::nullopt) << "the least recently used went";
    EXPECT_EQ(cache.Find("2"), 2);
    EXPECT_EQ(cache.Find("0"), 0);
    EXPECT_EQ(cache.KeptBytes(), 90u);
    // One byte over the whole bound, so not even an empty cache could hold it.
    cache.Insert("big", 9, 101);
    EXPECT_EQ(cache.Find("big"), std::nullopt) << "larger than the bound: not kept";
    cache.Insert("3", 33, 30);
    // This search also makes 3 the most recently used, which is why it outlives 2 and 0 below.
    EXPECT_EQ(cache.Find("3"), 3) << "a value kept stays";
    cache.Insert("4", 4, 70);
    // 90 + 70 = 160 is too much; dropping 2 gives 130 and dropping 0 gives 100. A total equal to
    // the bound is allowed, so 3 and 4 stay.
    EXPECT_EQ(cache.Count(), 2u);
    EXPECT_EQ(cache.KeptBytes(), 100u);
    // Takes effect at once, without waiting for an insertion: 100 is over 80, so 3 goes and the 70
    // bytes of 4 remain.
    cache.SetMaxBytes(80);
    EXPECT_EQ(cache.Find("3"), std::nullopt) << "a smaller bound lets the least recently used go";
    EXPECT_EQ(cache.Find("4"), 4);
    EXPECT_EQ(cache.KeptBytes(), 70u);
}

TEST(KartBands, ThePicturesCoversAreMadeOnceBeforeTheBandsDrawAndCountedOnce) {
    const Kart generated(SizedMap(10000, 1000, 7));
    const TKartProjection view{{5000, 5000}, 0.16f, QPoint(Size.width() / 2, Size.height() / 2)};
    // Bands of 100, 350, 1 and 449 rows. With a band of a single row, a label there has to reach
    // into its neighbours, and its cover must still count once.
    const std::vector<int> edges{0, 100, 450, 451, 900};
    TKartBands four(4);
    TKartLabelCache cache(LabelCacheCapBytes);
    QImage picture(Size, QImage::Format_RGB32);
    // The result is the number of bytes of the covers this picture uses, whether they were made
    // now or found in the cache.
    const size_t first = DrawKartBands(picture, generated.Layers(), view, four, edges, &cache);
    ASSERT_GT(cache.Count(), 100u);
    EXPECT_EQ(first, cache.KeptBytes()) << "from an empty cache: every cover once";
    size_t held = 0;
    // Asks over the whole label layer: nothing is missing any more, and the bytes found are added
    // up in held, which starts at 0.
    EXPECT_TRUE(MissingLabelCovers(generated.Labels, 0, generated.Labels.Size(), view, Size, false,
                                   cache, held)
                    .empty());
    EXPECT_EQ(held, first);
    EXPECT_EQ(DrawKartBands(picture, generated.Layers(), view, four, edges, &cache), first)
        << "the same picture again: the covers it holds";
    EXPECT_EQ(cache.KeptBytes(), first);
}

TEST(KartBands, EdgesFollowTheWork) {
    // Four rows of labels in the top tenth of the picture, nothing elsewhere.
    MapWriter map;
    // Sixty labels a row, 20 apart, at heights 400, 390, 380 and 370. With the origin at pixel
    // (800, 450) the rows fall at 50, 60, 70 and 80 from the top.
    for (int i = 0; i < 240; ++i) {
        map.Label({-700.0 + 20 * (i % 60), 400.0 - 10 * (i / 60)}, 0, 10, QStringLiteral("Ока"));
    }
    const Kart kart(map);
    const TKartProjection view{QPoint(0, 0), 1, QPoint(800, 450)};
    const std::vector<int> edges = KartBandEdges(kart.Layers(), view, Size, 4);
    ASSERT_EQ(edges.size(), 5u);
    EXPECT_EQ(edges.front(), 0);
    EXPECT_EQ(edges.back(), Size.height());
    EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
    // Even bands would put this edge at 675. Cut by work, the fourth band takes all the empty rows
    // below.
    EXPECT_LT(edges[3], 90) << "three bands share the top tenth";

    // The braces matter: with parentheses this line would declare a function.
    const Kart empty{MapWriter()};
    EXPECT_EQ(KartBandEdges(empty.Layers(), view, Size, 3), (std::vector<int>{0, 900}))
        << "no work: one band";
}

TEST(KartBands, EveryBandRunsOnceAJobOnThreadsOfItsOwnAndErrorsReachTheCaller) {
    constexpr int Count = 5;
    TKartBands bands(Count);
    // Several jobs on one pool, each with counters of its own, show that the threads can be used
    // again.
    for (int job = 0; job < 3; ++job) {
        std::atomic<int> runs[Count] = {};
        std::mutex lock;
        std::condition_variable arrived;
        std::set<std::thread::id> threads;
        // Each band waits for all of them to be running: only as many threads as bands
        // get through.
        bands.Run([&](int band) {
            ++runs[band];
            // The lock guards the set of threads; waiting releases it, so the other bands can
            // enter and add themselves.
            std::unique_lock guard(lock);
            threads.insert(std::this_thread::get_id());
            arrived.notify_all();
            // The time limit turns a shortage of threads into a failed count instead of a test
            // that hangs.
            arrived.wait_for(guard, std::chrono::seconds(10),
                             [&] { return threads.size() == size_t(Count); });
        });
        // The counters are locals that the bands use by reference, so Run may return only when
        // every band has finished.
        for (const auto& count : runs) {
            EXPECT_EQ(count, 1);
        }
        EXPECT_EQ(threads.size(), size_t(Count));
        EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the caller draws a band too";
    }
    // The error has to be carried over to the calling thread, because an exception that leaves a
    // thread's own function ends the program.
    EXPECT_THROW(bands.Run([](int band) {
        if (band == 2) {
            throw std::runtime_error("band");
        }
    }),
                 std::runtime_error);
    std::atomic<int> after = 0;
    bands.Run([&](int) { ++after; });
    EXPECT_EQ(after, Count) << "the threads go on after an error";
}
