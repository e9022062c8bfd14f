#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "link/ConnectionSettings.h"
#include "platform/ClientSocket.h"

class QSslSocket;
class QSslError;

// The connection to the server: plain TCP, or, when Tls.Enabled, TLS over it. Either
// way it has TClientSocket's members and events: OnConnect comes once the connection
// can carry packets (over TLS, after the handshake and the certificate's check), and
// the TCP connection's failures carry the operating system's error numbers as before.
// A TLS handshake that fails, or a certificate that is not trusted, closes the
// connection and is told by OnSecureFailure, in words, never by OnConnect.
class TLinkSocket : public QObject {
public:
    TLinkSocket();
    ~TLinkSocket() override;

    QString Address;  // IPv4, dotted decimal
    int Port = 0;
    QString PeerName;  // the name the server's certificate must carry; Address when empty
    TTlsSettings Tls;  // read when the connection opens

    bool Active() const;
    bool ClosedByPeer() const;
    void SetActive(bool active);
    void Send(const QByteArray& bytes);

    std::function<void()> OnConnect;
    std::function<void(const QByteArray& available)> OnRead;
    std::function<void()> OnDisconnect;
    std::function<void(int& errorCode)> OnError;
    std::function<void(const QString& why)> OnSecureFailure;

private:
    void StartTls();
    void CheckErrors(const QList<QSslError>& errors);
    void Encrypted();
    void SecureClosed();
    void SecureError();
    void Fail(const QString& why);
    void DropSecure();

    TClientSocket Tcp;
    std::unique_ptr<QSslSocket> Secure;
    bool UsingTls = false;  // of the connection open or last opened
    bool Established = false;
    bool PeerClosed = false;
    int Opened = 0;  // connections opened so far
};
