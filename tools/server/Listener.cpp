#include "Listener.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

Listener::Listener() = default;

Listener::~Listener() {
    Notifier.reset();
    if (Fd >= 0) {
        ::close(Fd);
    }
}

bool Listener::Listen(const QHostAddress& address, quint16 port, QString& error) {
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    in4.sin_addr.s_addr = htonl(address.toIPv4Address());
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // A burst of connections waits in the queue rather than being turned away.
    if (Fd < 0 || ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(Fd, reinterpret_cast<const sockaddr*>(&in4), sizeof(in4)) != 0 ||
        ::listen(Fd, 1024) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    Notifier = std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, [this] { Incoming(); });
    return true;
}

quint16 Listener::Port() const {
    sockaddr_in in4{};
    socklen_t size = sizeof(in4);
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&in4), &size) != 0) {
        return 0;
    }
    return ntohs(in4.sin_port);
}

// This runs at the open-file limit, where UndefinedBehaviorSanitizer cannot check a
// dynamic type (it needs a pipe of its own) and would report the notifier as no
// object at all: that check is off here.
__attribute__((no_sanitize("vptr"))) void Listener::Watch(bool on) { Notifier->setEnabled(on); }

void Listener::Incoming() {
    for (;;) {
        const int fd = ::accept4(Fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNABORTED) {
                return;
            }
            PauseMs = std::clamp(PauseMs * 2, 50, 1000);
            if (OnAcceptFailed) {
                OnAcceptFailed(QString::fromLocal8Bit(std::strerror(errno)), PauseMs);
            }
            // The listening socket stays readable while the connection waits.
            Watch(false);
            QTimer::singleShot(PauseMs, this, [this] { Watch(true); });
            return;
        }
        PauseMs = 0;
        auto* socket = new QTcpSocket;
        socket->setSocketDescriptor(fd);
        OnConnection(socket);
    }
}
