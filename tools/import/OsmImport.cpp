#include "OsmImport.h"

#include <osmium/area/assembler.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/check_order.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/index/map/sparse_file_array.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/osm/box.hpp>
#include <osmium/relations/relations_manager.hpp>
#include <osmium/tags/taglist.hpp>
#include <osmium/thread/pool.hpp>
#include <osmium/util/progress_bar.hpp>
#include <osmium/visitor.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineF>
#include <QStringList>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <ranges>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "LineChains.h"
#include "OsmInput.h"
#include "OsmStyles.h"
#include "PbfTail.h"
#include "platform/Cp1251.h"

namespace {

// A sphere of the Earth's mean radius: a map unit is a metre to well under one per
// cent over a city.
constexpr double EarthRadius = 6371008.8;
// Label texts are at most this many bytes: the file's scrambling counts in one byte.
constexpr qsizetype MaxLabelBytes = 255;
// A street's name is written again only this far (map units) from its last place.
constexpr double SameNameDistance = 300;
// Lines are written in pieces (CutPieces), each with a box at least this wide and tall:
// so every piece is a large figure, drawn unless its box reaches past every edge of the
// picture, instead of a small one, which is drawn only wholly inside it (a straight
// street has a box of almost no area).
constexpr double MinLineBox = 72;  // 72 × 72 > 5000 square units
// Segments whose directions differ by less than this make one straight run.
constexpr double StraightDegrees = 12;

using Points = std::vector<QPointF>;  // longitude, latitude; map x, y once projected

struct GeoFigure {
    const OsmStyleRule* Rule;
    Points Shape;  // a line, or an area's outer ring
    TKartKind Kind;
    std::vector<Points> Holes = {};
};

struct GeoName {
    QString Text;
    float Size;
    Points Line;  // a street's, or the one place of a place name
    bool Place;
};

// Why objects were left out, counted.
class SkipCounts {
public:
    void Add(const char* why, int count = 1) {
        if (count > 0) {
            Counts[why] += count;
        }
    }
    void Add(const SkipCounts& other) {
        for (const auto& [why, count] : other.Counts) {
            Counts[why] += count;
        }
    }
    QList<std::pair<QString, int>> List() const {
        QList<std::pair<QString, int>> list;
        for (const auto& [why, count] : Counts) {
            list.append({QString::fromUtf8(why), count});
        }
        return list;
    }

private:
    std::map<std::string, int> Counts;
};

osmium::Box EnvelopeOf(const Points& points) {
    osmium::Box box;
    for (const QPointF& p : points) {
        box.extend(osmium::Location(p.x(), p.y()));
    }
    return box;
}

bool Overlaps(const osmium::Box& a, const OsmBox& b) {
    return a.valid() && a.bottom_left().lon() <= b.MaxLon && a.top_right().lon() >= b.MinLon &&
           a.bottom_left().lat() <= b.MaxLat && a.top_right().lat() >= b.MinLat;
}

template <class NodeRefs>
Points Locations(const NodeRefs& nodes) {
    Points points;
    for (const osmium::NodeRef& node : nodes) {
        if (node.location().valid()) {
            points.emplace_back(node.location().lon(), node.location().lat());
        }
    }
    return points;
}

// How lines are told apart for joining: drawn alike, and streets by their names.
using LineKindKey = std::tuple<uint16_t, uint8_t, uint8_t, float, std::string>;

// The second pass: figures and names in longitude and latitude, as they come. Ways are
// collected by several at once, a buffer each, and taken over in the order of the file.
class Collector : public osmium::handler::Handler {
public:
    Collector(const OsmImportOptions& options, SkipCounts& skipped)
        : Options(options), Skipped(skipped) {}

    void node(const osmium::Node& node) {
        const OsmStyleRule* rule = FindOsmStyle(node.tags(), OsmShape::Place);
        const char* name = node.tags().get_value_by_key("name");
        if (rule == nullptr || name == nullptr || *name == '\0' || !node.location().valid()) {
            return;
        }
        const Points at{QPointF(node.location().lon(), node.location().lat())};
        if (Keep(at)) {
            Names.push_back({QString::fromUtf8(name), rule->LabelSize, at, true});
        }
    }

