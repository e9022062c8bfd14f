/*
 * Decides how an OpenStreetMap object is drawn, from its tags and the shape it is taken for. One
 * constant table holds the rules, and a row's position is its priority: of the rows that fit, the
 * lowest wins. RowsByKey indexes the table by key on first use, so FindOsmStyle tests just the
 * rows whose key the object has. Callers get pointers or a span into the table itself, which lasts
 * as long as the program and needs no freeing.
 */
#include "OsmStyles.h"

#include <osmium/osm/tag.hpp>

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using enum OsmShape;
using enum OsmLayer;

// Style codes as the renderer draws them: 1 pale blue water, 0 white buildings with a
// black outline, 36 and 39 green, 24 pale green, 57 red main roads, 26 grey streets
// as wide as the scale makes them, 32 and 30 black lines that follow the scale,
// 29 a thin black line, 41 and 42 blue waterways: rivers 6 pixels wide at every scale,
// streams, ditches and drains 2 pixels wide from the street scales on.
constexpr std::array Table{
    OsmStyleRule{"natural", "water", Area, 1, Water, 0, false},
    OsmStyleRule{"waterway", "riverbank", Area, 1, Water, 0, false},
    OsmStyleRule{"landuse", "reservoir", Area, 1, Water, 0, false},
    OsmStyleRule{"landuse", "basin", Area, 1, Water, 0, false},
    OsmStyleRule{"building", nullptr, Area, 0, Buildings, 0, false},
    OsmStyleRule{"leisure", "park", Area, 36, LandCover, 0, false},
    OsmStyleRule{"leisure", "garden", Area, 36, LandCover, 0, false},
    OsmStyleRule{"landuse", "grass", Area, 36, LandCover, 0, false},
    OsmStyleRule{"landuse", "village_green", Area, 36, LandCover, 0, false},
    OsmStyleRule{"landuse", "recreation_ground", Area, 36, LandCover, 0, false},
    OsmStyleRule{"landuse", "forest", Area, 39, LandCover, 0, false},
    OsmStyleRule{"natural", "wood", Area, 39, LandCover, 0, false},
    OsmStyleRule{"landuse", "farmland", Area, 24, LandCover, 0, false},
    OsmStyleRule{"landuse", "meadow", Area, 24, LandCover, 0, false},
    OsmStyleRule{"landuse", "orchard", Area, 24, LandCover, 0, false},
    OsmStyleRule{"natural", "grassland", Area, 24, LandCover, 0, false},

    OsmStyleRule{"highway", "motorway", Line, 57, MainRoads, 20, false},
    OsmStyleRule{"highway", "motorway_link", Line, 57, MainRoads, 0, false},
    OsmStyleRule{"highway", "trunk", Line, 57, MainRoads, 20, false},
    OsmStyleRule{"highway", "trunk_link", Line, 57, MainRoads, 0, false},
    OsmStyleRule{"highway", "primary", Line, 57, MainRoads, 20, false},
    OsmStyleRule{"highway", "primary_link", Line, 57, MainRoads, 0, false},
    OsmStyleRule{"highway", "secondary", Line, 26, Streets, 16, false},
    OsmStyleRule{"highway", "secondary_link", Line, 26, Streets, 0, false},
    OsmStyleRule{"highway", "tertiary", Line, 26, Streets, 16, false},
    OsmStyleRule{"highway", "tertiary_link", Line, 26, Streets, 0, false},
    OsmStyleRule{"highway", "unclassified", Line, 26, Streets, 14, false},
    OsmStyleRule{"highway", "residential", Line, 26, Streets, 14, false},
    OsmStyleRule{"highway", "living_street", Line, 26, Streets, 14, false},
    OsmStyleRule{"highway", "road", Line, 26, Streets, 14, false},
    OsmStyleRule{"highway", "service", Line, 32, MinorRoads, 10, false},
    OsmStyleRule{"highway", "track", Line, 32, MinorRoads, 10, false},
    OsmStyleRule{"highway", "pedestrian", Line, 29, Paths, 10, true},
    OsmStyleRule{"highway", "footway", Line, 29, Paths, 0, true},
    OsmStyleRule{"highway", "path", Line, 29, Paths, 0, true},
    OsmStyleRule{"highway", "cycleway", Line, 29, Paths, 0, true},
    OsmStyleRule{"highway", "bridleway", Line, 29, Paths, 0, true},
    OsmStyleRule{"highway", "steps", Line, 29, Paths, 0, true},
    OsmStyleRule{"railway", "rail", Line, 30, Railways, 0, false},
    OsmStyleRule{"railway", "light_rail", Line, 30, Railways, 0, false},
    OsmStyleRule{"railway", "narrow_gauge", Line, 30, Railways, 0, false},
    OsmStyleRule{"railway", "tram", Line, 30, Railways, 0, false},
    OsmStyleRule{"railway", "subway", Line, 30, Railways, 0, false},
    OsmStyleRule{"waterway", "river", Line, 41, Waterways, 24, false},
    OsmStyleRule{"waterway", "canal", Line, 41, Waterways, 20, false},
    OsmStyleRule{"waterway", "stream", Line, 42, Waterways, 10, false, 2, OsmStreetScale},
    OsmStyleRule{"waterway", "ditch", Line, 42, Waterways, 0, false, 2, OsmStreetScale},
    OsmStyleRule{"waterway", "drain", Line, 42, Waterways, 0, false, 2, OsmStreetScale},

    OsmStyleRule{"place", "city", Place, 0, LandCover, 300, false},
    OsmStyleRule{"place", "town", Place, 0, LandCover, 200, false},
    OsmStyleRule{"place", "suburb", Place, 0, LandCover, 120, false},
    OsmStyleRule{"place", "village", Place, 0, LandCover, 100, false},
};

