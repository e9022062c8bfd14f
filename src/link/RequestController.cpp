#include "link/RequestController.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <utility>

#include "fleet/uAvtoList.h"
#include "link/ConnectionSettings.h"
#include "link/NetworkErrors.h"
#include "link/ServerKlient.h"
#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "trace/uKlientBase.h"

Q_LOGGING_CATEGORY(lcRequests, "korvenet.requests", QtInfoMsg)

TRequestController::TRequestController(TAvtoList& avtos, TKlientBase& traces,
                                       const TConnectionSettings& settings)
    : Avtos(avtos), Traces(traces), Settings(settings) {
    QObject::connect(&AutoRefresh, &QTimer::timeout, &AutoRefresh, [this] { Refresh(); });
    Retry.setSingleShot(true);
    QObject::connect(&Retry, &QTimer::timeout, &Retry, [this] { RetryConnection(); });
}

TRequestController::~TRequestController() = default;

bool TRequestController::CreateKlient() {
    Klient = std::make_unique<TServerKlient>(Settings.ServerAddress, 0);
    Klient->OnReply = [this] { DispatchReply(); };
    // A damaged or oversized transfer ends the request it answers, with its reason; one
    // that answers nothing is no one's loss.
    // The connection is closed too: what the server still sends of that transfer
    // would only be read as damage again.
    Klient->OnReplyFailed = [this] {
        Klient->SetActive(false);
        if (Awaiting) {
            Report(Klient->FailureReason);
            EndRequest();
        } else {
            SetOnline(false);
        }
    };
    Klient->OnServerClosed = [this] {
        if (Awaiting) {
            LoseRequest(QStringLiteral("Сервер закрыл соединение."));
        } else {
            SetOnline(false);
        }
    };
    Klient->OnSilence = [this] { LoseRequest(QStringLiteral("Сервер не отвечает.")); };
    Klient->SetLogin(Settings.UserLogin);
    Klient->SetPassword(Settings.UserPassword);
    return StrToInt(Settings.ServerPort) != 0;
}

void TRequestController::ApplySettings() {
    Klient->SetActive(false);
    Klient->Address = Settings.ServerAddress;
    Klient->Port = StrToInt(Settings.ServerPort);
    Klient->PeerName = Settings.ServerAddress;  // the certificate names it, not its address
    Klient->Tls = Settings.Tls;
    Klient->SetPassword(Settings.UserPassword);
    Klient->SetLogin(Settings.UserLogin);
}

void TRequestController::FreeKlient() {
    if (!Klient) {
        return;
    }
    if (Klient->LoggedIn) {
        Klient->SetActive(false);
    }
    Klient.reset();
}

void TRequestController::SetBusy() { Busy(true); }

void TRequestController::SetIdle() { Busy(false); }

void TRequestController::Busy(bool busy) {
    if (OnBusy) {
        OnBusy(busy);
    }
}

void TRequestController::Fail(const QString& text) {
    if (OnFailure) {
        OnFailure(text);
    }
}

// The request goes out at once on a logged-on connection; otherwise the client
// connects and logs on with it pending. Whatever fails on the way ends the request.
// While one is outstanding no other starts: a key can still reach a command whose
// menu the busy state has disabled.
void TRequestController::StartRequest(int32_t pendingKind, const std::function<void()>& send) {
    if (UserRequestOutstanding()) {
        return;
    }
    SetBusy();
    // One request at a time on the wire: a user's request waits for the automatic
    // refresh under way, whose reply may already be coming, and goes out after it.
    if (Awaiting && Automatic) {
        Waiting = [this, pendingKind, send] { StartRequest(pendingKind, send); };
        return;
    }
    Retry.stop();
    auto end = qScopeGuard([this] { EndRequest(); });
    if (!Klient) {
        CreateKlient();
    }
    if (Klient->LoggedIn) {
        send();
        Awaiting = true;
    } else {
        ConnectWithPending(pendingKind);
    }
    end.dismiss();
}