    void way(const osmium::Way& way) {
        const OsmStyleRule* rule = FindOsmStyle(way.tags(), OsmShape::Line);
        if (rule == nullptr) {
            if (!way.tags().empty() && FindOsmStyle(way.tags(), OsmShape::Area) == nullptr) {
                Skipped.Add("tagged ways of no kind the map draws");
            }
            return;
        }
        // A way of no nodes (a damaged file can hold one) is neither closed nor open.
        if (!way.nodes().empty() && way.is_closed() && way.tags().has_tag("area", "yes")) {
            return;  // a square or a yard, drawn by no area rule
        }
        if (rule->Path && !Options.Paths) {
            Skipped.Add("footpaths, cycleways and steps (--paths draws them)");
            return;
        }
        Points line = Locations(way.nodes());
        const auto located = [](const osmium::NodeRef& node) { return node.location().valid(); };
        const auto first = std::find_if(way.nodes().begin(), way.nodes().end(), located);
        const auto last = std::find_if(way.nodes().crbegin(), way.nodes().crend(), located);
        if (line.size() < 2) {
            Skipped.Add("ways whose nodes are missing from the file");
            return;
        }
        if (!Keep(line)) {
            return;
        }
        ChainWay chain{-1, first->ref(), last->ref(), line};
        if (chain.First == chain.Last) {
            for (const osmium::NodeRef& node : way.nodes()) {
                if (located(node)) {
                    chain.Nodes.push_back(node.ref());
                }
            }
        }
        Ways.push_back(std::move(chain));
        WayKinds.emplace_back(LineKind(rule, way.tags()), rule);
        ++LineCount;
        const char* name = way.tags().get_value_by_key("name");
        if (name != nullptr && *name != '\0' && rule->LabelSize > 0) {
            Names.push_back({QString::fromUtf8(name), rule->LabelSize, std::move(line), false});
        }
    }

    void area(const osmium::Area& area) {
        const OsmStyleRule* rule = FindOsmStyle(area.tags(), OsmShape::Area);
        if (rule == nullptr) {
            return;
        }
        const auto outers = area.outer_rings();
        if (outers.empty()) {
            Skipped.Add("areas whose rings do not close");
            return;
        }
        bool kept = false;
        for (const osmium::OuterRing& outer : outers) {
            Points shape = Locations(outer);
            if (shape.size() < 4 || !Keep(shape)) {
                continue;
            }
            Figures.push_back({rule, std::move(shape), kkArea, Holes(area.inner_rings(outer))});
            kept = true;
        }
        AreaCount += kept;
    }

    // The figures another collector made, from `first` on, `count` of them.
    void TakeFigures(Collector& part, size_t first, size_t count) {
        std::move(part.Figures.begin() + qsizetype(first),
                  part.Figures.begin() + qsizetype(first + count), std::back_inserter(Figures));
    }

    // All but the figures of another collector, read after what this one holds: its
    // lines numbered by kind, as if read here.
    void TakeLines(Collector& part) {
        for (size_t i = 0; i < part.Ways.size(); ++i) {
            auto& [key, rule] = part.WayKinds[i];
            const auto [kind, added] = Kinds.try_emplace(std::move(key), int(KindRules.size()));
            if (added) {
                KindRules.push_back(rule);
            }
            part.Ways[i].Kind = kind->second;
            Ways.push_back(std::move(part.Ways[i]));
        }
        std::move(part.Names.begin(), part.Names.end(), std::back_inserter(Names));
        Envelope.extend(part.Envelope);
        AreaCount += part.AreaCount;
        LineCount += part.LineCount;
        Skipped.Add(part.Skipped);
    }

    const OsmImportOptions& Options;
    std::vector<GeoFigure> Figures;
    std::vector<ChainWay> Ways;                  // lines, joined into chains once all are read
    std::vector<const OsmStyleRule*> KindRules;  // of each ChainWay::Kind
    std::vector<GeoName> Names;
    osmium::Box Envelope;  // of what is kept
    int AreaCount = 0, LineCount = 0;

    void SkipIncomplete() { Skipped.Add("areas whose member ways are missing from the file"); }

private:
    // Lines are joined when drawn alike; streets only with streets of their name.
    static LineKindKey LineKind(const OsmStyleRule* rule, const osmium::TagList& tags) {
        const char* name =
            rule->Layer == OsmLayer::Streets ? tags.get_value_by_key("name", "") : "";
        return {rule->Style, uint8_t(rule->Layer), rule->PenWidth, rule->MinScale, name};
    }

    // Whether an object is kept (it reaches into the box); what is kept widens the
    // envelope.
    bool Keep(const Points& points) {
        const osmium::Box box = EnvelopeOf(points);
        if (Options.Box && !Overlaps(box, *Options.Box)) {
            Skipped.Add("objects outside the box");
            return false;
        }
        Envelope.extend(box);
        return true;
    }

