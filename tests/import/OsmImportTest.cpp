#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineF>
#include <QPainter>
#include <QProcess>

#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <set>

#include "OsmFixture.h"
#include "OsmImport.h"
#include "OsmStyles.h"
#include "map/KartFit.h"
#include "map/KartFormat.h"
#include "map/KartRender.h"
#include "platform/Cp1251.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

#include <osmium/builder/attr.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/memory/buffer.hpp>

namespace {

// A figure or label as the file holds it.
struct Record {
    uint8_t Kind;
    uint16_t Style;
    MapWriter::Box Box;
    QList<QPointF> Points;  // figures
    QString Text;           // labels
    float Cos = 0, Sin = 0;
};

std::vector<Record> Records(const QByteArray& file, bool utf8) {
    std::vector<Record> records;
    for (qsizetype at = KartFileHeaderSize; at < file.size();) {
        const auto header = ReadRecord<TKartHeader>(file.constData() + at, file.size() - at);
        Record r{header.Kind, header.Style, {header.X1, header.Y1, header.X2, header.Y2}, {}, {}};
        if (header.Kind == kkLabel) {
            const auto label = ReadRecord<TKartLabel>(file.constData() + at, header.Length);
            const QByteArray text = UnscrambleLabel(file.mid(at + 76, header.Length - 76));
            r.Text = utf8 ? QString::fromUtf8(text) : Cp1251::Decode(text);
            r.Cos = label.Cos;
            r.Sin = label.Sin;
        } else {
            const qsizetype offset =
                header.Kind == kkLine ? KindTwoPointsOffset : KindOnePointsOffset;
            for (qsizetype p = at + offset; p + 8 <= at + header.Length; p += 8) {
                float xy[2];
                std::memcpy(xy, file.constData() + p, 8);
                r.Points.append(QPointF(xy[0], xy[1]));
            }
        }
        records.push_back(r);
        at += header.Length;
    }
    return records;
}

struct City {
    const char* Name;
    double Lat, Lon;
    QByteArray MainRoad, Street, Place;
    bool Utf8;
};

// A few streets, a building, a lake with an island, a roundabout, a wood, a footpath
// and the city's name; what is drawn spans 1000 m east–west and 800 m north–south
// about the centre.
OsmFixture CityData(const City& city) {
    OsmFixture osm(city.Lat, city.Lon);
    osm.Way({{500, 0}, {0, 0}, {-500, 0}}, {{"highway", "primary"}, {"name", city.MainRoad}});
    osm.Way({{200, 400}, {200, -400}}, {{"highway", "residential"}, {"name", city.Street}});
    QList<QPointF> circle;
    for (int i = 0; i < 12; ++i) {
        const double a = i * std::numbers::pi / 6;
        circle.append(QPointF(-200 + 30 * std::cos(a), 100 + 30 * std::sin(a)));
    }
    osm.Way(circle, {{"highway", "tertiary"}, {"junction", "roundabout"}}, true);
    osm.Way(OsmFixture::Square({100, 100}, 20), {{"building", "yes"}}, true);
    const int64_t shore = osm.Way(OsmFixture::Square({-250, -200}, 200), {}, true);
    const int64_t island = osm.Way(OsmFixture::Square({-250, -200}, 50), {}, true);
    osm.Relation({{shore, "outer"}, {island, "inner"}},
                 {{"type", "multipolygon"}, {"natural", "water"}});
    osm.Way(OsmFixture::Square({300, 250}, 150), {{"landuse", "forest"}}, true);
    osm.Way({{-100, -50}, {100, -50}}, {{"highway", "footway"}});
    osm.Way({{-100, -80}, {100, -80}}, {{"power", "line"}});
    osm.Node({0, 300}, {{"place", "city"}, {"name", city.Place}});
    return osm;
}

void PrintTo(const City& city, std::ostream* out) { *out << city.Name; }

const City Cities[] = {
    {"Volgograd", 48.7, 44.5, "проспект Ленина", "улица Мира", "Волгоград", false},
    {"BuenosAires", -34.6, -58.4, "Avenida Rivadavia", "Calle Peña", "Buenos Aires", true},
    {"Sydney", -33.9, 151.2, "George Street", "Pitt Street", "Sydney", false},
};

class OsmImportTest : public ::testing::TestWithParam<City> {
protected:
    OsmImport Import(const OsmFixture& osm, OsmImportOptions options = {}) {
        options.Input = Box.FilePath(QStringLiteral("city.osm"));
        EXPECT_TRUE(osm.Save(options.Input));
        return ImportOsm(options);
    }
    // Saved and read back as the program loads a map.
    QByteArray Saved(const OsmImport& import, TKartFileInfo* info = nullptr) {
        const QString path = Box.FilePath(QStringLiteral("city.rn"));
        EXPECT_TRUE(import.Map.Save(path));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        TByteBuffer large, small, labels;
        const TKartFileInfo read = ReadKartFile(file, large, small, labels);
        if (info) {
            *info = read;
        }
        file.seek(0);
        return file.readAll();
    }
    Sandbox Box;
};

std::vector<uint16_t> Styles(const std::vector<Record>& records) {
    std::vector<uint16_t> styles;
    for (const Record& r : records) {
        if (r.Kind != kkLabel) {
            styles.push_back(r.Style);
        }
    }
    return styles;
}

}  // namespace