// A server that does not take the connection, or whose name takes too long to look
// up, is given up as one that does not answer.
void TRequestController::ConnectWithPending(int32_t pendingKind) {
    ApplySettings();
    Klient->RequestKind = pendingKind;
    if (QHostAddress(Settings.ServerAddress).protocol() == QAbstractSocket::IPv4Protocol ||
        Settings.ServerAddress.isEmpty()) {
        Connect();
        return;
    }
    // A host name: its first IPv4 address, looked up without stopping the program.
    Klient->AwaitAnswer();
    Awaiting = true;
    const QString name = Settings.ServerAddress;
    QHostInfo::lookupHost(name, Klient.get(), [this, name](const QHostInfo& info) {
        if (!Awaiting || Klient->Active()) {
            return;
        }
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                Klient->Address = address.toString();
                Connect();
                return;
            }
        }
        LoseRequest(QStringLiteral("Имя сервера «") + name + QStringLiteral("» не найдено."));
    });
}

void TRequestController::Connect() {
    Klient->SetActive(true);
    Klient->AwaitAnswer();
    Awaiting = true;
}

void TRequestController::EndRequest() {
    Awaiting = false;
    Automatic = false;
    if (Waiting) {
        std::exchange(Waiting, nullptr)();  // still busy: the user's request goes out
        return;
    }
    SetIdle();
    // A track request that ended without its reply shows the route the cache gave.
    if (RoutePending) {
        RouteBuilt();
    }
}

bool TRequestController::UserRequestOutstanding() const {
    return (Awaiting && !Automatic) || Waiting;
}

void TRequestController::Cancel() {
    if (!UserRequestOutstanding()) {
        return;
    }
    Waiting = nullptr;
    // The connection is closed: the server's late reply can answer nothing.
    if (Klient) {
        Klient->SetActive(false);
    }
    SetOnline(false);
    EndRequest();
}

// With the automatic refresh on, a lost connection is tried again after 30 s, 60 s,
// 120 s, 240 s, then every 5 minutes, or at the refresh interval where that is longer.
void TRequestController::ScheduleRetry() {
    if (!AutoRefresh.isActive() || Retry.isActive()) {
        return;
    }
    const int doublings = std::min(Retries, 3);
    std::chrono::milliseconds delay = RetryBase * (1 << doublings);
    if (Retries > 3) {
        delay = std::max(RetryBase * 10, std::chrono::milliseconds(AutoRefresh.interval()));
    }
    ++Retries;
    Retry.start(delay);
}

// A quiet logon with the directory, as the refresh is: failures only in the title.
void TRequestController::RetryConnection() {
    bool number = false;
    const int port = Settings.ServerPort.trimmed().toInt(&number);
    if (Awaiting || Waiting || !AutoRefresh.isActive() || !number || port == 0) {
        return;
    }
    if (!Klient) {
        CreateKlient();
    }
    if (Klient->LoggedIn) {
        return Refresh();
    }
    Automatic = true;
    ConnectWithPending(rkLogonDirectory);
}

void TRequestController::LoseRequest(const QString& reason) {
    Report(QStringLiteral("Сеть недоступна. ") + reason);
    EndRequest();
}

void TRequestController::Report(const QString& text) {
    SetOnline(false);
    if (!Automatic) {
        Fail(text);
    }
}

void TRequestController::SetAutoRefresh(bool on, std::chrono::milliseconds interval) {
    AutoRefresh.stop();
    Retry.stop();
    Retries = 0;
    if (on) {
        AutoRefresh.start(interval);
        if (Link == TLink::Offline) {
            ScheduleRetry();
        }
    }
}

// The user's commands keep priority: a refresh never stacks on a request outstanding.
void TRequestController::Refresh() {
    if (!Klient || !Klient->LoggedIn || Awaiting) {
        return;
    }
    Automatic = true;
    Klient->SendDirectoryRequest();
    Awaiting = true;
}