    // The inner rings of an outer ring, each closed; islands of every size are holes.
    template <class InnerRings>
    static std::vector<Points> Holes(const InnerRings& inners) {
        std::vector<Points> holes;
        for (const osmium::InnerRing& inner : inners) {
            Points hole = Locations(inner);
            if (hole.size() >= 4) {
                holes.push_back(std::move(hole));
            }
        }
        return holes;
    }

    SkipCounts& Skipped;
    std::vector<std::pair<LineKindKey, const OsmStyleRule*>> WayKinds;  // of each of Ways
    std::map<LineKindKey, int> Kinds;                                   // numbered
};

osmium::TagsFilter AreaFilter() {
    osmium::TagsFilter filter{false};
    for (const OsmStyleRule& rule : OsmStyleTable()) {
        if (rule.Shape != OsmShape::Area) {
            continue;
        }
        if (rule.Value == nullptr) {
            filter.add_rule(true, osmium::TagMatcher{rule.Key});
        } else {
            filter.add_rule(true, osmium::TagMatcher{rule.Key, rule.Value});
        }
    }
    return filter;
}

// Every buffer of one pass over the data, handed to `apply`.
using OsmApply = std::function<void(osmium::memory::Buffer&)>;
using OsmPass = std::function<void(const OsmApply&)>;

// The second pass met relations the first did not: they were not all in the PBF
// file's last blocks.
struct RelationsMissed {};

// Node locations in memory, or for extracts larger than memory in a file that the
// system pages in and out.
using MemoryIndex = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
using DiskIndex =
    osmium::index::map::SparseFileArray<osmium::unsigned_object_id_type, osmium::Location>;

// How areas are assembled; an assembler keeps a reference to it.
const osmium::area::Assembler::config_type& AreaAssembly() {
    static const osmium::area::Assembler::config_type config = [] {
        osmium::area::Assembler::config_type made;
        made.create_empty_areas = true;  // broken areas come out empty and are counted
        return made;
    }();
    return config;
}

// The areas of multipolygon relations, made once their last member way is read (as
// libosmium's MultipolygonManager makes them); those of closed ways are made by the
// threads that read the ways (ClosedWayArea).
class RelationAreas
    : public osmium::relations::RelationsManager<RelationAreas, false, true, false> {
public:
    RelationAreas() : Filter(AreaFilter()) {}

    // Relations tagged type=multipolygon or type=boundary, of a kind the map draws,
    // with at least one way among their members.
    bool new_relation(const osmium::Relation& relation) const {
        const char* type = relation.tags().get_value_by_key("type");
        if (type == nullptr ||
            (std::strcmp(type, "multipolygon") != 0 && std::strcmp(type, "boundary") != 0) ||
            !osmium::tags::match_any_of(relation.tags(), Filter)) {
            return false;
        }
        return std::any_of(relation.members().cbegin(), relation.members().cend(),
                           [](const osmium::RelationMember& member) {
                               return member.type() == osmium::item_type::way;
                           });
    }

    void complete_relation(const osmium::Relation& relation) {
        std::vector<const osmium::Way*> ways;
        ways.reserve(relation.members().size());
        for (const osmium::RelationMember& member : relation.members()) {
            if (member.ref() != 0) {
                ways.push_back(get_member_way(member.ref()));
            }
        }
        try {
            osmium::area::Assembler assembler{AreaAssembly()};
            assembler(relation, ways, buffer());
        } catch (const osmium::invalid_location&) {
            // a member way with a node missing from an extract: no area
        }
    }

private:
    osmium::TagsFilter Filter;
};

// The area of a closed way of a kind the map draws (of at least four nodes, not tagged
// area=no), added to the buffer.
void ClosedWayArea(const osmium::Way& way, const osmium::TagsFilter& filter,
                   osmium::memory::Buffer& out) {
    const auto& nodes = way.nodes();
    if (nodes.size() <= 3 || !nodes.front().location() || !nodes.back().location() ||
        !way.ends_have_same_location() || way.tags().has_tag("area", "no") ||
        osmium::tags::match_none_of(way.tags(), filter)) {
        return;
    }
    try {
        osmium::area::Assembler assembler{AreaAssembly()};
        assembler(way, out);
    } catch (const osmium::invalid_location&) {
        // no area
    }
}

// A buffer of ways read by one thread: their node locations set, their lines, names
// and closed ways' areas collected.
struct WayPart {
    WayPart(osmium::memory::Buffer buffer, const OsmImportOptions& options)
        : Buffer(std::move(buffer)), Ways(options, Skipped) {}
    osmium::memory::Buffer Buffer;
    SkipCounts Skipped;
    Collector Ways;
    std::vector<uint32_t> AreasOfWay;  // how many of Ways.Figures each way of the buffer made
};

// Node locations as the ways look them up: once every node is set, only read, by
// several threads at once.
template <class Index>
using NodeLocations = osmium::handler::NodeLocationsForWays<Index, MemoryIndex>;

template <class Index>
std::unique_ptr<WayPart> ReadWays(osmium::memory::Buffer buffer,
                                  const NodeLocations<Index>& locations,
                                  const osmium::TagsFilter& filter,
                                  const OsmImportOptions& options) {
    auto part = std::make_unique<WayPart>(std::move(buffer), options);
    osmium::memory::Buffer areas{64 * 1024, osmium::memory::Buffer::auto_grow::yes};
    for (osmium::Way& way : part->Buffer.select<osmium::Way>()) {
        for (osmium::NodeRef& node : way.nodes()) {
            node.set_location(locations.get_node_location(node.ref()));
        }
        part->Ways.way(way);
        const size_t before = part->Ways.Figures.size();
        ClosedWayArea(way, filter, areas);
        for (const osmium::Area& area : areas.select<osmium::Area>()) {
            part->Ways.area(area);
        }
        areas.clear();
        part->AreasOfWay.push_back(uint32_t(part->Ways.Figures.size() - before));
    }
    return part;
}

// Buffers of ways being read on libosmium's pool, oldest first; waited for when left by
// an error, since they read the node index and the buffers of the pass.
class WaysInReading {
public:
    using Part = std::future<std::unique_ptr<WayPart>>;
    ~WaysInReading() {
        for (Part& part : Parts) {
            if (part.valid()) {
                part.wait();
            }
        }
    }
    std::deque<Part> Parts;
};

// The two passes (multipolygon relations, then nodes and ways with the relations'
// members); each checks every object's tags before anything reads them, and the order
// of the objects, which the node locations and the relations' members rely on. Nodes are
// read on this thread; once they are all in the index, ways are read a buffer a thread,
// and taken in the file's order. The second pass counts the relations it meets and
// raises RelationsMissed when the first had fewer.
template <class Index>
void ReadOsmWith(const OsmPass& relations, const OsmPass& rest, bool alongside, Index& positive,
                 Collector& collector) {
    RelationAreas multipolygons;
    TagsCheck tags;
    size_t relationCount = 0;
    const auto readRelations = [&] {
        osmium::handler::CheckOrder relationOrder;
        relations([&](osmium::memory::Buffer& buffer) {
            relationCount += size_t(std::ranges::distance(buffer.select<osmium::Relation>()));
            osmium::apply(buffer, tags, relationOrder, multipolygons);
        });
        multipolygons.prepare_for_lookup();
    };
    // Alongside the nodes, on a thread of its own, until the first way needs them.
    std::future<void> relationsRead =
        std::async(alongside ? std::launch::async : std::launch::deferred, readRelations);
    using AreasHandler = std::remove_reference_t<decltype(multipolygons.handler())>;
    std::optional<AreasHandler> areas;
    const auto relationsReady = [&] {
        if (!areas) {
            relationsRead.get();
            areas.emplace(multipolygons.handler([&collector](osmium::memory::Buffer&& buffer) {
                osmium::apply(buffer, collector);
            }));
        }
    };
    if (!alongside) {
        relationsReady();
    }

    // Editors' objects not yet uploaded have negative ids: kept like the others, and
    // few enough for memory.
    MemoryIndex negative;
    NodeLocations<Index> locations{positive, negative};
    locations.ignore_errors();  // nodes missing from an extract are counted, not fatal
    osmium::handler::CheckOrder order;
    const osmium::TagsFilter filter = AreaFilter();
    osmium::thread::Pool& pool = osmium::thread::Pool::default_instance();
    WaysInReading reading;
    // The oldest buffer of ways taken: after each way, the relations' areas it completed,
    // then its own.
    const auto takeOldest = [&] {
        const std::unique_ptr<WayPart> part = reading.Parts.front().get();
        reading.Parts.pop_front();
        size_t figure = 0, way = 0;
        for (const osmium::Way& read : part->Buffer.select<osmium::Way>()) {
            areas->way(read);
            multipolygons.flush_output();
            const size_t count = part->AreasOfWay[way++];
            collector.TakeFigures(part->Ways, figure, count);
            figure += count;
        }
        collector.TakeLines(part->Ways);
    };
    bool sealed = false;  // every node in the index
    size_t relationsAgain = 0;
    rest([&](osmium::memory::Buffer& buffer) {
        bool ways = false;
        for (osmium::OSMEntity& entity : buffer) {
            switch (entity.type()) {
                case osmium::item_type::node:
                    osmium::apply_item(entity, tags, order, locations, collector);
                    break;
                case osmium::item_type::way:
                    osmium::apply_item(entity, tags, order);
                    if (!sealed) {
                        relationsReady();
                        // The first way sorts the index where the nodes' ids were not in order.
                        locations.way(static_cast<osmium::Way&>(entity));
                        sealed = true;
                    }
                    ways = true;
                    break;
                case osmium::item_type::relation:
                    ++relationsAgain;
                    break;
                default:
                    break;
            }
        }
        if (!ways) {
            return;
        }
        reading.Parts.push_back(
            pool.submit([buffer = std::move(buffer), &locations, &filter, &collector]() mutable {
                return ReadWays(std::move(buffer), locations, filter, collector.Options);
            }));
        while (reading.Parts.size() > size_t(pool.num_threads())) {
            takeOldest();
        }
    });
    while (!reading.Parts.empty()) {
        takeOldest();
    }
    relationsReady();
    if (relationsAgain != relationCount) {
        throw RelationsMissed{};
    }
    multipolygons.for_each_incomplete_relation(
        [&collector](const osmium::relations::RelationHandle&) { collector.SkipIncomplete(); });
}

// A file of the disk index in the given folder, removed from it at once: it goes when
// the import ends, however it ends.
class IndexFile {
public:
    explicit IndexFile(const QString& folder) {
        std::string path =
            QDir(folder).absoluteFilePath(QStringLiteral("korvenet-nodes-XXXXXX")).toStdString();
        Fd = ::mkstemp(path.data());
        if (Fd < 0) {
            throw OsmImportError(
                QStringLiteral("cannot make the node index in %1").arg(folder).toStdString());
        }
        ::unlink(path.c_str());
    }
    ~IndexFile() { ::close(Fd); }
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;
    int Fd;
};

void ReadOsm(const OsmPass& relations, const OsmPass& rest, bool alongside,
             const OsmImportOptions& options, bool onDisk, Collector& collector) {
    if (!onDisk) {
        MemoryIndex positive;
        ReadOsmWith(relations, rest, alongside, positive, collector);
        return;
    }
    const IndexFile file(options.IndexFolder.isEmpty() ? QDir::tempPath() : options.IndexFolder);
    DiskIndex positive{file.Fd};
    ReadOsmWith(relations, rest, alongside, positive, collector);
}

// The size of the file in bytes (osmium's File counts its options, not its bytes).
qint64 FileBytes(const osmium::io::File& file) {
    return QFileInfo(QString::fromStdString(file.filename())).size();
}

// One pass over the file, shown on the progress bar where one is given.
OsmPass FilePass(const osmium::io::File& file, osmium::osm_entity_bits::type kinds,
                 osmium::ProgressBar* progress) {
    return [&file, kinds, progress](const OsmApply& apply) {
        // Neither pass needs the objects' versions, times and authors.
        osmium::io::Reader reader{file, kinds, osmium::io::read_meta::no};
        while (osmium::memory::Buffer buffer = reader.read()) {
            if (progress != nullptr) {
                progress->update(reader.offset());
            }
            apply(buffer);
        }
        reader.close();
        if (progress != nullptr) {
            progress->file_done(size_t(FileBytes(file)));
        }
    };
}

// The relations of a PBF file's last blocks, else of the whole file.
OsmPass TailPass(const QString& path, const std::vector<PbfBlock>& blocks, OsmPass whole) {
    return [&path, &blocks, whole = std::move(whole)](const OsmApply& apply) {
        if (!ReadTailRelations(path, blocks, apply)) {
            whole(apply);
        }
    };
}

// The file's objects sorted in memory: for files in another order, such as an editor's.
OsmPass SortedPass(osmium::memory::Buffer& sorted) {
    return [&sorted](const OsmApply& apply) { apply(sorted); };
}

// What /proc/meminfo says is available, in bytes; no limit where it says nothing.
qint64 AvailableMemory() {
    QFile info(QStringLiteral("/proc/meminfo"));
    if (info.open(QIODevice::ReadOnly)) {
        for (QByteArray line = info.readLine(); !line.isEmpty(); line = info.readLine()) {
            if (line.startsWith("MemAvailable:")) {
                return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
            }
        }
    }
    return std::numeric_limits<qint64>::max();
}

// Whether the node locations go to a file: asked for, or the import of a file of this
// size would not fit in the memory free now.
bool NodesOnDisk(const OsmImportOptions& options, const osmium::io::File& file) {
    if (options.Index != OsmNodeIndex::Automatic) {
        return options.Index == OsmNodeIndex::Disk;
    }
    // Bytes of PBF one byte of the input stands for, and the import's peak memory a
    // byte of PBF.
    const double asPbf = file.format() == osmium::io::file_format::pbf              ? 1
                         : file.compression() == osmium::io::file_compression::none ? 0.06
                                                                                    : 0.6;
    constexpr double MemoryPerPbfByte = 8;
    const qint64 free = options.FreeMemory >= 0 ? options.FreeMemory : AvailableMemory();
    return double(FileBytes(file)) * asPbf * MemoryPerPbfByte > double(free);
}
QPointF Projected(const QPointF& lonLat, const TGeoReference& reference) {
    return {(lonLat.x() - reference.Lon0) / reference.LonPerUnit,
            (lonLat.y() - reference.Lat0) / reference.LatPerUnit};
}

void Project(Points& points, const TGeoReference& reference) {
    for (QPointF& p : points) {
        p = Projected(p, reference);
    }
}

MapWriter::Box LineBox(const QList<QPointF>& points) {
    MapWriter::Box box = MapWriter::Enclosing(points);
    const auto widen = [](float& low, float& high) {
        const float missing = float(MinLineBox) - (high - low);
        if (missing > 0) {
            low -= missing / 2;
            high += missing / 2;
        }
    };
    widen(box.X1, box.X2);
    widen(box.Y2, box.Y1);
    return box;
}

// A figure as the map file takes it: projected, a line cut into pieces.
struct FigureRecord {
    const OsmStyleRule* Rule = nullptr;
    TKartKind Kind = kkArea;
    std::vector<QList<QPointF>> Pieces;  // of a line; of an area its outer ring
    QList<QList<QPointF>> Holes;         // of an area
    std::vector<MapWriter::Box> Boxes;   // of each piece of a line
};

// The figure's record; its points are freed.
FigureRecord Recorded(GeoFigure& figure, const TGeoReference& reference) {
    FigureRecord record{figure.Rule, figure.Kind, {}, {}, {}};
    Project(figure.Shape, reference);
    if (figure.Kind != kkLine) {
        for (Points& hole : figure.Holes) {
            Project(hole, reference);
            record.Holes.append(QList<QPointF>(hole.begin(), hole.end()));
        }
        record.Pieces.emplace_back(figure.Shape.begin(), figure.Shape.end());
    } else {
        for (const Points& piece : CutPieces(figure.Shape)) {
            record.Pieces.emplace_back(piece.begin(), piece.end());
            record.Boxes.push_back(LineBox(record.Pieces.back()));
        }
    }
    figure = {};
    return record;
}

void WriteFigure(MapWriter& map, const FigureRecord& figure) {
    if (figure.Kind != kkLine) {
        map.Area(figure.Rule->Style, figure.Pieces.front(), figure.Holes);
        return;
    }
    for (size_t i = 0; i < figure.Pieces.size(); ++i) {
        map.Figure(figure.Rule->Style, figure.Pieces[i], kkLine, figure.Boxes[i],
                   {figure.Rule->PenWidth, figure.Rule->MinScale});
    }
}

// The figures written in their order, projected and cut a share on each thread of
// libosmium's pool, so many at a time that only those are held twice.
void WriteFigures(MapWriter& map, std::vector<GeoFigure>& figures, const TGeoReference& reference) {
    constexpr size_t AtATime = 16384;
    osmium::thread::Pool& pool = osmium::thread::Pool::default_instance();
    const size_t threads = size_t(pool.num_threads());
    std::vector<FigureRecord> records;
    for (size_t first = 0; first < figures.size(); first += AtATime) {
        const size_t count = std::min(AtATime, figures.size() - first);
        records.assign(count, {});
        std::vector<std::future<void>> shares;
        // Shares too small to be worth handing over are not made.
        constexpr size_t MinShare = 1024;
        const size_t share = std::max(MinShare, (count + threads - 1) / threads);
        for (size_t from = 0; from < count; from += share) {
            shares.push_back(pool.submit([&, from] {
                for (size_t i = from; i < std::min(count, from + share); ++i) {
                    records[i] = Recorded(figures[first + i], reference);
                }
            }));
        }
        // All done before any error is raised: each writes the records.
        for (std::future<void>& done : shares) {
            done.wait();
        }
        for (std::future<void>& done : shares) {
            done.get();
        }
        for (const FigureRecord& record : records) {
            WriteFigure(map, record);
        }
    }
    figures.clear();
}

bool FitsWindows1251(const QString& text) { return Cp1251::Decode(Cp1251::Encode(text)) == text; }

// The text cut to whole characters that fit the label's byte limit.
QString FittingText(QString text, bool utf8) {
    const auto bytes = [utf8](const QString& t) {
        return utf8 ? t.toUtf8().size() : Cp1251::Encode(t).size();
    };
    while (bytes(text) > MaxLabelBytes) {
        text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return text;
}

struct Run {
    QPointF From, To;
    double Length() const { return QLineF(From, To).length(); }
};

// The longest stretch of a line whose segments keep about one direction.
Run LongestStraightRun(const Points& line) {
    Run best{line.front(), line.front()};
    size_t start = 0;
    double along = 0;  // length of the run from `start`
    for (size_t i = 1; i < line.size(); ++i) {
        const QLineF first(line[start], line[start + 1]);
        const QLineF segment(line[i - 1], line[i]);
        const double turn = std::abs(first.angleTo(segment));
        if (i - 1 > start && std::min(turn, 360 - turn) > StraightDegrees) {
            start = i - 1;
            along = 0;
        }
        along += segment.length();
        if (along > best.Length()) {
            best = {line[start], line[i]};
        }
    }
    return best;
}

// Places a street's name on its longest straight run, read from left to right.
class NamePlacer {
public:
    NamePlacer(MapWriter& map, SkipCounts& skipped) : Map(map), Skipped(skipped) {}

    void Place(const GeoName& name) {
        const double width = MapWriter::TextExtent(name.Size, name.Text.size()).width();
        if (name.Place) {
            Map.Label(name.Line.front() - QPointF(width / 2, 0), 0, name.Size, name.Text);
            return;
        }
        Run run = LongestStraightRun(name.Line);
        if (run.Length() < width / 2) {
            Skipped.Add("street names much longer than their street");
            return;
        }
        // Read from west to east; a street running due north or south from the bottom up.
        if (run.To.x() < run.From.x() ||
            (run.To.x() == run.From.x() && run.To.y() < run.From.y())) {
            std::swap(run.From, run.To);
        }
        const QPointF middle = (run.From + run.To) / 2;
        auto& places = Placed[name.Text];
        for (const QPointF& at : places) {
            if (QLineF(at, middle).length() < SameNameDistance) {
                Skipped.Add("street names repeated close by");
                return;
            }
        }
        places.push_back(middle);
        const QLineF baseline(run.From, run.To);
        const double angle = -baseline.angle();  // counter-clockwise, with y to the north
        const QPointF along = (run.To - run.From) / run.Length();
        Map.Label(middle - along * (width / 2), angle < -180 ? angle + 360 : angle, name.Size,
                  name.Text);
    }

private:
    MapWriter& Map;
    SkipCounts& Skipped;
    std::map<QString, std::vector<QPointF>> Placed;
};

}  // namespace

TGeoReference MetreReference(double latitude, double longitude) {
    const double latPerUnit = 180 / (std::numbers::pi * EarthRadius);
    return {latitude, longitude, latPerUnit,
            latPerUnit / std::cos(latitude * std::numbers::pi / 180)};
}

std::optional<OsmBox> ParseOsmBox(const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(values[i])) {
            return std::nullopt;
        }
    }
    const OsmBox box{values[0], values[1], values[2], values[3]};
    const bool valid = box.MinLon < box.MaxLon && box.MinLat < box.MaxLat && box.MinLon >= -180 &&
                       box.MaxLon <= 180 && box.MinLat >= -90 && box.MaxLat <= 90;
    return valid ? std::optional(box) : std::nullopt;
}

