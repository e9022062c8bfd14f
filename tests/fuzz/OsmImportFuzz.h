#pragma once

#include <cstddef>
#include <cstdint>

// Imports the input as a file of the given name's format: it either fails with the
// importer's error or gives a map the program loads whole, with something in it.
void FuzzOsmImport(const uint8_t* data, size_t size, const char* fileName);
