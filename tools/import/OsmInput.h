#pragma once

#include <osmium/handler.hpp>
#include <osmium/io/file.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm/tag.hpp>

#include <QString>

#include <stdexcept>
#include <vector>

// What the importer checks before libosmium 2.19 reads, or before its own handlers
// read, what a damaged file could make them read past.

// A damaged file: what is wrong with it.
class OsmDamageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a tag list's keys and values end exactly where the list does. A string of a
// damaged PBF with a zero byte in it makes the list's texts run on past its end, where
// every reader of the tags (osmium's own included) would go on reading.
bool TagsIntact(const osmium::TagList& tags);

// Raises OsmDamageError at the first object whose tags are not intact; put before every
// handler that reads tags.
class TagsCheck : public osmium::handler::Handler {
public:
    void osm_object(const osmium::OSMObject& object) const;
};

// A block of a PBF file: where its data lies.
struct PbfBlock {
    qint64 DataAt, DataSize;
    bool Header;  // OSMHeader, else OSMData
};

// Every block of a PBF file named by its type, of a size that fits the file and the
// format's bounds; raises OsmDamageError. None in other formats.
std::vector<PbfBlock> CheckPbfBlocks(const QString& path, const osmium::io::File& file);

// Every object of the file, with intact tags, in the order osmium's readers expect:
// nodes, ways, relations, each by id, negative ids first by their absolute value; of
// an object given twice, its last version, and `repeated` counts the others.
osmium::memory::Buffer SortedObjects(const osmium::io::File& file, int& repeated);
