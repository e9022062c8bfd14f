#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/DateTime.h"

class TAvtoList;
class TFleetPanel;
class TKlientBase;
class TServerKlient;

// The request controller: commands become requests to the tracking server, and
// DispatchReply hands each reply to the fleet table, the panel or the trace store.
// While a request is outstanding the interface is busy: its owner is told to disable
// the commands, and the pointer shows that the program works.
class TRequestController {
public:
    TRequestController(TAvtoList& avtos, TKlientBase& traces, TFleetPanel& fleet);
    ~TRequestController();
    TRequestController(const TRequestController&) = delete;
    TRequestController& operator=(const TRequestController&) = delete;

    // A client for the settings of the moment; true when they name a port.
    bool CreateKlient();
    void ApplySettings();
    void FreeKlient();
    void SetBusy();
    void SetIdle();

    // The automatic logon and directory at start-up when the settings name a port: a
    // request like any other, so the commands wait for its reply.
    void StartUp();
    // New server settings: the connection with the old ones ends and the client logs
    // on anew, with the directory; nothing while the port names no server.
    void Reconnect();
    void N3Click();  // "Обновить справочник"
    // While on, the directory is asked again every interval when the connection is
    // logged on and no request is outstanding. Such a refresh leaves the commands
    // enabled, gives way to the user's own command, and reports a failure only in
    // the status.
    void SetAutoRefresh(bool on, std::chrono::milliseconds interval);
    bool AutoRefreshing() const { return AutoRefresh.isActive(); }
    void PollAvto();
    void RequestTrace(QByteArrayView avtoId, TDateTime since);
    void DispatchReply();

    std::unique_ptr<TServerKlient> Klient;
    QByteArray CurrentAvtoID;  // of the latest position or track request
    TDateTime TraceSince = 0;  // of the latest track request, server time
    int DroppedReplies = 0;    // replies that answered nothing outstanding
    // A logon or a request is outstanding, and whether it is an automatic refresh.
    bool Outstanding() const { return Awaiting; }
    bool OutstandingAutomatic() const { return Awaiting && Automatic; }

    // The connection as the window's title shows it after the program's title:
    // nothing before the first reply, then the time of the last one, or its loss.
    QString StatusText() const;

    // The owner's commands become disabled (false) or enabled (true).
    std::function<void(bool enabled)> OnCommandsEnabled;
    // A reply changed what the map shows.
    std::function<void()> OnRedraw;
    // A track reply (or the loss of its request) built the route of the route request.
    std::function<void()> OnRouteBuilt;
    // StatusText changed.
    std::function<void()> OnStatusChanged;

private:
    // The settings of the moment, then the connection; the logon's reply completes
    // the pending kind.
    void ConnectWithPending(int32_t pendingKind);
    void StartRequest(int32_t pendingKind, const std::function<void()>& send);
    void EndRequest();
    void DispatchRefusal();
    void DispatchErrorReport(bool awaited);
    void DispatchDirectory();
    void DispatchPosition();
    void DispatchTrace();
    void LoseRequest(const QString& reason);
    // A failure of the outstanding request: a message box, or for an automatic
    // refresh only the status.
    void Report(const QString& text);
    void Connect();
    void Refresh();
    void SetOnline(bool online);
    bool Answers() const;
    void DropReply();
    void Redraw();
    void RouteBuilt();

    TAvtoList& Avtos;
    TKlientBase& Traces;
    TFleetPanel& Fleet;
    bool Awaiting = false;   // a logon or a request is outstanding
    bool Automatic = false;  // the one outstanding is an automatic refresh
    QTimer AutoRefresh;
    enum class TLink { Unknown, Online, Offline } Link = TLink::Unknown;
    TDateTime LastReply = 0;  // local time
};