// Compares the value alone; the key has been matched by the lookup in RowsByKey. With a null
// Value, "yes" and "house" both fit and "no" does not.
bool Matches(const OsmStyleRule& rule, const char* value) {
    // "building=no" says that something is not a building.
    return rule.Value == nullptr ? std::strcmp(value, "no") != 0
                                 : std::strcmp(value, rule.Value) == 0;
}

// The rows of each key, in table order: an object's tags are looked up once each.
const std::unordered_map<std::string_view, std::vector<size_t>>& RowsByKey() {
    // Built once, on the first call. The string_view keys point at the literals in Table, so
    // nothing is copied. Going through the table from the top keeps each list ascending, which
    // FindOsmStyle relies on: "natural" gets rows 0, 11 and 15.
    static const auto rows = [] {
        std::unordered_map<std::string_view, std::vector<size_t>> byKey;
        for (size_t i = 0; i < Table.size(); ++i) {
            byKey[Table[i].Key].push_back(i);
        }
        return byKey;
    }();
    return rows;
}

}  // namespace

// The rows come in priority order, so a position in the span means the same as in FindOsmStyle.
std::span<const OsmStyleRule> OsmStyleTable() { return Table; }

// The order of the object's tags does not matter. For an area with landuse=grass and building=yes,
// grass gives row 7, then building gives row 4, and the building rule is returned. Path and
// MinScale are not looked at here: a footway gets its rule whether or not paths are wanted, and
// the caller has to decide.
const OsmStyleRule* FindOsmStyle(const osmium::TagList& tags, OsmShape shape) {
    // One past the last row stands for "nothing found yet", and any real row is smaller.
    size_t first = Table.size();
    const auto& rows = RowsByKey();
    for (const osmium::Tag& tag : tags) {
        const auto found = rows.find(tag.key());
        if (found == rows.end()) {
            continue;
        }
        for (const size_t row : found->second) {
            // The shape has to fit as well: waterway=riverbank taken as a line passes over row 1,
            // which is an area, and finds nothing. A row not below `first` cannot improve on the
            // rule another tag has already won.
            if (row < first && Table[row].Shape == shape && Matches(Table[row], tag.value())) {
                first = row;
                // The remaining rows of this key are further down the table and could only lose.
                break;
            }
        }
    }
    return first < Table.size() ? &Table[first] : nullptr;
}