TEST_P(OsmImportTest, TheImportedMapLoadsWithItsReferenceStylesAndBoxesInDrawingOrder) {
    const City& city = GetParam();
    const OsmImport import = Import(CityData(city));
    TKartFileInfo info;
    const QByteArray file = Saved(import, &info);

    ASSERT_TRUE(info.Reference);
    const TGeoReference& ref = *info.Reference;
    EXPECT_EQ(ref, import.Summary.Reference);
    EXPECT_NEAR(ref.Lat0, city.Lat, 1e-6) << "centred on the data";
    EXPECT_NEAR(ref.Lon0, city.Lon, 1e-6);
    EXPECT_DOUBLE_EQ(ref.LonPerUnit, ref.LatPerUnit / std::cos(ref.Lat0 * std::numbers::pi / 180));
    EXPECT_EQ(info.Utf8Labels, city.Utf8);
    EXPECT_TRUE(info.FigureLooks) << "streams are thin and left out of the overview";

    const std::vector<Record> records = Records(file, city.Utf8);
    // Wood, lake, building, then the lines: the street, the roundabout in two halves,
    // and over them the main road. No footpath, no power line.
    EXPECT_EQ(Styles(records), (std::vector<uint16_t>{39, 1, 0, 26, 26, 26, 57}));

    const Record& lake = records[1];
    EXPECT_EQ(lake.Kind, kkArea);
    EXPECT_EQ(lake.Points.size(), 5 + 5 + 1) << "the outer ring, the island's and back";
    EXPECT_NEAR(lake.Box.X1, -350, 3.5);
    EXPECT_NEAR(lake.Box.X2, -150, 3.5);
    EXPECT_NEAR(lake.Box.Y1, -100, 3.5);
    EXPECT_NEAR(lake.Box.Y2, -300, 3.5);
    EXPECT_EQ(lake.Points.front(), lake.Points.back());

    // The main road, drawn from east to west, in one piece whose box is high enough to
    // make it a large figure.
    const Record& road = records[6];
    EXPECT_EQ(road.Kind, kkLine);
    EXPECT_NEAR(road.Box.X2, 500, 5) << "a unit a metre, within a per cent";
    EXPECT_NEAR(road.Box.X1, -500, 5);
    EXPECT_NEAR(road.Points.front().x(), 500, 5);
    EXPECT_NEAR(road.Points.front().y(), 0, 0.5);
    EXPECT_FLOAT_EQ(road.Box.Y1 - road.Box.Y2, 72);
    EXPECT_GT(BoxArea(ReadRecord<TKartHeader>(file.constData() + KartFileHeaderSize, 36)), 5000);

    // The roundabout: two open halves that meet at both ends.
    const Record& first = records[4];
    const Record& second = records[5];
    EXPECT_EQ(first.Points.size() + second.Points.size(), 14);
    EXPECT_NE(first.Points.front(), first.Points.back());
    EXPECT_NE(second.Points.front(), second.Points.back());
    EXPECT_EQ(first.Points.back(), second.Points.front());
    EXPECT_EQ(second.Points.back(), first.Points.front());
    EXPECT_NEAR(first.Points.front().x(), -170, 1);

    std::vector<Record> labels;
    std::copy_if(records.begin(), records.end(), std::back_inserter(labels),
                 [](const Record& r) { return r.Kind == kkLabel; });
    ASSERT_EQ(labels.size(), 3u);
    const auto label = [&labels](const QByteArray& name) {
        const auto found = std::find_if(labels.begin(), labels.end(), [&name](const Record& r) {
            return r.Text == QString::fromUtf8(name);
        });
        return found == labels.end() ? Record{} : *found;
    };
    EXPECT_NEAR(label(city.MainRoad).Cos, 1, 1e-6) << "drawn westward, read left to right";
    EXPECT_NEAR(label(city.Street).Sin, 1, 1e-3) << "drawn southward, read from the bottom up";
    const Record place = label(city.Place);
    EXPECT_GT(place.Box.X2 - place.Box.X1,
              5 * (label(city.Street).Box.Y1 - label(city.Street).Box.Y2))
        << "the city's name is much larger than a street's";
    EXPECT_EQ(import.Summary.Labels, 3);
    EXPECT_EQ(import.Summary.Areas, 3);
}

