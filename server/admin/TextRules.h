#pragma once

#include <optional>
#include <string>

// What the client holds in Windows-1251 short strings is checked in Windows-1251 before
// it is stored. Each check gives the reason for refusing a UTF-8 text, or none.
namespace TextRules {

// Logins and passwords: 1 to 16 characters, all in Windows-1251.
std::optional<std::string> Login(const std::string& text);
std::optional<std::string> Password(const std::string& text);
// Device numbers: as logins, and without "%", "/", "\", ":" or control characters,
// since the client splits lines at "%" and names a cache file after the number.
std::optional<std::string> Number(const std::string& text);
// Device and fleet names: at most 32 characters (fleet names at least 1), without "%"
// or control characters.
std::optional<std::string> Name(const std::string& text, bool mayBeEmpty);
// Ingest tokens: 20 to 64 letters, digits, "-", "_" or ".", which pass unchanged
// through a URL's query and an NMEA line.
std::optional<std::string> Token(const std::string& text);

// The Windows-1251 bytes of a UTF-8 text; none when a character has no byte there.
std::optional<std::string> ToCp1251(const std::string& utf8);

}  // namespace TextRules
