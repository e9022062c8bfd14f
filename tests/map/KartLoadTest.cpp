/*
 * Tests loading a map file into the window's three layers: large figures, small figures and
 * labels. Most tests write a file into the sandbox, load it through the window and compare the
 * layers with the bytes of records written by hand, along with the returned result and the
 * messages shown. Others follow the file further, through the open dialog, the start of the
 * program, the redraw, and the geographic reference by which vehicles and routes are placed.
 * Loading replaces what was there before, even when it fails.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTimer>

#include <cmath>

#include "Maps.h"
#include "app/uSplash.h"
#include "fleet/uAvtoList.h"
#include "gui/PictureView.h"
#include "support/MainWindow.h"
#include "support/Printers.h"
#include "trace/uKlientBase.h"

namespace {

// The bytes of the records a writer holds, without the file header.
QByteArray Records(const MapWriter& map) { return map.Bytes().mid(KartFileHeaderSize); }

// The path is closed by repeating the first corner. A side of 500 gives an area of 250000, far
// above the 5000 that divides the layers, so these squares land in the large layer.
MapWriter Square(uint16_t style, float x, float y, float side) {
    MapWriter map;
    map.Figure(style, {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
    return map;
}

class KartLoadTest : public ::testing::Test {
protected:
    bool Load(const MapWriter& map) {
        map.Save(Path);
        return Fixture.Window->Kart->LoadKart(Path);
    }
    // For contents that the writer would not produce, such as a file shorter than its header. The
    // file is closed before loading so that all the bytes are on disk.
    bool Load(const QByteArray& bytes) {
        QFile file(Path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return Fixture.Window->Kart->LoadKart(Path);
    }
    TMeinKarte& W() { return *Fixture.Window; }
    // Sizes are not negative, so a sum of zero means that the three layers are all empty.
    bool Empty() {
        return W().Kart->LargeLayer.Size() + W().Kart->SmallLayer.Size() +
                   W().Kart->LabelLayer.Size() ==
               0;
    }

    MainWindowFixture Fixture;
    // Declared after Fixture because it is built from the fixture's sandbox, and members are
    // initialised in the order of their declaration.
    const QString Path = Fixture.Box.FilePath(QStringLiteral("city.rn"));
};

}  // namespace

// A file with no room for a record is an empty map and not an error: the load succeeds and shows
// no message. The contents of the header do not matter either, as the one filled with 0xFF shows.
TEST_F(KartLoadTest, EmptyAndHeaderOnlyFilesLoadAsAnEmptyMap) {
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray(20, 'x'), QByteArray(KartFileHeaderSize, '\xFF')}) {
        Load(Square(36, 0, 0, 500));  // something to be emptied
        EXPECT_TRUE(Load(bytes)) << bytes.size();
        EXPECT_TRUE(Empty()) << bytes.size();
    }
    EXPECT_TRUE(Fixture.Box.Messages.isEmpty());
}

// A record's length counts its header of 36 bytes, so ten bytes of data make 46. Types 3, 4 and 6
// go to no layer, and their length alone leads to the next record. If one were stepped over
// wrongly, the figures after it would be missing or changed in the comparison below.
TEST_F(KartLoadTest, RecordsAreSortedIntoTheLayersByteForByteInFileOrder) {
    MapWriter map;
    const auto box = [](float x1, float y1, float x2, float y2) {
        return MapWriter::Box{x1, y1, x2, y2};
    };
    map.Figure(7, {{0, 0}, {1, 1}}, kkArea, box(0, 50, 100, 0));  // 5000: small
    map.Record(3, QByteArray(10, 'k'), 46);                       // skipped by its length
    map.Figure(9, {{0, 0}, {1, 1}}, kkLine, box(0, 0, 3, 1667));  // 5001, y upwards: large
    map.Record(4, QByteArray(), 36);
    map.Label({100, 100}, 0, 20, QStringLiteral("Волга"));
    map.Figure(11, {{5, 5}}, kkArea, box(0, 0, 100, -51));  // 5100, negative product: large
    map.Record(6, QByteArray(64, '\0'), 100);
    ASSERT_TRUE(Load(map));

    MapWriter small, large, labels;
    small.Figure(7, {{0, 0}, {1, 1}}, kkArea, box(0, 50, 100, 0));
    large.Figure(9, {{0, 0}, {1, 1}}, kkLine, box(0, 0, 3, 1667));
    large.Figure(11, {{5, 5}}, kkArea, box(0, 0, 100, -51));
    labels.Label({100, 100}, 0, 20, QStringLiteral("Волга"));
    EXPECT_EQ(W().Kart->SmallLayer.Bytes(), Records(small));
    EXPECT_EQ(W().Kart->LargeLayer.Bytes(), Records(large));
    EXPECT_EQ(W().Kart->LabelLayer.Bytes(), Records(labels));
}

TEST_F(KartLoadTest, ARecordCutShortByTheEndOfTheFileKeepsWhatIsThere) {
    MapWriter map = Square(36, 0, 0, 500);
    const QByteArray whole = map.Bytes();
    // Taking off five bytes leaves the last record's stored length larger than what remains. The
    // load still succeeds, and the layer gets the record without those bytes.
    ASSERT_TRUE(Load(whole.left(whole.size() - 5)));
    EXPECT_EQ(W().Kart->LargeLayer.Bytes(), Records(map).chopped(5));
}

TEST_F(KartLoadTest, ARecordShorterThanItsHeaderIsADamagedFileThatKeepsTheRecordsBefore) {
    // 0 and below never move the walk on; 1 to 35 would make every later record misread.
    for (const int32_t length : {0, -4, 1, 35}) {
        // A good square, then the short record, then another good square. The layer must equal the
        // first square alone, so reading stops at the damage and does not look for a later record.
        MapWriter map = Square(36, 0, 0, 500);
        const QByteArray good = Records(map);
        map.Record(kkArea, QByteArray(40, '\0'), length);
        map.Raw(Records(Square(36, 0, 0, 900)));
        // Messages pile up in the sandbox, so they are cleared for each length to be compared with
        // exactly one.
        Fixture.Box.Messages.clear();
        EXPECT_FALSE(Load(map)) << length;
        EXPECT_EQ(Fixture.Box.Messages,
                  QStringList{QStringLiteral("Проблема загрузки файла/файл поврежден: ") + Path})
            << length;
        EXPECT_EQ(W().Kart->LargeLayer.Bytes(), good) << length;
        EXPECT_EQ(W().Kart->SmallLayer.Size(), 0) << length << ": the short record is not stored";
    }
    MapWriter headerOnly;
    // Length 36 is the smallest that is accepted. With no data it goes to the small layer.
    headerOnly.Record(kkArea, QByteArray(), 36);
    EXPECT_TRUE(Load(headerOnly)) << "a record of just its header is whole";
    EXPECT_EQ(W().Kart->SmallLayer.Bytes(), Records(headerOnly));
}

// The same bytes are sorted once in memory as a whole and once through the file, and the layers
// must agree. The river alone has 300000 points of 8 bytes, so it cannot arrive in one piece and
// has to be put together again.
TEST_F(KartLoadTest, AFileOfManyPiecesLoadsAsItsBytesSortWithRecordsAcrossPieceEnds) {
    MapWriter map = SizedMap(30000, 3000, 3);  // 2.6 MB
    QList<QPointF> river;
    for (int i = 0; i < 300000; ++i) {
        river.append(QPointF(i % 10000, i / 30));
    }
    map.Figure(1, river, kkLine);  // 2.4 MB: longer than a piece
    map.Raw(SizedMap(3000, 300, 4).Bytes().mid(KartFileHeaderSize));
    ASSERT_GT(map.Bytes().size(), 4 << 20);
    TByteBuffer large, small, labels;
    SortKartRecords(map.Bytes(), large, small, labels);
    ASSERT_TRUE(Load(map));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
    EXPECT_TRUE(W().Kart->LargeLayer.Bytes() == large.Bytes());
    EXPECT_TRUE(W().Kart->SmallLayer.Bytes() == small.Bytes());
    EXPECT_TRUE(W().Kart->LabelLayer.Bytes() == labels.Bytes());
    // All the records here belong to some layer, so the three sizes must add up to the file
    // without its header.
    EXPECT_EQ(
        W().Kart->LargeLayer.Size() + W().Kart->SmallLayer.Size() + W().Kart->LabelLayer.Size(),
        map.Bytes().size() - KartFileHeaderSize);
}

// The old map is dropped even though no new one takes its place. The caller learns of the missing
// file from the result alone, while a damaged file also brings a message.
TEST_F(KartLoadTest, AMissingFileGivesFalseWithoutAMessage) {
    Load(Square(36, 0, 0, 500));
    EXPECT_FALSE(W().Kart->LoadKart(Fixture.Box.FilePath(QStringLiteral("none.rn"))));
    EXPECT_TRUE(Empty());
    EXPECT_TRUE(Fixture.Box.Messages.isEmpty());
}

TEST_F(KartLoadTest, TheLoadingNoticeShowsWhileLoadingAndIsHiddenAfter) {
    bool shownWhileLoading = false;
    // The timer can fire only if the load handles events while it runs, so this shows both that it
    // does and that the notice is visible at that moment.
    QTimer::singleShot(0, [&] { shownWhileLoading = SplashForm->isVisible(); });
    Load(Square(36, 0, 0, 500));
    EXPECT_TRUE(shownWhileLoading);
    EXPECT_FALSE(SplashForm->isVisible());
}

// The start tries the default map and reports when the load fails. A missing file therefore gives
// one message and a damaged one gives two, first from the loader and then from the start.
TEST(KartStartUp, AMissingOrDamagedDefaultMapIsReportedAndTheProgramRunsOn) {
    Sandbox box;
    {
        // The window lives in a block of its own, so that it is destroyed before the messages are
        // compared.
        TMeinKarte window;
        window.Settings.ServerPort = QStringLiteral("0");
    }
    EXPECT_EQ(box.Messages, QStringList{QStringLiteral("Файл карты не нейден! (mapsVolg.rn)")});

    box.Messages.clear();
    MapWriter damaged;
    damaged.Record(kkArea, QByteArray(), -4);
    damaged.Save(box.FilePath(QStringLiteral("mapsVolg.rn")));
    {
        TMeinKarte window;
        window.Settings.ServerPort = QStringLiteral("0");
    }
    EXPECT_EQ(box.Messages,
              (QStringList{QStringLiteral("Проблема загрузки файла/файл поврежден: mapsVolg.rn"),
                           QStringLiteral("Файл карты не нейден! (mapsVolg.rn)")}));
}

TEST_F(KartLoadTest, OpenMapLoadsTheChosenFileAndRedraws) {
    Square(36, -200, -200, 400).Save(Path);
    const qint64 before = W().Kart->KartBitmap.cacheKey();
    QString caption;
    // Set up before the click, because the dialog is modal and the click does not return until it
    // is closed. The timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        caption = dialog->windowTitle();
        dialog->selectFile(Path);
        // Called by name because accept is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    W().OpenKartClick();
    W().Kart->FinishRedraw();
    EXPECT_EQ(caption, QStringLiteral("Korvenet v0.1 Light Открыть карту..."));
    EXPECT_GT(W().Kart->LargeLayer.Size(), 0);
    EXPECT_NE(W().Kart->KartBitmap.cacheKey(), before);
    // The square lies around the map's origin, which the view starts at.
    EXPECT_EQ(W().Kart->KartBitmap.pixelColor(W().Kart->PicCenter), QColor(34, 162, 34));
}

TEST_F(KartLoadTest, AFailedOpenClearsThePictureWithoutShowingIt) {
    Square(36, -200, -200, 400).Save(Path);
    W().Kart->LoadKart(Path);
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    // The copy keeps these pixels even if the view is given another picture later.
    const QImage shown = W().findChild<PictureView*>(QStringLiteral("Image1"))->Picture();
    MapWriter damaged;
    damaged.Record(kkArea, QByteArray(), 0);
    damaged.Save(Path);
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        dialog->selectFile(Path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    W().OpenKartClick();
    // The two pictures part here: the window's own bitmap is cleared to white, while the view on
    // screen still shows the square.
    EXPECT_EQ(W().Kart->KartBitmap.pixelColor(W().Kart->PicCenter), QColor(Qt::white));
    EXPECT_EQ(W().findChild<PictureView*>(QStringLiteral("Image1"))->Picture(), shown);
}

// A map with its own geographic reference places the fleet by it, south and west of
// Greenwich too, and draws its UTF-8 labels; a map without one goes back to the fixed
// reference, the vehicles staying where they are on the globe.
TEST_F(KartLoadTest, AMapsOwnReferencePlacesTheFleetAndTheRoute) {
    // Buenos Aires: a metre a map unit around 34.6° S 58.4° W.
    constexpr double LatPerUnit = 1 / 111195.0;
    // A degree of longitude shrinks with the cosine of the latitude, so a metre to the east takes
    // more degrees than a metre to the north.
    const TGeoReference reference{-34.6, -58.4, LatPerUnit,
                                  LatPerUnit / std::cos(34.6 * M_PI / 180)};
    MapWriter map;
    map.SetFileInfo({reference, true});
    map.Figure(57, {{-500, 0}, {500, 0}}, kkLine);  // a main road along 34.6° S
    map.Label({-200, 50}, 0, 40, QStringLiteral("Avenida Rivadavia über"));
    ASSERT_TRUE(Load(map));
    EXPECT_EQ(W().AvtoList->Reference(), reference);
    EXPECT_TRUE(W().Kart->KartInfo.Utf8Labels);

    // A vehicle 100 m east of the road's middle, on the road.
    TByteBuffer directory(QByteArray(
        "1%B1%Colectivo%$GPRMC,083015,A,3436.0000,S,05823.9345,W,10.0,90.0,201226,,\r\n"));
    W().AvtoList->LoadDirectory(directory);
    const TAvtoRec rec = W().AvtoList->GetAvto(0);
    EXPECT_NEAR(rec.MapX, 100, 0.5);
    EXPECT_NEAR(rec.MapY, 0, 0.5);
    W().Kart->KartScale = 1.28f;
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    const QPoint road = W().Kart->Projection().ToPixel(100.0, 0.0);
    ASSERT_EQ(W().Kart->DrawnAvtos().size(), 1u);
    EXPECT_EQ(W().Kart->DrawnAvtos()[0].At, road);

    // A route there, in the southern and western hemispheres, is drawn by the view.
    TKlientBase& store = *W().KlientBase;
    // Written in degrees through the map's own reference, so the points come out at x = -300 and
    // 300 on the road.
    for (const double east : {-300.0, 300.0}) {
        const TTracePoint point{0, reference.Lat0, reference.Lon0 + east * reference.LonPerUnit,
                                30};
        store.PointBuf.Write(&point, sizeof(point));
    }
    store.PointCount = 2;
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    const QPoint start = W().Kart->Projection().ToPixel(-300.0, 0.0);
    // Three pixels above the point, clear of the line that starts in it.
    EXPECT_EQ(W().Kart->KartBitmap.pixelColor(start - QPoint(0, 3)), QColor(0, 255, 0))
        << "the start marker";

    // The vehicle is not loaded again: loading the map has to work out its place anew from the
    // degrees it keeps.
    ASSERT_TRUE(Load(Square(36, 0, 0, 500)));
    EXPECT_EQ(W().AvtoList->Reference(), FixedGeoReference);
    EXPECT_FALSE(W().Kart->KartInfo.Utf8Labels);
    double x = -34.6, y = -(58 + 23.9345 / 60);
    W().AvtoList->GeoToMap(x, y);
    EXPECT_NEAR(W().AvtoList->GetAvto(0).MapX, x, 1e-3);
    EXPECT_NEAR(W().AvtoList->GetAvto(0).MapY, y, 1e-3);
}