// Where the reference puts a place on the main road, the picture shows the road.
TEST_P(OsmImportTest, APlaceOnTheMainRoadIsDrawnOnItsPixels) {
    const City& city = GetParam();
    const OsmFixture osm = CityData(city);
    const OsmImport import = Import(osm);
    TByteBuffer large, small, labels;
    SortKartRecords(import.Map.Bytes(), large, small, labels);
    const TGeoReference& ref = import.Summary.Reference;
    const QPointF onRoad = osm.LonLat({-300, 0});
    const QPoint at(qRound((onRoad.x() - ref.Lon0) / ref.LonPerUnit),
                    qRound((onRoad.y() - ref.Lat0) / ref.LatPerUnit));
    QImage picture(100, 100, QImage::Format_RGB32);
    QPainter canvas(&picture);
    TKartRenderer renderer(canvas, {at, 1, QPoint(50, 50)}, picture.size());
    renderer.ClearKart();
    renderer.DrawLargeLayer(large);
    renderer.DrawSmallLayer(small);
    canvas.end();
    EXPECT_EQ(picture.pixelColor(50, 50), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(50, 40), QColor(255, 255, 255)) << "10 m north of the road";
}

INSTANTIATE_TEST_SUITE_P(BothHemispheres, OsmImportTest, ::testing::ValuesIn(Cities),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OsmImportTest, FootpathsComeWithPathsOnlyAndTheBoxKeepsWhatReachesIntoIt) {
    const OsmFixture osm = CityData(Cities[0]);
    OsmImportOptions paths;
    paths.Paths = true;
    EXPECT_EQ(Styles(Records(Import(osm, paths).Map.Bytes(), false)),
              (std::vector<uint16_t>{39, 1, 0, 29, 26, 26, 26, 57}));

    // A box from the street to the wood's corner: those two.
    OsmImportOptions box;
    const QPointF southWest = osm.LonLat({190, 170}), northEast = osm.LonLat({240, 190});
    box.Box = OsmBox{southWest.x(), southWest.y(), northEast.x(), northEast.y()};
    const OsmImport cut = Import(osm, box);
    EXPECT_EQ(Styles(Records(cut.Map.Bytes(), false)), (std::vector<uint16_t>{39, 26}));
    EXPECT_TRUE(cut.Summary.Text().contains(QStringLiteral("objects outside the box")))
        << cut.Summary.Text().toStdString();

    box.Box = OsmBox{10, 10, 10.01, 10.01};
    EXPECT_THROW(Import(osm, box), OsmImportError) << "a box with no data";
}

TEST_F(OsmImportTest, ALongNameIsCutToWholeLettersOfAtMost255Bytes) {
    OsmFixture osm(60.17, 24.94);
    const QByteArray name = QByteArray("Pitkä").repeated(60);  // 360 bytes of UTF-8
    osm.Way({{-2000, 0}, {2000, 0}}, {{"highway", "primary"}, {"name", name}});
    const std::vector<Record> records = Records(Import(osm).Map.Bytes(), true);
    ASSERT_EQ(records.back().Kind, kkLabel);
    const QString text = records.back().Text;
    EXPECT_EQ(text, QString::fromUtf8(name).left(text.size()));
    EXPECT_LE(text.toUtf8().size(), 255);
    EXPECT_GE(text.toUtf8().size(), 254);
}

