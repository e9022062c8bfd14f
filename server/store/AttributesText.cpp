#include "store/AttributesText.h"

#include <cstdio>

namespace {
void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    out += '"';
}
}  // namespace

std::string AttributesText(const std::map<std::string, std::string>& attributes) {
    if (attributes.empty()) {
        return {};
    }
    std::string text = "{";
    for (const auto& [name, value] : attributes) {
        if (text.size() > 1) {
            text += ',';
        }
        AppendQuoted(text, name);
        text += ':';
        AppendQuoted(text, value);
    }
    return text + '}';
}