QString OsmImportSummary::Text() const {
    QString text = QStringLiteral("%1 figures (%2 areas, %3 lines), %4 labels%5\n")
                       .arg(Figures)
                       .arg(Areas)
                       .arg(Lines)
                       .arg(Labels)
                       .arg(Utf8Labels ? QStringLiteral(" in UTF-8") : QString());
    text += QStringLiteral(
                "reference: map (0, 0) at %1, %2; a unit is %3 degrees of latitude, "
                "%4 of longitude (a metre)\n")
                .arg(Reference.Lat0, 0, 'f', 7)
                .arg(Reference.Lon0, 0, 'f', 7)
                .arg(Reference.LatPerUnit, 0, 'g', 9)
                .arg(Reference.LonPerUnit, 0, 'g', 9);
    for (const auto& [why, count] : Skipped) {
        text += QStringLiteral("skipped: %1 %2\n").arg(count).arg(why);
    }
    return text;
}

OsmImport ImportOsm(const OsmImportOptions& options) {
    if (!QFileInfo(options.Input).isFile() || !QFileInfo(options.Input).isReadable()) {
        throw OsmImportError(
            QStringLiteral("cannot read %1: no such file").arg(options.Input).toStdString());
    }
    SkipCounts skipped;
    auto collector = std::make_unique<Collector>(options, skipped);
    bool onDisk = false;
    try {
        const osmium::io::File file{QFileInfo(options.Input).absoluteFilePath().toStdString()};
        const std::vector<PbfBlock> blocks = CheckPbfBlocks(options.Input, file);
        onDisk = NodesOnDisk(options, file);
        const auto restart = [&] {
            skipped = SkipCounts();
            collector = std::make_unique<Collector>(options, skipped);
        };
        try {
            // A PBF file is read once, but for the blocks of its relations.
            osmium::ProgressBar progress{size_t(FileBytes(file)) * (blocks.empty() ? 2 : 1),
                                         options.Progress};
            const OsmPass whole = FilePass(file, osmium::osm_entity_bits::relation,
                                           blocks.empty() ? &progress : nullptr);
            const OsmPass rest = FilePass(file, osmium::osm_entity_bits::nwr, &progress);
            try {
                // A PBF file's relations, read alongside its nodes, touch no progress bar.
                ReadOsm(blocks.empty() ? whole : TailPass(options.Input, blocks, whole), rest,
                        !blocks.empty(), options, onDisk, *collector);
            } catch (const RelationsMissed&) {
                restart();
                ReadOsm(whole, rest, false, options, onDisk, *collector);
            }
            progress.done();
        } catch (const osmium::out_of_order_error&) {
            restart();
            int repeated = 0;
            osmium::memory::Buffer sorted = SortedObjects(file, repeated);
            ReadOsm(SortedPass(sorted), SortedPass(sorted), false, options, onDisk, *collector);
            skipped.Add("objects given again, their last version kept", repeated);
        }
    } catch (const OsmImportError&) {
        throw;
    } catch (const std::exception& error) {
        throw OsmImportError(QStringLiteral("%1 is not OpenStreetMap data (.osm, .osm.bz2, "
                                            ".osm.pbf) that can be read: %2")
                                 .arg(options.Input, QString::fromUtf8(error.what()))
                                 .toStdString());
    }
    // What the reading freed (the node index, the relations' members, decoded blocks)
    // lies in the threads' heaps, where the map's making would not find it all: given
    // back, so that the peak is the larger of the two rather than their sum.
    malloc_trim(0);
    if (collector->Figures.empty() && collector->Ways.empty() && collector->Names.empty()) {
        throw OsmImportError((options.Box
                                  ? QStringLiteral("no map data in the box in %1")
                                  : QStringLiteral("no map data in %1: no roads, areas or places"))
                                 .arg(options.Input)
                                 .toStdString());
    }

    const osmium::Location centre{
        (collector->Envelope.bottom_left().lon() + collector->Envelope.top_right().lon()) / 2,
        (collector->Envelope.bottom_left().lat() + collector->Envelope.top_right().lat()) / 2};
    OsmImport result;
    OsmImportSummary& summary = result.Summary;
    summary.Reference = MetreReference(centre.lat(), centre.lon());
    summary.NodesOnDisk = onDisk;
    summary.Utf8Labels =
        std::any_of(collector->Names.begin(), collector->Names.end(),
                    [](const GeoName& name) { return !FitsWindows1251(name.Text); });
    result.Map.SetFileInfo({summary.Reference, summary.Utf8Labels, true});

    for (Chain& chain : JoinChains(std::move(collector->Ways))) {
        collector->Figures.push_back(
            {collector->KindRules[size_t(chain.Kind)], std::move(chain.Line), kkLine});
    }
    std::stable_sort(
        collector->Figures.begin(), collector->Figures.end(),
        [](const GeoFigure& a, const GeoFigure& b) { return a.Rule->Layer < b.Rule->Layer; });
    WriteFigures(result.Map, collector->Figures, summary.Reference);
    NamePlacer names(result.Map, skipped);
    for (GeoName& name : collector->Names) {
        Project(name.Line, summary.Reference);
        name.Text = FittingText(name.Text, summary.Utf8Labels);
        names.Place(name);
    }
    summary.Figures = result.Map.Figures();
    summary.Labels = result.Map.Labels();
    summary.Areas = collector->AreaCount;
    summary.Lines = collector->LineCount;
    summary.Skipped = skipped.List();
    return result;
}