// What cannot be drawn is counted by why: a street whose nodes the extract left out,
// a lake whose shore does not close.
TEST_F(OsmImportTest, WhatCannotBeDrawnIsCountedInTheSummary) {
    OsmFixture osm(48.7, 44.5);
    osm.Way({{-500, 0}, {500, 0}}, {{"highway", "primary"}});
    osm.Way(std::vector<int64_t>{9001, 9002}, {{"highway", "residential"}});
    const int64_t shore = osm.Way({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {});
    osm.Relation({{shore, "outer"}}, {{"type", "multipolygon"}, {"natural", "water"}});
    const OsmImport import = Import(osm);
    EXPECT_EQ(Styles(Records(import.Map.Bytes(), false)), (std::vector<uint16_t>{57}));
    EXPECT_EQ(import.Summary.Areas, 0);
    const QList<std::pair<QString, int>> skipped = import.Summary.Skipped;
    EXPECT_TRUE(skipped.contains({QStringLiteral("ways whose nodes are missing from the file"), 1}))
        << import.Summary.Text().toStdString();
    EXPECT_TRUE(skipped.contains({QStringLiteral("areas whose rings do not close"), 1}))
        << import.Summary.Text().toStdString();
}

// A main road split at five junctions (side streets, a bridge) is stored as one road;
// streets are joined only with streets of their own name; a long diagonal road is cut
// into pieces whose boxes stay within the picture at the street scales.
TEST_F(OsmImportTest, WaysOfOneKindAreJoinedAtTheirEndsBeforeTheyAreCut) {
    OsmFixture osm(48.7, 44.5);
    std::vector<int64_t> junctions;
    for (int i = 0; i <= 6; ++i) {
        junctions.push_back(osm.Node({-1500.0 + i * 500 + (i % 2) * 40, (i % 3) * 30.0}));
    }
    // Drawn in no order, some against the road's direction.
    for (const int i : {3, 0, 5, 1, 4, 2}) {
        std::vector<int64_t> nodes{junctions[size_t(i)], junctions[size_t(i) + 1]};
        if (i % 2 == 1) {
            std::swap(nodes[0], nodes[1]);
        }
        OsmFixture::Tags tags{{"highway", "primary"}};
        if (i == 2) {
            tags.push_back({"bridge", "yes"});
        }
        osm.Way(nodes, tags);
        osm.Way({junctions[size_t(i) + 1], osm.Node({-1000.0 + i * 500, -300})},
                {{"highway", "residential"}, {"name", "Side"}});
    }
    const int64_t a = osm.Node({-200, 600}), b = osm.Node({0, 600}), c = osm.Node({200, 600});
    osm.Way({a, b}, {{"highway", "residential"}, {"name", "North"}});
    osm.Way({b, c}, {{"highway", "residential"}, {"name", "North"}});
    osm.Way({c, osm.Node({600, 600})}, {{"highway", "residential"}, {"name", "Other"}});
    osm.Way({{-3000, -3000}, {-100, -100}}, {{"railway", "rail"}});
    const OsmImport import = Import(osm);

    std::vector<Record> road, streets, rail;
    for (const Record& r : Records(import.Map.Bytes(), false)) {
        if (r.Kind != kkLabel) {
            (r.Style == 57 ? road : r.Style == 26 ? streets : rail).push_back(r);
        }
    }
    ASSERT_EQ(road.size(), 1u) << "3 km of road in one piece";
    EXPECT_EQ(road[0].Points.size(), 7);
    EXPECT_NEAR(road[0].Box.X2 - road[0].Box.X1, 3000, 30);
    // Six side streets that meet the road but not each other, the two ways of North in
    // one piece and Other apart.
    EXPECT_EQ(streets.size(), 8u);
    EXPECT_EQ(import.Summary.Lines, 16) << "ways, as read";

    ASSERT_EQ(rail.size(), 6u) << "2900 m east and north in pieces of at most 500 m each way";
    for (size_t i = 0; i < rail.size(); ++i) {
        const MapWriter::Box& box = rail[i].Box;
        EXPECT_LE(std::min(box.X2 - box.X1, box.Y1 - box.Y2), 500.5) << "piece " << i;
        if (i > 0) {
            EXPECT_EQ(rail[i].Points.front(), rail[i - 1].Points.back()) << "piece " << i;
        }
    }
    EXPECT_NEAR(rail.back().Points.back().x() - rail.front().Points.front().x(), 2900, 30);
}

// The main roads of a real town, as OpenStreetMap splits them: at the scale that fits
// the town into a window and one step out, almost all of their length lies in pieces
// large enough to be drawn, and most of it two steps out.
TEST(OsmImportRealData, TheMainRoadsOfATownAreDrawnAtItsOverviewScales) {
    OsmImportOptions options;
    options.Input = QStringLiteral(KORVENET_IMPORT_DATA "/vaduz-main-roads.osm.pbf");
    const OsmImport import = ImportOsm(options);
    TByteBuffer large, small, labels;
    SortKartRecords(import.Map.Bytes(), large, small, labels);
    TKartBounds bounds = LayerBounds(large);
    ASSERT_TRUE(bounds);
    if (const TKartBounds more = LayerBounds(small)) {
        bounds->Include(*more);
    }
    const float fit = FitScale(*bounds, QSize(1024, 700));
    EXPECT_FLOAT_EQ(fit, 0.04f) << "a town 4 by 13 km";

    const std::vector<Record> records = Records(import.Map.Bytes(), true);
    const struct {
        float Scale;
        double MostHidden;
    } scales[] = {{fit, 0.03}, {fit / 2, 0.03}, {fit / 4, 0.06}};
    for (const auto& [scale, mostHidden] : scales) {
        // A picture that holds the whole town: only the size of a piece's box counts.
        const QSize picture(100000, 100000);
        const TKartProjection view{bounds->Centre(), scale, QPoint(50000, 50000)};
        double total = 0, hidden = 0;
        for (const Record& r : records) {
            if (r.Kind == kkLabel) {
                continue;
            }
            EXPECT_EQ(r.Style, 57);
            double length = 0;
            for (qsizetype p = 1; p < r.Points.size(); ++p) {
                length += QLineF(r.Points[p - 1], r.Points[p]).length();
            }
            total += length;
            EXPECT_GT((double(r.Box.X2) - r.Box.X1) * (double(r.Box.Y1) - r.Box.Y2), 5000)
                << "every piece a large figure";
            if (!FigureVisible(TKartPass::LargeAreas, view.ToPixel(r.Box.X1, r.Box.Y1),
                               view.ToPixel(r.Box.X2, r.Box.Y2), picture)) {
                hidden += length;
            }
        }
        EXPECT_GT(total, 16000) << "16.7 km of main roads";
        EXPECT_LE(hidden / total, mostHidden) << "at " << scale;
    }
    EXPECT_LE(import.Summary.Figures, 20) << "47 ways";
}

TEST(OsmStyleTable, EachKindOfObjectGetsTheStyleGroupThatDrawsIt) {
    const auto style = [](std::initializer_list<std::pair<const char*, const char*>> tags,
                          OsmShape shape) {
        osmium::memory::Buffer buffer{1024};
        const auto offset = osmium::builder::add_node(buffer, osmium::builder::attr::_tags(tags));
        const OsmStyleRule* rule = FindOsmStyle(buffer.get<osmium::Node>(offset).tags(), shape);
        return rule == nullptr ? -1 : int(rule->Style);
    };
    using enum OsmShape;
    EXPECT_EQ(style({{"building", "yes"}}, Area), 0);
    EXPECT_EQ(style({{"building", "no"}}, Area), -1);
    EXPECT_EQ(style({{"natural", "water"}}, Area), 1);
    EXPECT_EQ(style({{"waterway", "riverbank"}}, Area), 1);
    EXPECT_EQ(style({{"leisure", "park"}}, Area), 36);
    EXPECT_EQ(style({{"natural", "wood"}}, Area), 39);
    EXPECT_EQ(style({{"landuse", "meadow"}}, Area), 24);
    EXPECT_EQ(style({{"highway", "trunk"}}, Line), 57);
    EXPECT_EQ(style({{"highway", "residential"}}, Line), 26);
    EXPECT_EQ(style({{"highway", "service"}}, Line), 32);
    EXPECT_EQ(style({{"railway", "rail"}}, Line), 30);
    EXPECT_EQ(style({{"waterway", "river"}}, Line), 41);
    EXPECT_EQ(style({{"highway", "residential"}}, Area), -1);
    EXPECT_EQ(style({{"power", "line"}}, Line), -1);

    // Every row to a group of the renderer's table that draws its kind: water blue,
    // land cover green, buildings white, lines unfilled and roads wider than paths.
    // Minor waterways are thin and left out of the overview, the rest keep their
    // style's width at every scale.
    const std::set<std::string> minorWaterways = {"stream", "ditch", "drain"};
    for (const OsmStyleRule& rule : OsmStyleTable()) {
        const TKartStyle drawn = KartStyle(rule.Style, 1);
        const std::string row = std::string(rule.Key) + "=" + (rule.Value ? rule.Value : "*");
        if (rule.Value != nullptr && minorWaterways.count(rule.Value) > 0) {
            EXPECT_EQ(rule.Layer, OsmLayer::Waterways) << row;
            EXPECT_EQ(rule.PenWidth, 2) << row;
            EXPECT_GT(rule.MinScale, 0.04f) << row << ": not at a city's overview";
            EXPECT_LE(rule.MinScale, 0.16f) << row << ": at the street scales";
        } else {
            EXPECT_EQ(rule.PenWidth, 0) << row;
            EXPECT_EQ(rule.MinScale, 0) << row;
        }
        switch (rule.Layer) {
            case OsmLayer::Water:
                EXPECT_EQ(drawn.BrushColour, QColor(166, 202, 240)) << row;
                break;
            case OsmLayer::LandCover:
                if (rule.Shape == OsmShape::Area) {
                    EXPECT_GT(drawn.BrushColour.green(), drawn.BrushColour.red()) << row;
                    EXPECT_GT(drawn.BrushColour.green(), drawn.BrushColour.blue()) << row;
                }
                break;
            case OsmLayer::Buildings:
                EXPECT_EQ(drawn.BrushColour, QColor(255, 255, 255)) << row;
                break;
            case OsmLayer::MainRoads:
            case OsmLayer::Streets:
                EXPECT_GE(drawn.PenWidth, 4) << row;
                EXPECT_EQ(rule.Shape, OsmShape::Line) << row;
                break;
            default:
                EXPECT_EQ(rule.Shape, OsmShape::Line) << row;
                EXPECT_LT(drawn.PenWidth, 8) << row;
        }
    }
}

TEST(OsmImportErrors, FilesThatAreNotOsmDataAreReported) {
    Sandbox box;
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {{"text.osm", "hello, not xml"},
                 {"page.osm", "<html><body>404</body></html>"},
                 {"broken.osm.pbf", QByteArray(200, '\x07')},
                 {"broken.osm.bz2", "BZh91AY&SY garbage"}};
    for (const auto& c : cases) {
        const QString path = box.FilePath(QString::fromUtf8(c.Name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.Bytes);
        file.close();
        OsmImportOptions options;
        options.Input = path;
        try {
            ImportOsm(options);
            ADD_FAILURE() << c.Name << " was imported";
        } catch (const OsmImportError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(u"is not OpenStreetMap data") ||
                        QString::fromUtf8(error.what()).contains(u"no map data"))
                << c.Name << ": " << error.what();
        }
    }
    OsmImportOptions missing;
    missing.Input = box.FilePath(QStringLiteral("none.osm"));
    EXPECT_THROW(ImportOsm(missing), OsmImportError);
}

// The program: a summary and success, or a message, a non-zero exit and the old
// output file left as it was.
TEST(OsmImportProgram, FailsWithoutTouchingTheOutputAndSummarisesASuccess) {
    Sandbox box;
    const QString output = box.FilePath(QStringLiteral("city.rn"));
    QFile old(output);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old map");
    old.close();
    const auto run = [&](const QStringList& arguments) {
        QProcess program;
        program.start(QStringLiteral(KORVENET_IMPORT), arguments);
        EXPECT_TRUE(program.waitForFinished(30000));
        return std::pair(program.exitCode(), QString::fromUtf8(program.readAllStandardOutput() +
                                                               program.readAllStandardError()));
    };
    const QString input = box.FilePath(QStringLiteral("city.osm"));
    ASSERT_TRUE(CityData(Cities[1]).Save(input));

    const auto [emptyBox, emptyText] =
        run({QStringLiteral("--bbox"), QStringLiteral("1,1,1.1,1.1"), input, output});
    EXPECT_EQ(emptyBox, 1);
    EXPECT_TRUE(emptyText.contains(u"no map data in the box")) << emptyText.toStdString();
    const auto [badBox, badText] =
        run({QStringLiteral("--bbox"), QStringLiteral("2,1,1,2"), input, output});
    EXPECT_EQ(badBox, 1);
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old map");
    kept.close();

    const auto [ok, summary] = run({input, output});
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(summary.contains(u"7 figures (3 areas, 3 lines), 3 labels in UTF-8"))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(u"skipped: 1 footpaths")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(u"skipped: 1 tagged ways of no kind")) << summary.toStdString();
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ReadKartFileInfo(kept.read(KartFileHeaderSize)).Reference);
    kept.close();

    // Damaged PBF files found by fuzzing, one with a string that runs the tags of a way
    // past their end, one with a block of no type: errors, and no map written.
    ASSERT_TRUE(QFile::remove(output));
    for (const char* damaged : {"tag-overread", "missing-blob-type"}) {
        ASSERT_TRUE(QFile::copy(
            QStringLiteral(KORVENET_FUZZ_REGRESSIONS "/OsmPbfFuzz/") + QString::fromUtf8(damaged),
            box.FilePath(QStringLiteral("damaged.osm.pbf"))));
        const auto [status, text] = run({box.FilePath(QStringLiteral("damaged.osm.pbf")), output});
        EXPECT_EQ(status, 1) << damaged;
        EXPECT_TRUE(text.contains(u"damaged")) << text.toStdString();
        EXPECT_FALSE(QFile::exists(output)) << damaged;
        QFile::remove(box.FilePath(QStringLiteral("damaged.osm.pbf")));
    }
}