void TRequestController::SetOnline(bool online) {
    Link = online ? TLink::Online : TLink::Offline;
    if (online) {
        LastReply = DateTime::Now();
        Retries = 0;
        Retry.stop();
    } else {
        ScheduleRetry();
    }
    if (OnStatusChanged) {
        OnStatusChanged();
    }
}

QString TRequestController::StatusText() const {
    switch (Link) {
        case TLink::Online:
            return QStringLiteral(" — на связи, ") +
                   DateTime::ToQDateTime(LastReply).time().toString(QStringLiteral("hh:mm:ss"));
        case TLink::Offline:
            // Since the last good reply, when there was one.
            return LastReply == 0 ? QStringLiteral(" — нет связи")
                                  : QStringLiteral(" — нет связи с ") +
                                        DateTime::ToQDateTime(LastReply).time().toString(
                                            QStringLiteral("hh:mm"));
        default:
            return {};
    }
}

void TRequestController::StartUp() {
    if (CreateKlient()) {
        StartRequest(rkLogonDirectory, [this] { Klient->SendDirectoryRequest(); });
    }
}

void TRequestController::Reconnect() {
    if (Klient && Klient->Active()) {
        Klient->SetActive(false);
    }
    Awaiting = false;
    Automatic = false;
    Waiting = nullptr;
    bool number = false;
    const int port = Settings.ServerPort.trimmed().toInt(&number);
    if (!number || port == 0) {
        return;  // no server to ask; a port that is no number is reported at exit
    }
    if (!Klient) {
        CreateKlient();
    }
    N3Click();
}

void TRequestController::N3Click() {
    StartRequest(rkLogonDirectory, [this] { Klient->SendDirectoryRequest(); });
}

void TRequestController::PollAvto(int i) {
    if (i < 0 || UserRequestOutstanding()) {
        return;
    }
    CurrentAvtoID = Avtos.GetAvto(i).AvtoID.Bytes();
    StartRequest(rkLogonPosition, [this] { Klient->SendPositionRequest(CurrentAvtoID); });
}

bool TRequestController::RequestTrace(const TTraceRequest& route, TDateTime since) {
    if (UserRequestOutstanding()) {
        return false;  // the request outstanding keeps its route
    }
    AskedRoute = route;
    CurrentAvtoID = route.AvtoID;
    TraceSince = since;
    RoutePending = true;
    StartRequest(rkLogonTrace, [this] { Klient->SendTraceRequest(CurrentAvtoID, TraceSince); });
    return true;
}

// Every way out of the dispatcher ends the request, an error raised by the reply's
// handling included, except a logon that has just sent its pending request. The
// reply answers what was awaited before any message box of its own opens: a close
// by the server while the box waits for the user has no request left to lose. A
// reply that answers nothing outstanding is dropped and the wait goes on.
void TRequestController::DispatchReply() {
    if (!Klient->ErrorReport && !Answers()) {
        DropReply();
        return;
    }
    const bool awaited = std::exchange(Awaiting, false);
    auto end = qScopeGuard([this] { EndRequest(); });
    if (!Klient->LoggedIn) {
        DispatchRefusal();
        return;
    }
    if (Klient->ErrorReport) {
        DispatchErrorReport(awaited);
        return;
    }
    SetOnline(true);
    switch (Klient->RequestKind) {
        case rkDirectory:
            DispatchDirectory();
            break;
        case rkPosition:
            DispatchPosition();
            break;
        case rkTrace:
            DispatchTrace();
            break;
        case rkLogonDirectory:
            end.dismiss();
            Awaiting = true;
            Klient->SendDirectoryRequest();
            break;
        case rkLogonPosition:
            end.dismiss();
            Awaiting = true;
            Klient->SendPositionRequest(CurrentAvtoID);
            break;
        case rkLogonTrace:
            end.dismiss();
            Awaiting = true;
            Klient->SendTraceRequest(CurrentAvtoID, TraceSince);
            break;
        default:
            end.dismiss();
            break;
    }
}

