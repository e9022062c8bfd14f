/*
 * Screens OpenStreetMap input for damage and can bring its objects into sorted order.
 * CheckPbfBlocks walks a PBF file from block to block, reading the small headers and stepping over
 * the data, and returns where each block's data lies. TagsIntact scans one tag list byte by byte,
 * and TagsCheck applies it to each object a reader delivers. SortedObjects puts TagsCheck ahead of
 * its own handler, then sorts pointers to the objects and copies the survivors into one buffer.
 * Damage ends in OsmDamageError.
 */
#include "OsmInput.h"

#include <osmium/io/any_input.hpp>
#include <osmium/osm/object_comparisons.hpp>
#include <osmium/visitor.hpp>
#include <protozero/pbf_reader.hpp>

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// The bounds libosmium's PBF reader holds a block to.
constexpr qint64 MaxBlockHeaderSize = 64 * 1024;
constexpr qint64 MaxBlockSize = 32 * 1024 * 1024;
}  // namespace

// Hops from zero byte to zero byte, as keys and values alternate, each ended by a zero. "k\0v\0"
// flips `key` twice and passes; a third string leaves it false, a key without a value. An empty
// list passes.
bool TagsIntact(const osmium::TagList& tags) {
    const char* at = reinterpret_cast<const char*>(tags.data()) + sizeof(osmium::TagList);
    const char* const end = reinterpret_cast<const char*>(tags.data()) + tags.byte_size();
    bool key = true;
    while (at < end) {
        const void* zero = std::memchr(at, '\0', size_t(end - at));
        if (zero == nullptr) {
            return false;
        }
        at = static_cast<const char*>(zero) + 1;
        key = !key;
    }
    return at == end && key;
}

void TagsCheck::osm_object(const osmium::OSMObject& object) const {
    if (!TagsIntact(object.tags())) {
        throw OsmDamageError("damaged data: the tags of " +
                             std::string(osmium::item_type_to_name(object.type())) + " " +
                             std::to_string(object.id()) + " run past their end");
    }
}

std::vector<PbfBlock> CheckPbfBlocks(const QString& path, const osmium::io::File& file) {
    std::vector<PbfBlock> blocks;
    if (file.format() != osmium::io::file_format::pbf) {
        return blocks;
    }
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        return blocks;  // the reader reports it
    }
    const qint64 size = input.size();
    for (qint64 at = 0; at < size;) {
        // `at` is captured by value, so the message names the block's first byte even after `at`
        // has moved on to the data.
        const auto fail = [at](const char* what) {
            throw OsmDamageError("damaged PBF: the block at byte " + std::to_string(at) + " " +
                                 what);
        };
        quint32 length = 0;
        if (input.read(reinterpret_cast<char*>(&length), 4) != 4) {
            fail("is cut short");
        }
        length = qFromBigEndian(length);
        if (length == 0 || length > MaxBlockHeaderSize || at + 4 + length > size) {
            fail("has a header of a size that cannot be");
        }
        const QByteArray header = input.read(length);
        std::string type;
        // Stays -1 when the header gives no size, which the range check below then refuses.
        qint64 dataSize = -1;
        try {
            protozero::pbf_reader fields(header.constData(), size_t(header.size()));
            while (fields.next()) {
                if (fields.tag() == 1 &&
                    fields.wire_type() == protozero::pbf_wire_type::length_delimited) {
                    type = fields.get_string();
                } else if (fields.tag() == 3 &&
                           fields.wire_type() == protozero::pbf_wire_type::varint) {
                    dataSize = fields.get_int32();
                } else {
                    fields.skip();
                }
            }
        } catch (const protozero::exception&) {
            fail("has a damaged header");
        }
        if (type != "OSMHeader" && type != "OSMData") {
            fail("has no type");
        }
        at += 4 + length;
        if (dataSize < 0 || dataSize > MaxBlockSize || at + dataSize > size) {
            fail("has a size that cannot be");
        }
        blocks.push_back({at, dataSize, type == "OSMHeader"});
        at += dataSize;
        // Steps over the data unread; the next length is expected right behind it.
        input.seek(at);
    }
    return blocks;
}

namespace {
// The objects of buffers kept elsewhere, in the order they were read.
class ObjectList : public osmium::handler::Handler {
public:
    void osm_object(const osmium::OSMObject& object) { Objects.push_back(&object); }
    std::vector<const osmium::OSMObject*> Objects;
};
}  // namespace

osmium::memory::Buffer SortedObjects(const osmium::io::File& file, int& repeated) {
    repeated = 0;
    std::vector<osmium::memory::Buffer> read;
    ObjectList list;
    osmium::io::Reader reader{file, osmium::io::read_meta::no};
    TagsCheck tags;
    while (osmium::memory::Buffer buffer = reader.read()) {
        osmium::apply(buffer, tags, list);
        // Moving a buffer leaves its memory in place, so the pointers in `list` stay good while
        // `read` grows. `read` has to outlive the copying below.
        read.push_back(std::move(buffer));
    }
    reader.close();
    auto& objects = list.Objects;
    // Stable: of the same object, the one read last comes last.
    std::stable_sort(objects.begin(), objects.end(), osmium::object_order_type_id_version());
    osmium::memory::Buffer sorted{1024 * 1024, osmium::memory::Buffer::auto_grow::yes};
    // Equal objects are neighbours now, and one followed by its equal is dropped. Three copies of
    // node 5 count 2 in `repeated`, and the third is kept.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i + 1 < objects.size() && objects[i + 1]->type() == objects[i]->type() &&
            objects[i + 1]->id() == objects[i]->id()) {
            ++repeated;
            continue;
        }
        sorted.add_item(*objects[i]);
        sorted.commit();
    }
    return sorted;
}