// A file saved by an editor: objects not yet uploaded have negative ids, and nodes,
// ways and relations come in no order, mixed with uploaded ones. All of it is kept.
TEST(OsmImportEditorFiles, NegativeIdsAndAnyOrderImportAsAnyOther) {
    Sandbox box;
    OsmImportOptions options;
    options.Input = box.FilePath(QStringLiteral("edited.osm"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(KORVENET_FUZZ_REGRESSIONS "/OsmXmlFuzz/editor-new-objects.osm"),
                    options.Input));
    const OsmImport import = ImportOsm(options);
    std::vector<uint16_t> styles = Styles(Records(import.Map.Bytes(), false));
    EXPECT_EQ(styles, (std::vector<uint16_t>{1, 57})) << import.Summary.Text().toStdString();
    EXPECT_EQ(import.Summary.Areas, 1) << "the new lake";
    EXPECT_EQ(import.Summary.Lines, 1) << "the road through a new node";
    const std::vector<Record> records = Records(import.Map.Bytes(), false);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Points.size(), 5);
    EXPECT_EQ(records[1].Points.size(), 3) << "all three nodes found";
    EXPECT_TRUE(import.Summary.Skipped.contains(
        {QStringLiteral("objects given again, their last version kept"), 1}))
        << import.Summary.Text().toStdString();
}

