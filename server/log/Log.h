#pragma once

#include <string>
#include <string_view>

// One line per event on standard error: UTC time, level, what happened. Texts that come
// from outside go through Escaped, so that nobody can write a line of their own.
namespace Log {

enum class Level { Error, Warning, Info, Debug };

// "error", "warning", "info" or "debug"; lines below it are left out.
void SetLevel(const std::string& level);
void Write(Level level, std::string_view text);

inline void Error(std::string_view text) { Write(Level::Error, text); }
inline void Warning(std::string_view text) { Write(Level::Warning, text); }
inline void Info(std::string_view text) { Write(Level::Info, text); }
inline void Debug(std::string_view text) { Write(Level::Debug, text); }

// Control characters, the backslash and the double quote escaped (\x{0a}, \\, \"): a
// UTF-8 text from a client stays on one line and inside its quotes.
std::string Escaped(std::string_view text);

}  // namespace Log
