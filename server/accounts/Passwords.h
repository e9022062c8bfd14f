#pragma once

#include <string>
#include <string_view>

// Argon2id through libsodium's crypto_pwhash_str at its INTERACTIVE limits (64 MB and
// a few tenths of a second per hash). Passwords are the Windows-1251 bytes the client
// sends. Throws std::runtime_error when libsodium cannot start or runs out of memory.
std::string HashPassword(std::string_view password);
bool PasswordMatches(const std::string& hash, std::string_view password);
// Random text of letters and digits from libsodium's generator.
std::string RandomToken(size_t length);