namespace {

// Lakes with an island each, more of them than one PBF block holds: the relations fill
// blocks of their own at the end of a PBF file.
OsmFixture Lakes(int count) {
    OsmFixture osm(47.14, 9.52);
    for (int i = 0; i < count; ++i) {
        const QPointF centre((i % 100) * 300.0, (i / 100) * 300.0);
        const int64_t shore = osm.Way(OsmFixture::Square(centre, 200), {}, true);
        const int64_t island = osm.Way(OsmFixture::Square(centre, 50), {}, true);
        osm.Relation({{shore, "outer"}, {island, "inner"}},
                     {{"type", "multipolygon"}, {"natural", "water"}});
    }
    osm.Way({{0, -100}, {30000, -100}}, {{"highway", "primary"}, {"name", "Shore Road"}});
    return osm;
}

// The objects of the XML file as PBF, written by libosmium in the given order of kinds.
void WritePbf(const QString& xml, const QString& pbf,
              std::initializer_list<osmium::osm_entity_bits::type> order) {
    osmium::io::Writer writer{pbf.toStdString(), osmium::io::overwrite::allow};
    for (const osmium::osm_entity_bits::type kinds : order) {
        osmium::io::Reader reader{xml.toStdString(), kinds};
        while (osmium::memory::Buffer buffer = reader.read()) {
            writer(std::move(buffer));
        }
        reader.close();
    }
    writer.close();
}

}  // namespace

