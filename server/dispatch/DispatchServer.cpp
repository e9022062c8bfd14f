#include "dispatch/DispatchServer.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <QString>

#include <algorithm>
#include <array>
#include <deque>

#include "accounts/LogonGuard.h"
#include "accounts/PasswordCheck.h"
#include "dispatch/DispatchAnswers.h"
#include "dispatch/Replies.h"
#include "log/Log.h"
#include "net/Listen.h"
#include "net/PortStream.h"
#include "platform/ByteBuffer.h"
#include "platform/Cp1251.h"
#include "protocol/MultiPart.h"
#include "protocol/Packet.h"
#include "protocol/Zip.h"
#include "store/Store.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string Utf8Of(const QByteArray& cp1251) { return Cp1251::Decode(cp1251).toStdString(); }

}  // namespace

// One client: reads its requests in order and answers each with a compressed reply in
// parts, the next part after each "R"; a request that takes the reply window has its
// parts sent a window at a time, the next window after the "R" of the last one sent.
// Every handler runs on the session's strand.
class DispatchServer::Session : public std::enable_shared_from_this<Session> {
public:
    Session(PortStream socket, Store& store, PasswordCheck& passwords, LogonGuard& guard,
            const Settings& settings, std::shared_ptr<std::atomic<int>> open)
        : Socket(std::move(socket)),
          Strand(asio::make_strand(Socket.get_executor())),
          Deadline(Strand),
          Refusal(Strand),
          TheStore(store),
          Passwords(passwords),
          Guard(guard),
          Config(settings),
          Answers(store, settings.TrackSpanMs),
          Open(std::move(open)) {
        boost::system::error_code error;
        const tcp::endpoint peer = Socket.Tcp().remote_endpoint(error);
        Address = error ? "?" : peer.address().to_string();
        Peer = error ? "?" : Address + " port " + std::to_string(peer.port());
    }
    ~Session() { --*Open; }

    // Over TLS the handshake comes first, within the time to log on.
    void Start() {
        asio::post(Strand, [self = shared_from_this()] {
            Log::Debug("dispatch: connection from " + self->Peer);
            self->Arm();  // to log on
            self->Socket.Handshake(
                asio::bind_executor(self->Strand, [self](const boost::system::error_code& error) {
                    if (error) {
                        return self->Drop("TLS handshake: " + error.message());
                    }
                    self->Read();
                }));
        });
    }

private:
    void Read() {
        if (Paused || Reading || Closed) {
            return;
        }
        Reading = true;
        Socket.async_read_some(
            asio::buffer(Chunk),
            asio::bind_executor(Strand, [self = shared_from_this()](
                                            const boost::system::error_code& error, size_t n) {
                self->Reading = false;
                if (error) {
                    return self->Close();
                }
                self->Input.append(self->Chunk.data(), qsizetype(n));
                self->Handle();
            }));
    }

    void Handle() {
        TRequest request;
        while (!Paused && !Closed) {
            const TRequestRead read =
                TakeRequest(Input, Config.TickDifference, request, Offering());
            if (read == TRequestRead::Bad) {
                return Drop("a bad packet (magic, command or tick check)");
            }
            if (read == TRequestRead::Incomplete) {
                break;
            }
            Request(request);
        }
        if (LoggedIn && !Closed) {
            Arm();
        }
        Read();
    }

    void Request(const TRequest& request) {
        const uint8_t command = request.Header.Command;
        if (command == cmdLogon) {
            return Logon(request.Data);
        }
        if (command == cmdNextPart) {
            return NextPart(request.Header);
        }
        if (!LoggedIn) {
            return Drop("a request before the logon");
        }
        if (auto answer = Answers.To(request, Login)) {
            const bool windowed = MarkOf(request.Header, Config.TickDifference) == WindowTaken;
            return Answer(answer->Command, answer->Text, windowed ? Config.WindowParts : 1);
        }
        Drop("a track since a time that is no date");
    }

