#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// A non-blocking TCP client socket whose connect, read, disconnect and error events
// arrive on the GUI thread. Error events carry the operating system's socket error
// number (ECONNREFUSED, 111, when the server refuses on Linux); a handler may set it
// to 0. Setting Active starts connecting and returns at once; clearing it closes.
class TClientSocket : public QObject {
public:
    TClientSocket();
    ~TClientSocket() override;

    QString Address;  // IPv4, dotted decimal
    int Port = 0;

    bool Active() const { return Fd >= 0; }
    // The last disconnect came from the peer, not from clearing Active.
    bool ClosedByPeer() const { return PeerClosed; }
    void SetActive(bool active);

    // Sends on an established connection; sends nothing otherwise.
    void Send(const QByteArray& bytes);
    // Hands the established connection's descriptor to another owner (a TLS layer):
    // the socket is inactive then, reports nothing more, and does not close it.
    int Release();

    std::function<void()> OnConnect;
    std::function<void(const QByteArray& available)> OnRead;  // every byte the socket holds
    std::function<void()> OnDisconnect;
    std::function<void(int& errorCode)> OnError;

private:
    void Open();
    void Close();
    void Writable();
    void Readable();
    void ReportError(int code);

    int Fd = -1;
    bool Established = false;
    bool PeerClosed = false;
    QByteArray Unsent;
    std::unique_ptr<QSocketNotifier> ReadNotifier, WriteNotifier;
};