// However the file is read, the map is the same: XML in two passes over the file, PBF
// whose relations come last (the first pass reads only its last blocks), PBF whose
// relations come first (the short first pass misses them and the file is read again),
// each with the node locations in memory and in a file.
TEST(OsmImportPasses, EveryWayOfReadingMakesTheSameMap) {
    Sandbox box;
    const QString xml = box.FilePath(QStringLiteral("lakes.osm"));
    constexpr int LakeCount = 8100;
    ASSERT_TRUE(Lakes(LakeCount).Save(xml));
    const QString sorted = box.FilePath(QStringLiteral("sorted.osm.pbf"));
    const QString relationsFirst = box.FilePath(QStringLiteral("relations-first.osm.pbf"));
    using osmium::osm_entity_bits::node, osmium::osm_entity_bits::way,
        osmium::osm_entity_bits::relation;
    WritePbf(xml, sorted, {node, way, relation});
    WritePbf(xml, relationsFirst, {relation, node, way});

    OsmImportOptions options;
    options.Input = xml;
    options.Index = OsmNodeIndex::Memory;
    const OsmImport reference = ImportOsm(options);
    EXPECT_EQ(reference.Summary.Areas, LakeCount);
    for (const QString& input : {xml, sorted, relationsFirst}) {
        for (const OsmNodeIndex index : {OsmNodeIndex::Memory, OsmNodeIndex::Disk}) {
            options.Input = input;
            options.Index = index;
            options.IndexFolder = box.Folder();
            const OsmImport import = ImportOsm(options);
            EXPECT_EQ(import.Map.Bytes(), reference.Map.Bytes())
                << input.toStdString() << (index == OsmNodeIndex::Disk ? " on disk" : "");
            EXPECT_EQ(import.Summary.Text(), reference.Summary.Text());
        }
    }
    EXPECT_EQ(QDir(box.Folder()).entryList(QDir::Files).size(), 3) << "the disk index is gone";
}

