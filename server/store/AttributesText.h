#pragma once

#include <map>
#include <string>

// A report's other fields as one JSON object, for the attributes column; none as NULL
// would be, an empty text.
std::string AttributesText(const std::map<std::string, std::string>& attributes);
