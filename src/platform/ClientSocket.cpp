/*
 * Runs a non-blocking TCP client connection from the event loop and reports through callbacks.
 * Open starts the connection, and the first writable event tells whether it succeeded; only then
 * does reading begin. Send queues bytes in Unsent and writes what the socket takes, with the write
 * notifier waking it for the rest. Close and Release both reset this state, but Release hands the
 * open descriptor to the caller.
 */
#include "platform/ClientSocket.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

TClientSocket::TClientSocket() = default;

TClientSocket::~TClientSocket() { Close(); }

void TClientSocket::SetActive(bool active) {
    if (active && !Active()) {
        Open();
    } else if (!active && Active()) {
        // Read before Close clears it: a connection attempt that is given up reports no
        // disconnect.
        const bool wasConnected = Established;
        Close();
        if (wasConnected && OnDisconnect) {
            OnDisconnect();
        }
    }
}

void TClientSocket::Open() {
    PeerClosed = false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(Port));
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0) {
        const int code = errno;
        QTimer::singleShot(0, this, [this, code] { ReportError(code); });
        return;
    }
    // Like every socket event, a failure to start is reported from the event loop.
    int code = 0;
    // Only a numeric IPv4 address passes; a host name is not looked up and ends as EADDRNOTAVAIL.
    if (::inet_pton(AF_INET, Address.toLatin1().constData(), &peer.sin_addr) != 1) {
        code = EADDRNOTAVAIL;
    } else if (::connect(Fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0 &&
               errno != EINPROGRESS) {
        code = errno;
    }
    if (code != 0) {
        // If the socket is closed before the event loop gets here, Fd is -1 and the error is
        // dropped.
        QTimer::singleShot(0, this, [this, code, fd = Fd] {
            if (Fd == fd)
                ReportError(code);
        });
        return;
    }
    WriteNotifier = std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Write);
    connect(WriteNotifier.get(), &QSocketNotifier::activated, this, &TClientSocket::Writable);
    ReadNotifier = std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Read);
    // Stays off until the connection is made; Writable turns it on.
    ReadNotifier->setEnabled(false);
    connect(ReadNotifier.get(), &QSocketNotifier::activated, this, &TClientSocket::Readable);
}

void TClientSocket::Close() {
    // The notifiers go first, so that none watches a closed descriptor.
    ReadNotifier.reset();
    WriteNotifier.reset();
    if (Fd >= 0) {
        ::close(Fd);
    }
    Fd = -1;
    Established = false;
    Unsent.clear();
}

int TClientSocket::Release() {
    ReadNotifier.reset();
    WriteNotifier.reset();
    // Taken out without closing: the caller now owns it, and gets -1 when there was none. Bytes
    // still unsent are dropped.
    const int fd = std::exchange(Fd, -1);
    Established = false;
    Unsent.clear();
    return fd;
}

void TClientSocket::ReportError(int code) {
    // The socket stops reporting; its owner decides whether to close it.
    if (ReadNotifier)
        ReadNotifier->setEnabled(false);
    if (WriteNotifier)
        WriteNotifier->setEnabled(false);
    if (OnError) {
        OnError(code);
    }
}

void TClientSocket::Writable() {
    if (!Established) {
        int code = 0;
        socklen_t size = sizeof(code);
        ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &code, &size);
        if (code != 0) {
            ReportError(code);
            return;
        }
        Established = true;
        // An idle socket nearly always has room and would keep firing. Switched off before
        // OnConnect, because a Send from there may need it on again.
        WriteNotifier->setEnabled(false);
        ReadNotifier->setEnabled(true);
        if (OnConnect) {
            OnConnect();
        }
        return;
    }
    // Adds nothing, only sends on what is left in Unsent.
    Send(QByteArray());
}

void TClientSocket::Send(const QByteArray& bytes) {
    // Bytes given before the connection is made are dropped, not queued.
    if (!Established) {
        return;
    }
    // Joins the end of what still waits, so the order of the bytes holds.
    Unsent += bytes;
    while (!Unsent.isEmpty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed could raise SIGPIPE
        // and end the process.
        const ssize_t sent = ::send(Fd, Unsent.constData(), size_t(Unsent.size()), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WriteNotifier->setEnabled(true);  // the rest goes when there is room
                return;
            }
            const int code = errno;
            // Put off to the event loop, so OnError does not run inside the caller's Send.
            QTimer::singleShot(0, this, [this, code] { ReportError(code); });
            return;
        }
        // A send may take only part: 4000 of 10000 bytes leaves 6000 for the next turn.
        Unsent.remove(0, sent);
    }
    WriteNotifier->setEnabled(false);
}

void TClientSocket::Readable() {
    int available = 0;
    ::ioctl(Fd, FIONREAD, &available);
    // At least one byte, since a zero-length recv returns 0, which would look like the server's
    // close.
    QByteArray bytes(std::max(available, 1), Qt::Uninitialized);
    const ssize_t got = ::recv(Fd, bytes.data(), size_t(bytes.size()), 0);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ReportError(errno);
        }
        return;
    }
    if (got == 0) {
        // The server closed the connection.
        Close();
        // Set before OnDisconnect, so that its handler can already see who closed the connection.
        PeerClosed = true;
        if (OnDisconnect) {
            OnDisconnect();
        }
        return;
    }
    bytes.truncate(got);
    if (OnRead) {
        OnRead(bytes);
    }
}
