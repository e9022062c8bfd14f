/*
 * Checks texts before they are stored and converts UTF-8 to Windows-1251. Logins, passwords,
 * numbers and names go through ShortText for encoding and length; all but passwords then go
 * through WithoutControls for forbidden characters. The first reason found is returned. Tokens are
 * checked byte by byte instead.
 */
#include "admin/TextRules.h"

#include <QString>

#include <algorithm>

#include "platform/Cp1251.h"

namespace TextRules {

namespace {

std::optional<std::string> ShortText(const std::string& text, const char* what, int most,
                                     bool mayBeEmpty) {
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // fromUtf8 replaces malformed bytes, so a text that does not come back the same was not UTF-8.
    if (decoded.toUtf8() != QByteArray::fromStdString(text)) {
        return std::string(what) + " is not UTF-8 text";
    }
    if (!ToCp1251(text)) {
        return std::string(what) + " has a character that Windows-1251 lacks";
    }
    if (decoded.isEmpty() && !mayBeEmpty) {
        return std::string(what) + " is empty";
    }
    // size() counts UTF-16 units; after the Windows-1251 check each character is one unit, so this
    // counts characters, not UTF-8 bytes.
    if (decoded.size() > most) {
        return std::string(what) + " is longer than " + std::to_string(most) + " characters";
    }
    return std::nullopt;
}

bool HasControl(const std::string& text) {
    // Where char is signed, UTF-8 bytes above 0x7f are negative and without the cast would count
    // as control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

std::optional<std::string> WithoutControls(const std::string& text, const char* what,
                                           const char* forbidden) {
    if (HasControl(text)) {
        return std::string(what) + " has a control character or line break";
    }
    if (text.find_first_of(forbidden) != std::string::npos) {
        return std::string(what) + " has one of the characters " + forbidden;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ToCp1251(const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const QByteArray bytes = Cp1251::Encode(text);
    // The round trip finds characters without a byte: whatever Encode made of them does not decode
    // to the original.
    if (Cp1251::Decode(bytes) != text) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

std::optional<std::string> Login(const std::string& text) {
    if (auto reason = ShortText(text, "the login", 16, false)) {
        return reason;
    }
    return WithoutControls(text, "the login", "");
}

std::optional<std::string> Password(const std::string& text) {
    return ShortText(text, "the password", 16, false);
}

std::optional<std::string> Number(const std::string& text) {
    if (auto reason = ShortText(text, "the device number", 16, false)) {
        return reason;
    }
    return WithoutControls(text, "the device number", "%/\\:");
}

std::optional<std::string> Name(const std::string& text, bool mayBeEmpty) {
    if (auto reason = ShortText(text, "the name", 32, mayBeEmpty)) {
        return reason;
    }
    return WithoutControls(text, "the name", "%");
}

std::optional<std::string> Token(const std::string& text) {
    // Bytes equal characters here, since only ASCII passes the check below.
    if (text.size() < 20 || text.size() > 64) {
        return "a token has 20 to 64 characters";
    }
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
    if (!plain) {
        return std::string("a token has only letters, digits, \"-\", \"_\" and \".\"");
    }
    return std::nullopt;
}

}  // namespace TextRules