    // Nothing else is read until a logon is answered: a wrong one a second after it
    // came, whatever made it wrong.
    void Logon(const QByteArray& data) {
        Paused = true;
        LoggedIn = false;
        Deadline.cancel();  // the client waits on the check now, not the other way round
        const TLogon logon = LogonOf(data);
        const std::string login = Utf8Of(logon.Login);
        Refusal.expires_after(Config.RefusalDelay);
        if (!Guard.Allow(Address)) {
            return Refuse(login, "too many logons from this address");
        }
        const auto account = TheStore.AccountByLogin(login);
        if (!account) {
            return Refuse(login, "no such account");
        }
        Passwords.Check(account->PasswordHash, logon.Password.toStdString(),
                        [self = shared_from_this(), login](bool matches) {
                            asio::post(self->Strand, [self, login, matches] {
                                matches ? self->Accept(login)
                                        : self->Refuse(login, "wrong password");
                            });
                        });
    }

    void Accept(const std::string& login) {
        if (Closed) {
            return;
        }
        Refusal.cancel();
        LoggedIn = true;
        Login = login;
        Paused = false;
        Log::Info("dispatch: logon of \"" + Log::Escaped(login) + "\" from " + Peer);
        Answer(cmdLogon, LogonAccepted, 1, Offering() ? WindowOffered : 0);
        Handle();
    }

    // One line per failed logon, with the login and the address, for intrusion blockers.
    void Refuse(const std::string& login, const char* why) {
        if (Closed) {
            return;
        }
        Log::Warning("dispatch: failed logon for \"" + Log::Escaped(login) + "\" from " + Address +
                     " (" + why + ")");
        const bool last = ++WrongLogons >= Config.WrongLogonsPerConnection;
        Refusal.async_wait([self = shared_from_this(), last](const boost::system::error_code& e) {
            if (e || self->Closed) {
                return;
            }
            self->CloseAfterReply = last;
            self->Answer(cmdLogon, Replies::LogonRefused(), 1);
            if (!last) {
                self->Paused = false;
                self->Handle();
            }
        });
    }

    bool Offering() const { return Config.WindowParts > 1; }

    // The reply's last part carries lastMark.
    void Answer(uint8_t command, const QByteArray& text, int window, uint16_t lastMark = 0) {
        TByteBuffer buffer(text);
        ZipStream(buffer, 1);  // a day of track in milliseconds
        Parts = SplitReply(buffer.Bytes(), Config.PartSize);
        Command = command;
        Window = window;
        LastMark = lastMark;
        Sent = 0;
        SendWindow();
    }

    void NextPart(const TPacketHeader& header) {
        if (header.PartIndex >= 1 && header.PartIndex == Sent && Sent < Parts.size()) {
            SendWindow();
        }
    }

    // The parts of a window go out in one write: full segments, and a tail that no
    // smaller segment before it holds back.
    void SendWindow() {
        const qsizetype end = std::min<qsizetype>(Sent + Window, Parts.size());
        QByteArray bytes;
        for (; Sent < end; ++Sent) {
            const bool last = Sent + 1 == Parts.size();
            const uint16_t mark = Sent + 1 < end ? PartNotAwaited : last ? LastMark : 0;
            bytes +=
                ReplyPart(Command, Parts, int(Sent + 1), Config.TickDifference, PacketMagic, mark);
        }
        Outgoing.push_back(std::move(bytes));
        Write();
    }

    void Write() {
        if (Writing || Outgoing.empty() || Closed) {
            return;
        }
        Writing = true;
        Arm();
        asio::async_write(
            Socket, asio::buffer(Outgoing.front().constData(), size_t(Outgoing.front().size())),
            asio::bind_executor(Strand, [self = shared_from_this()](
                                            const boost::system::error_code& error, size_t) {
                self->Writing = false;
                if (error) {
                    return self->Close();
                }
                self->Outgoing.pop_front();
                if (self->CloseAfterReply && self->Outgoing.empty() &&
                    self->Sent == self->Parts.size()) {
                    Log::Info("dispatch: " + self->Peer + ": wrong logons, closing");
                    return self->Close();
                }
                self->Arm();
                self->Write();
            }));
    }

