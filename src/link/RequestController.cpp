#include "link/RequestController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScopeGuard>

#include <utility>

#include "fleet/FleetPanel.h"
#include "fleet/uAvtoList.h"
#include "link/ServerKlient.h"
#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/Messages.h"
#include "platform/Settings.h"
#include "trace/TraceRequest.h"
#include "trace/uKlientBase.h"

TRequestController::TRequestController(TAvtoList& avtos, TKlientBase& traces, TFleetPanel& fleet)
    : Avtos(avtos), Traces(traces), Fleet(fleet) {}

TRequestController::~TRequestController() = default;

bool TRequestController::CreateKlient() {
    Klient = std::make_unique<TServerKlient>(ServerAddress, 0);
    Klient->OnReply = [this] { DispatchReply(); };
    // A reply that cannot be decompressed is reported by the error handler; the
    // request it answered is over.
    Klient->OnReplyFailed = [this] { EndRequest(); };
    Klient->OnServerClosed = [this] {
        if (Awaiting) {
            LoseRequest(QStringLiteral("Сервер закрыл соединение."));
        }
    };
    Klient->OnSilence = [this] { LoseRequest(QStringLiteral("Сервер не отвечает.")); };
    Klient->SetLogin(UserLogin);
    Klient->SetPassword(UserPassword);
    return StrToInt(ServerPort) != 0;
}

void TRequestController::ApplySettings() {
    Klient->SetActive(false);
    Klient->Address = ServerAddress;
    Klient->Port = StrToInt(ServerPort);
    Klient->SetPassword(UserPassword);
    Klient->SetLogin(UserLogin);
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

void TRequestController::SetBusy() {
    if (OnCommandsEnabled) {
        OnCommandsEnabled(false);
    }
    if (!QGuiApplication::overrideCursor()) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    }
}

void TRequestController::SetIdle() {
    if (OnCommandsEnabled) {
        OnCommandsEnabled(true);
    }
    if (QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();
    }
}

// The request goes out at once on a logged-on connection; otherwise the client
// connects and logs on with it pending. Whatever fails on the way ends the request.
void TRequestController::StartRequest(int32_t pendingKind, const std::function<void()>& send) {
    SetBusy();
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

// A server that does not take the connection is given up as one that does not answer.
void TRequestController::ConnectWithPending(int32_t pendingKind) {
    ApplySettings();
    Klient->RequestKind = pendingKind;
    Klient->SetActive(true);
    Klient->AwaitAnswer();
    Awaiting = true;
}

void TRequestController::EndRequest() {
    Awaiting = false;
    SetIdle();
}

void TRequestController::LoseRequest(const QString& reason) {
    ShowMessage(QStringLiteral("Сеть недоступна. ") + reason);
    EndRequest();
}

void TRequestController::N3Click() {
    StartRequest(rkLogonDirectory, [this] { Klient->SendDirectoryRequest(); });
}

void TRequestController::PollAvto() {
    const int i = Fleet.SelectedAvto();
    if (i < 0) {
        return;
    }
    CurrentAvtoID = Avtos.GetAvto(i).AvtoID.Bytes();
    StartRequest(rkLogonPosition, [this] { Klient->SendPositionRequest(CurrentAvtoID); });
}

void TRequestController::RequestTrace(QByteArrayView avtoId, TDateTime since) {
    CurrentAvtoID = avtoId.toByteArray();
    TraceSince = since;
    StartRequest(rkLogonTrace, [this] { Klient->SendTraceRequest(CurrentAvtoID, TraceSince); });
}

// Every way out of the dispatcher ends the request, an error raised by the reply's
// handling included, except a logon that has just sent its pending request. The
// reply answers what was awaited before any message box of its own opens: a close
// by the server while the box waits for the user has no request left to lose.
void TRequestController::DispatchReply() {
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

// A refused logon, or an error report before the logon was accepted.
void TRequestController::DispatchRefusal() {
    const QString text = u' ' + Cp1251::Decode(Klient->Reply.Bytes());
    if (text.contains(QStringLiteral("ERROR"))) {
        ShowMessage(QStringLiteral("Сеть недоступна.") + text);
    } else {
        ShowMessage(QStringLiteral("Неправильные логин/пароль."));
    }
    Klient->SetActive(false);
}

// A socket error on a logged-on connection: reported, never read as the reply. A
// route still awaited is drawn from what the cache holds; once its reply has come,
// the route on the map is the user's (a cancelled wizard emptied it).
void TRequestController::DispatchErrorReport(bool awaited) {
    ShowMessage(QStringLiteral("Сеть недоступна. ") + Cp1251::Decode(Klient->Reply.Bytes()));
    Klient->SetActive(false);
    if (awaited && Klient->RequestKind == rkTrace) {
        Traces.BuildTrace(TraceAvtoID.Bytes(), TraceFrom, TraceTo);
        Redraw();
    }
}

// The list shows the table's names, also when a line that cannot be read ends the
// directory midway: entry i must stay the record i that the table now holds. A
// directory the table refuses whole changes nothing, the list included.
void TRequestController::DispatchDirectory() {
    try {
        Avtos.LoadDirectory(Klient->Reply);
    } catch (...) {
        if (!Fleet.ShowsNames()) {
            Fleet.ShowNames();
        }
        throw;
    }
    Fleet.ShowNames();
    Redraw();
}

void TRequestController::DispatchPosition() {
    if (Klient->Reply.Size() == 0) {
        return;
    }
    const QString text = Cp1251::Decode(Klient->Reply.Bytes());
    if (!Avtos.LoadPosition(Klient->Reply)) {
        ShowMessage(text);
        return;
    }
    Fleet.SelectAvto(Avtos.LastPolled);
    Redraw();
}

void TRequestController::DispatchTrace() {
    Traces.MergeTrace(Klient->Reply, TraceAvtoID.Bytes());
    if (Traces.BuildTrace(TraceAvtoID.Bytes(), TraceFrom, TraceTo) == 0) {
        ShowMessage(QStringLiteral("За данное время нет данных!"));
    }
    Redraw();
}

void TRequestController::Redraw() {
    if (OnRedraw) {
        OnRedraw();
    }
}
