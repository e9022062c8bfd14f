// The importer on OpenStreetMap PBF.
#include "Fuzz.h"
#include "OsmImportFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzOsmImport(data, size, "input.osm.pbf");
    return 0;
}
