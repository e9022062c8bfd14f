#pragma once

#include <osmium/memory/buffer.hpp>

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "OsmInput.h"

// In a PBF file sorted by type the relations come last: the blocks from the end back
// to the last one that holds nodes or ways hold them all, and the multipolygon pass
// needs no other block decompressed.

// Hands `apply` the relations of the file's last blocks, in the file's order, each of
// those blocks decompressed once; returns how many relations it handed. None when a
// block is compressed in a way libosmium does not read (the whole file is read then).
// Raises what libosmium's reader raises on a damaged block.
std::optional<size_t> ReadTailRelations(const QString& path, const std::vector<PbfBlock>& blocks,
                                        const std::function<void(osmium::memory::Buffer&)>& apply);
