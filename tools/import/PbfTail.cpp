/*
 * Fetches the relations from the end of a PBF file without decompressing what comes before them.
 * ReadTailRelations walks the checked block list backwards, inflates each block, lets KindsOf look
 * at what it holds, and decodes it if relations are among it. The walk ends at the first block
 * with nodes or ways, or at a header block. The buffers are kept until the walk has succeeded and
 * only then handed over, in file order.
 */
#include "PbfTail.h"

#include <osmium/io/detail/pbf_decoder.hpp>
#include <protozero/pbf_reader.hpp>

#include <QFile>

#include <string>

namespace {

// What a primitive block's groups hold.
struct BlockKinds {
    bool Relations = false;
    bool NodesOrWays = false;
};

// Reads just the field tags inside each group and skips their contents, so no object is built to
// find out the kinds.
BlockKinds KindsOf(protozero::data_view block) {
    constexpr protozero::pbf_tag_type Group = 2;
    constexpr protozero::pbf_tag_type Nodes = 1, DenseNodes = 2, Ways = 3, Relations = 4;
    BlockKinds kinds;
    protozero::pbf_reader message(block);
    while (message.next(Group, protozero::pbf_wire_type::length_delimited)) {
        protozero::pbf_reader group = message.get_message();
        while (group.next()) {
            const auto tag = group.tag();
            kinds.Relations |= tag == Relations;
            kinds.NodesOrWays |= tag == Nodes || tag == DenseNodes || tag == Ways;
            group.skip();
        }
    }
    return kinds;
}

// The compressions libosmium's reader reads (zlib; lz4 where built with it).
bool Readable(const std::string& blob) {
    // The first field that is not the raw size decides. An empty blob, or one with nothing but a
    // raw size, is not readable.
    protozero::pbf_reader fields(blob);
    while (fields.next()) {
        switch (fields.tag()) {
            case 1:  // raw
            case 3:  // zlib
                return true;
#ifdef OSMIUM_WITH_LZ4
            case 6:
                return true;
#endif
            case 2:  // raw size
                fields.skip();
                break;
            default:
                return false;
        }
    }
    return false;
}

// A decoded block grows by chaining full buffers to the one it fills: the buffers in
// the order they were filled, as libosmium's reader hands them out.
std::vector<osmium::memory::Buffer> Unnested(osmium::memory::Buffer buffer) {
    std::vector<osmium::memory::Buffer> buffers;
    while (buffer.has_nested_buffers()) {
        buffers.push_back(std::move(*buffer.get_last_nested()));
    }
    // The outer buffer is the one filled last, so it goes to the end.
    buffers.push_back(std::move(buffer));
    return buffers;
}

}  // namespace

std::optional<size_t> ReadTailRelations(const QString& path, const std::vector<PbfBlock>& blocks,
                                        const std::function<void(osmium::memory::Buffer&)>& apply) {
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::vector<std::vector<osmium::memory::Buffer>> tail;  // last block first
    for (auto block = blocks.rbegin(); block != blocks.rend() && !block->Header; ++block) {
        std::string blob(size_t(block->DataSize), '\0');
        if (!input.seek(block->DataAt) ||
            input.read(blob.data(), block->DataSize) != block->DataSize) {
            return std::nullopt;
        }
        if (!Readable(blob)) {
            return std::nullopt;
        }
        // `data` may point into `blob` or `inflated`, so both have to live until the block is
        // decoded.
        std::string inflated;
        const protozero::data_view data = osmium::io::detail::decode_blob(blob, inflated);
        const BlockKinds kinds = KindsOf(data);
        if (kinds.Relations) {
            tail.push_back(Unnested(osmium::io::detail::PBFPrimitiveBlockDecoder{
                data, osmium::osm_entity_bits::relation, osmium::io::read_meta::no}()));
        }
        // Tested after the relations are taken, since one block may hold ways and relations
        // together.
        if (kinds.NodesOrWays) {
            break;
        }
    }
    size_t relations = 0;
    // `apply` is first called here, after the last return of nullopt, so a caller that falls back
    // to the whole file has not been given some relations already. Blocks visited as R3, R2 are
    // handed over as R2, R3.
    for (auto block = tail.rbegin(); block != tail.rend(); ++block) {
        for (osmium::memory::Buffer& buffer : *block) {
            relations += size_t(std::distance(buffer.begin(), buffer.end()));
            apply(buffer);
        }
    }
    return relations;
}