    // A connection that waits on the client has the timeout to go on: to log on, to
    // finish a packet, to ask for the next part, to take what is written. A logged-on
    // client with nothing under way may wait as long as it likes.
    void Arm() {
        const bool waiting =
            !LoggedIn || !Input.isEmpty() || Writing || (!Parts.isEmpty() && Sent < Parts.size());
        if (!waiting) {
            Deadline.cancel();
            return;
        }
        Deadline.expires_after(Config.Timeout);
        Deadline.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) {
                self->Drop(self->LoggedIn ? "too slow" : "no logon in time");
            }
        });
    }

    void Drop(const std::string& why) {
        Log::Info("dispatch: " + Peer + ": " + why + ": connection dropped");
        Close();
    }

    void Close() {
        if (Closed) {
            return;
        }
        Closed = true;
        Socket.Close();
        Deadline.cancel();
        Refusal.cancel();
    }

    PortStream Socket;
    asio::strand<asio::any_io_executor> Strand;
    asio::steady_timer Deadline;
    asio::steady_timer Refusal;
    Store& TheStore;
    PasswordCheck& Passwords;
    LogonGuard& Guard;
    const Settings Config;
    DispatchAnswers Answers;
    std::shared_ptr<std::atomic<int>> Open;
    std::string Address, Peer;

    std::array<char, 4096> Chunk;
    QByteArray Input;
    bool Reading = false, Writing = false, Paused = false, Closed = false;
    bool LoggedIn = false, CloseAfterReply = false;
    std::string Login;
    int WrongLogons = 0;
    QList<QByteArray> Parts;
    qsizetype Sent = 0;  // index of the last part sent
    int Window = 1;      // parts sent before an acknowledgement
    uint16_t LastMark = 0;
    uint8_t Command = 0;
    std::deque<QByteArray> Outgoing;
};

DispatchServer::DispatchServer(asio::io_context& io, Store& store, PasswordCheck& passwords,
                               LogonGuard& guard, Settings settings)
    : Io(io),
      TheStore(store),
      Passwords(passwords),
      Guard(guard),
      Config(settings),
      Acceptor(asio::make_strand(io)),
      Open(std::make_shared<std::atomic<int>>(0)) {}

DispatchServer::~DispatchServer() = default;

void DispatchServer::Listen(const tcp::endpoint& endpoint) {
    ::Listen(Acceptor, endpoint, Config.ReusePort);
    Accept();
}

uint16_t DispatchServer::Port() const { return Acceptor.local_endpoint().port(); }

void DispatchServer::Stop() {
    asio::post(Acceptor.get_executor(), [this] {
        boost::system::error_code ignored;
        Acceptor.close(ignored);
    });
}

// Beyond the limit a connection is closed at once, so that the queue keeps moving; at
// the open-file limit accepting pauses a moment.
void DispatchServer::Accept() {
    Acceptor.async_accept(
        asio::make_strand(Io), [this](const boost::system::error_code& error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || !Acceptor.is_open()) {
                return;
            }
            if (error) {
                Log::Warning("dispatch: accepting failed: " + error.message());
                auto pause = std::make_shared<asio::steady_timer>(Acceptor.get_executor(),
                                                                  std::chrono::milliseconds(100));
                pause->async_wait([this, pause](const boost::system::error_code&) { Accept(); });
                return;
            }
            if (Open->load() >= Config.MaxConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                ++*Open;
                std::make_shared<Session>(Config.Tls ? PortStream(std::move(socket), *Config.Tls)
                                                     : PortStream(std::move(socket)),
                                          TheStore, Passwords, Guard, Config, Open)
                    ->Start();
            }
            Accept();
        });
}
