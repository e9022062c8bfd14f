#pragma once

#include <cstdint>
#include <span>

namespace osmium {
class TagList;
}

// The groups of a map's figures in the order they are drawn: land cover, water and
// buildings under the lines, smaller roads under larger ones.
enum class OsmLayer : uint8_t {
    LandCover,
    Water,
    Buildings,
    Waterways,
    Railways,
    Paths,
    MinorRoads,
    Streets,
    MainRoads,
};

// What a tag makes of an OpenStreetMap object: a filled area, a line or a place name.
enum class OsmShape : uint8_t { Area, Line, Place };

// One row of the tag-to-style table: objects with tag Key=Value (any value when
// Value is null) are drawn with Style (the renderer's style codes) in Layer; names
// of lines and places are written at LabelSize map units (0: no name). A line may have
// its own pen width in pixels (0: its style's) and be drawn only from MinScale on (0:
// at every scale).
struct OsmStyleRule {
    const char* Key;
    const char* Value;
    OsmShape Shape;
    uint16_t Style;
    OsmLayer Layer;
    float LabelSize;
    bool Path;  // drawn only when paths are asked for
    uint8_t PenWidth = 0;
    float MinScale = 0;
};

// The scales from which a city's streets are drawn with their names: minor waterways
// come in there, and not in the overview.
inline constexpr float OsmStreetScale = 0.08f;

std::span<const OsmStyleRule> OsmStyleTable();

// The first rule of the table for an object's tags and shape; null when none.
const OsmStyleRule* FindOsmStyle(const osmium::TagList& tags, OsmShape shape);
