#include "net/Tls.h"

#include <sys/stat.h>

#include <stdexcept>

namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> ServerTls(const TlsFiles& files) {
    if (files.Certificate.empty() || files.Key.empty()) {
        throw std::runtime_error("TLS needs both a certificate and a key file");
    }
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::system::error_code error;
    context->use_certificate_chain_file(files.Certificate, error);
    if (error) {
        throw std::runtime_error("TLS certificate " + files.Certificate + ": " + error.message());
    }
    context->use_private_key_file(files.Key, ssl::context::pem, error);
    if (error) {
        throw std::runtime_error("TLS key " + files.Key + ": " + error.message());
    }
    // OpenSSL keeps large buffers for every connection otherwise, idle ones included.
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    return context;
}

std::string KeyFileWarning(const std::string& key) {
    struct stat status {};
    if (::stat(key.c_str(), &status) == 0 && (status.st_mode & S_IROTH) != 0) {
        return "the TLS key " + key + " can be read by every user of this machine";
    }
    return {};
}