// The server's reply answers the request outstanding: its command is the one that
// answers that kind of request (the logon's for a logon with a request pending).
bool TRequestController::Answers() const {
    if (!Awaiting) {
        return false;
    }
    const uint8_t answer = AnswerCommand(Klient->RequestKind);
    return answer != 0 && Klient->ReplyCommand == answer;
}

// An unasked or mismatched reply changes nothing; a request still outstanding waits
// for its own reply as long as it would have without this one.
void TRequestController::DropReply() {
    ++DroppedReplies;
    qCDebug(lcRequests) << "reply dropped:" << DroppedReplies << "so far; command"
                        << char(Klient->ReplyCommand) << "with request kind" << Klient->RequestKind
                        << (Awaiting ? "outstanding" : "none outstanding");
    if (Awaiting) {
        Klient->AwaitAnswer();
    }
}

// A refused logon, or an error report before the logon was accepted.
void TRequestController::DispatchRefusal() {
    const QString reply = Cp1251::Decode(Klient->Reply.Bytes());
    const QString text = u' ' + (Klient->ErrorReport ? ExplainedNetworkError(reply) : reply);
    if (text.contains(QStringLiteral("ERROR"))) {
        Report(QStringLiteral("Сеть недоступна.") + text);
    } else {
        Report(QStringLiteral("Неправильные логин/пароль."));
    }
    Klient->SetActive(false);
}

// A socket error on a logged-on connection: reported, never read as the reply. A
// route still awaited is drawn from what the cache holds; once its reply has come,
// the route on the map is the user's (a cancelled wizard emptied it).
void TRequestController::DispatchErrorReport(bool awaited) {
    Report(QStringLiteral("Сеть недоступна. ") +
           ExplainedNetworkError(Cp1251::Decode(Klient->Reply.Bytes())));
    Klient->SetActive(false);
    if (awaited && Klient->RequestKind == rkTrace) {
        Traces.BuildTrace(AskedRoute);
        RouteBuilt();
    }
}

// The list shows the table's names: entry i must stay the record i that the table now
// holds. A directory the table refuses whole (too many lines) changes nothing, the list
// included. An automatic refresh reports its damaged directory in the status alone.
void TRequestController::DispatchDirectory() {
    try {
        Avtos.LoadDirectory(Klient->Reply);
    } catch (...) {
        if (OnDirectory) {
            OnDirectory(true);
        }
        if (Automatic) {
            SetOnline(false);
            return;
        }
        throw;
    }
    if (OnDirectory) {
        OnDirectory(Automatic);
    }
    Redraw();
}

void TRequestController::DispatchPosition() {
    if (Klient->Reply.Size() == 0) {
        return;
    }
    const QString text = Cp1251::Decode(Klient->Reply.Bytes());
    if (!Avtos.LoadPosition(Klient->Reply)) {
        if (!Avtos.PolledVoid) {
            Fail(text);
        } else if (OnNoPosition) {
            OnNoPosition();  // the receiver has no fix: nothing went wrong
        }
        return;
    }
    if (OnPosition) {
        OnPosition(Avtos.LastPolled);
    }
    Redraw();
}

// Lines that could not be read are told rather than left out without a word; with
// none, an empty route is the span's lack of data.
void TRequestController::DispatchTrace() {
    Traces.MergeTrace(Klient->Reply, AskedRoute.AvtoID);
    const int points = Traces.BuildTrace(AskedRoute);
    if (Traces.UnreadLines > 0) {
        Fail(QStringLiteral("Не прочитано строк маршрута: %1").arg(Traces.UnreadLines));
    } else if (points == 0) {
        Fail(QStringLiteral("За данное время нет данных!"));
    }
    RouteBuilt();
}

void TRequestController::RouteBuilt() {
    RoutePending = false;
    if (OnRouteBuilt) {
        OnRouteBuilt();
    }
}

void TRequestController::Redraw() {
    if (OnRedraw) {
        OnRedraw();
    }
}
