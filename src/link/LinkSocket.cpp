#include "link/LinkSocket.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include "link/TlsErrorTexts.h"

namespace {

// With the server's own certificate pinned, these say only that nobody vouches for it
// or that it names another host: the pin vouches for it. Expiry and the like still
// refuse it.
bool PinCovers(QSslError::SslError error) {
    switch (error) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::HostNameMismatch:
            return true;
        default:
            return false;
    }
}

// The first certificate of a PEM or DER file; a null one when there is none.
QSslCertificate FirstCertificate(const QString& path) {
    const QList<QSslCertificate> pem = QSslCertificate::fromPath(path, QSsl::Pem);
    if (!pem.isEmpty()) {
        return pem.first();
    }
    const QList<QSslCertificate> der = QSslCertificate::fromPath(path, QSsl::Der);
    return der.isEmpty() ? QSslCertificate() : der.first();
}

// The errors of an established connection, as the operating system's numbers the
// plain connection reports.
int ErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return ECONNREFUSED;
        case QAbstractSocket::SocketTimeoutError:
            return ETIMEDOUT;
        case QAbstractSocket::NetworkError:
            return ECONNRESET;
        default:
            return EIO;
    }
}

}  // namespace

TLinkSocket::TLinkSocket() {
    Tcp.OnConnect = [this] {
        if (UsingTls) {
            return StartTls();
        }
        if (OnConnect) {
            OnConnect();
        }
    };
    Tcp.OnRead = [this](const QByteArray& bytes) {
        if (OnRead) {
            OnRead(bytes);
        }
    };
    Tcp.OnDisconnect = [this] {
        if (OnDisconnect) {
            OnDisconnect();
        }
    };
    Tcp.OnError = [this](int& code) {
        if (OnError) {
            OnError(code);
        }
    };
}

TLinkSocket::~TLinkSocket() {
    OnDisconnect = nullptr;
    DropSecure();
}

bool TLinkSocket::Active() const { return Tcp.Active() || Secure; }

bool TLinkSocket::ClosedByPeer() const { return UsingTls ? PeerClosed : Tcp.ClosedByPeer(); }

void TLinkSocket::SetActive(bool active) {
    if (active && !Active()) {
        UsingTls = Tls.Enabled;
        ++Opened;
        PeerClosed = false;
        Established = false;
        Tcp.Address = Address;
        Tcp.Port = Port;
        Tcp.SetActive(true);
    } else if (!active && Active()) {
        if (Tcp.Active()) {
            Tcp.SetActive(false);  // tells OnDisconnect itself once connected
            return;
        }
        const bool wasConnected = Established;
        DropSecure();
        if (wasConnected && OnDisconnect) {
            OnDisconnect();
        }
    }
}

void TLinkSocket::Send(const QByteArray& bytes) {
    if (!UsingTls) {
        return Tcp.Send(bytes);
    }
    if (Secure && Established) {
        Secure->write(bytes);
    }
}

// The TCP connection stands: QSslSocket takes its descriptor over and shakes hands.
void TLinkSocket::StartTls() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!Tls.CaFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(Tls.CaFile);
        if (authorities.isEmpty()) {
            Tcp.SetActive(false);
            return Fail(QStringLiteral("нет сертификатов в файле «") + Tls.CaFile + u'»');
        }
        config.addCaCertificates(authorities);
    }
    if (!Tls.PinnedCertificate.isEmpty() && FirstCertificate(Tls.PinnedCertificate).isNull()) {
        Tcp.SetActive(false);
        return Fail(QStringLiteral("нет сертификата в файле «") + Tls.PinnedCertificate + u'»');
    }
    Secure = std::make_unique<QSslSocket>();
    Secure->setSslConfiguration(config);
    Secure->setPeerVerifyName(PeerName.isEmpty() ? Address : PeerName);
    connect(Secure.get(), &QSslSocket::sslErrors, this, &TLinkSocket::CheckErrors);
    connect(Secure.get(), &QSslSocket::encrypted, this, &TLinkSocket::Encrypted);
    connect(Secure.get(), &QSslSocket::readyRead, this, [this] {
        if (OnRead && Secure->bytesAvailable() > 0) {
            OnRead(Secure->readAll());
        }
    });
    connect(Secure.get(), &QSslSocket::disconnected, this, &TLinkSocket::SecureClosed);
    connect(Secure.get(), &QSslSocket::errorOccurred, this, &TLinkSocket::SecureError);
    const qintptr fd = Tcp.Release();
    if (!Secure->setSocketDescriptor(fd)) {
        return Fail(TlsSocketErrorText(Secure->error()));
    }
    Secure->startClientEncryption();
}

// Only a pinned certificate lets errors pass, and only those it answers for.
void TLinkSocket::CheckErrors(const QList<QSslError>& errors) {
    if (!Tls.PinnedCertificate.isEmpty() &&
        Secure->peerCertificate() == FirstCertificate(Tls.PinnedCertificate) &&
        std::all_of(errors.begin(), errors.end(),
                    [](const QSslError& e) { return PinCovers(e.error()); })) {
        Secure->ignoreSslErrors();
        return;
    }
    Fail(QStringLiteral("сертификат сервера не прошёл проверку (") + TlsErrorsText(errors) + u')');
}

void TLinkSocket::Encrypted() {
    // A pin names the one certificate trusted, even where a CA would vouch for another.
    if (!Tls.PinnedCertificate.isEmpty() &&
        Secure->peerCertificate() != FirstCertificate(Tls.PinnedCertificate)) {
        return Fail(QStringLiteral("сертификат сервера не тот, что закреплён в настройках"));
    }
    Established = true;
    if (OnConnect) {
        OnConnect();
    }
}

void TLinkSocket::SecureClosed() {
    if (!Established) {
        return Fail(QStringLiteral("сервер закрыл соединение, не договорившись о шифровании"));
    }
    DropSecure();
    PeerClosed = true;
    if (OnDisconnect) {
        OnDisconnect();
    }
}

void TLinkSocket::SecureError() {
    const QAbstractSocket::SocketError error = Secure->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        return;  // told by disconnected
    }
    if (!Established) {
        return Fail(QStringLiteral("защищённое соединение не установлено (") +
                    TlsSocketErrorText(error) + u')');
    }
    int code = ErrorNumber(error);
    if (OnError) {
        OnError(code);
    }
}

// Reported from the event loop, as the socket's other failures are, once, unless the
// connection has been opened anew by then.
void TLinkSocket::Fail(const QString& why) {
    DropSecure();
    QTimer::singleShot(0, this, [this, why, opened = Opened] {
        if (opened == Opened && OnSecureFailure) {
            OnSecureFailure(why);
        }
    });
}

// Called from the socket's own signals too: it is deleted once they have returned.
void TLinkSocket::DropSecure() {
    Established = false;
    if (Secure) {
        Secure->disconnect(this);
        Secure->abort();
        Secure.release()->deleteLater();
    }
}