// A real town, every kind of the map in it, makes the same bytes as it always has (the
// map kept beside it).
TEST(OsmImportRealData, ATownMakesTheMapItAlwaysMade) {
    QFile expected(QStringLiteral(KORVENET_IMPORT_DATA "/vaduz-centre.rn"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    OsmImportOptions options;
    options.Input = QStringLiteral(KORVENET_IMPORT_DATA "/vaduz-centre.osm.pbf");
    for (const OsmNodeIndex index : {OsmNodeIndex::Memory, OsmNodeIndex::Disk}) {
        options.Index = index;
        const OsmImport import = ImportOsm(options);
        EXPECT_EQ(import.Summary.Areas, 76);
        EXPECT_TRUE(import.Map.Bytes() == expected.readAll())
            << "the map differs" << (index == OsmNodeIndex::Disk ? " on disk" : "");
        expected.seek(0);
    }
}

// The automatic choice keeps the node locations in a file when the import would not fit
// in the memory free: a PBF file needs several times its size, XML much less than its
// size. A choice made by the user stands whatever is free; every choice makes the same map.
TEST(OsmImportNodeIndex, TheAutomaticChoiceWeighsTheFileAgainstTheMemoryFree) {
    Sandbox box;
    const QString pbf = QStringLiteral(KORVENET_IMPORT_DATA "/vaduz-centre.osm.pbf");
    const QString xml = box.FilePath(QStringLiteral("vaduz-centre.osm"));
    WritePbf(pbf, xml, {osmium::osm_entity_bits::nwr});  // the writer takes the name's format
    const qint64 pbfSize = QFileInfo(pbf).size(), xmlSize = QFileInfo(xml).size();
    ASSERT_GT(xmlSize, 4 * pbfSize);
    struct Case {
        QString Input;
        OsmNodeIndex Index;
        qint64 Free;
        bool OnDisk;
    };
    constexpr qint64 Plenty = qint64(1) << 40;
    const Case cases[] = {
        {pbf, OsmNodeIndex::Automatic, Plenty, false},  {pbf, OsmNodeIndex::Automatic, 1024, true},
        {pbf, OsmNodeIndex::Automatic, pbfSize, true},   // a PBF file needs more than its size
        {xml, OsmNodeIndex::Automatic, xmlSize, false},  // XML less than its size
        {xml, OsmNodeIndex::Automatic, 1024, true},     {pbf, OsmNodeIndex::Memory, 1024, false},
        {pbf, OsmNodeIndex::Disk, Plenty, true},
    };
    OsmImportOptions options;
    options.Input = pbf;
    options.Index = OsmNodeIndex::Memory;
    const QByteArray reference = ImportOsm(options).Map.Bytes();
    options.IndexFolder = box.Folder();
    for (const Case& c : cases) {
        options.Input = c.Input;
        options.Index = c.Index;
        options.FreeMemory = c.Free;
        const OsmImport import = ImportOsm(options);
        const std::string name = QFileInfo(c.Input).fileName().toStdString() + " with " +
                                 std::to_string(c.Free) + " bytes free";
        EXPECT_EQ(import.Summary.NodesOnDisk, c.OnDisk) << name;
        EXPECT_TRUE(import.Map.Bytes() == reference) << name;
    }
}
