#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

// A port's certificate and private key, as PEM files. Both empty: the port is plain.
struct TlsFiles {
    std::string Certificate;  // the server's certificate, then any intermediate ones
    std::string Key;
    bool Enabled() const { return !Certificate.empty() || !Key.empty(); }
};

// The TLS context a port serves with: TLS 1.2 or later, the certificate chain and the
// key read and checked against each other. Throws std::runtime_error with a one-line
// reason when a file cannot be read or the key does not match.
std::shared_ptr<boost::asio::ssl::context> ServerTls(const TlsFiles& files);

// Why a key file is readable by others than its owner and group, or empty.
std::string KeyFileWarning(const std::string& key);
