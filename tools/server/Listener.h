#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;

// A listening TCP socket that hands over every connection it accepts. When accepting
// fails (at the open-file limit, say) it pauses instead of trying again at once, the
// pause doubling from 50 ms to 1 s while the failures go on.
class Listener : public QObject {
public:
    Listener();
    ~Listener() override;

    bool Listen(const QHostAddress& address, quint16 port, QString& error);  // IPv4
    quint16 Port() const;  // the one listened on: the system's choice for port 0

    std::function<void(QTcpSocket*)> OnConnection;  // needed; the receiver owns the socket
    std::function<void(const QString& error, int pauseMs)> OnAcceptFailed;

private:
    void Watch(bool on);
    void Incoming();

    int Fd = -1;
    std::unique_ptr<QSocketNotifier> Notifier;
    int PauseMs = 0;
};
