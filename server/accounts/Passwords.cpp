/*
 * Hashes and verifies passwords and draws random tokens with libsodium, each after making sure
 * that the library has started.
 */
#include "accounts/Passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace {
void StartSodium() {
    // Initialised once, even when several threads arrive together; sodium_init returns 1 if
    // already started, so only a negative result is a failure.
    static const bool started = sodium_init() >= 0;
    if (!started) {
        throw std::runtime_error("libsodium cannot start");
    }
}
}  // namespace

std::string HashPassword(std::string_view password) {
    StartSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    return hash;
}

bool PasswordMatches(const std::string& hash, std::string_view password) {
    StartSodium();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomToken(size_t length) {
    StartSodium();
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string token;
    for (size_t i = 0; i < length; ++i) {
        // sizeof counts the ending zero, so one less gives the 62 characters, drawn without the
        // bias of a modulo.
        token += Alphabet[randombytes_uniform(sizeof Alphabet - 1)];
    }
    return token;
}
