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
#include "trace/TraceRequest.h"

class TAvtoList;
class TKlientBase;
class TServerKlient;
struct TConnectionSettings;

// The request controller: commands become requests to the tracking server, and
// DispatchReply hands each reply to the fleet table or the trace store. It calls no
// widget: what the interface shows of it (the busy state, failures, a loaded
// directory or position) it reports to its owner as events.
class TRequestController {
public:
    TRequestController(TAvtoList& avtos, TKlientBase& traces, const TConnectionSettings& settings);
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
    // "Опросить": the position of the table's record i; nothing for -1.
    void PollAvto(int i);
    // The track of the route's vehicle since a server time; its reply is merged for that
    // vehicle and the route built as asked, whatever is asked meanwhile. However the
    // request ends (its reply, a failure, a refused logon, "Прервать запрос"), OnRouteBuilt
    // is told once. False, and nothing asked, while another request is outstanding.
    bool RequestTrace(const TTraceRequest& route, TDateTime since);
    void DispatchReply();
    // "Прервать запрос" (Esc): the user's request outstanding, or waiting for the
    // refresh, is given up and the connection closed; nothing without one.
    void Cancel();
    // The first wait before a lost connection is tried again; it doubles three times.
    std::chrono::milliseconds RetryBase = std::chrono::seconds(30);

    std::unique_ptr<TServerKlient> Klient;
    QByteArray CurrentAvtoID;  // of the latest position or track request
    TDateTime TraceSince = 0;  // of the latest track request, server time
    TTraceRequest AskedRoute;  // of the latest track request
    int DroppedReplies = 0;    // replies that answered nothing outstanding
    // A logon or a request is outstanding, and whether it is an automatic refresh.
    bool Outstanding() const { return Awaiting; }
    bool OutstandingAutomatic() const { return Awaiting && Automatic; }
    // A request of the user's is outstanding, or waits for the refresh under way: the
    // commands wait.
    bool UserRequestOutstanding() const;

    // The connection as the window's title shows it after the program's title:
    // nothing before the first reply, then the time of the last one, or its loss.
    QString StatusText() const;

    // A request is outstanding (true: the commands wait, the pointer shows the program
    // busy) or none is (false).
    std::function<void(bool busy)> OnBusy;
    // A failure or a refusal to tell the user, in plain words.
    std::function<void(const QString& text)> OnFailure;
    // The table holds a directory: the list is to show its names; `refresh` for an
    // automatic refresh, whose list keeps the dispatcher's choice.
    std::function<void(bool refresh)> OnDirectory;
    // A position reply updated record i.
    std::function<void(int i)> OnPosition;
    // The polled vehicle's receiver has no fix: there is no position to show.
    std::function<void()> OnNoPosition;
    // A reply changed what the map shows.
    std::function<void()> OnRedraw;
    // A track request ended: its reply, or what the cache holds where it was lost,
    // built the route of the route request.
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

    void Fail(const QString& text);
    void Busy(bool busy);
    void ScheduleRetry();
    void RetryConnection();

    TAvtoList& Avtos;
    TKlientBase& Traces;
    const TConnectionSettings& Settings;
    bool Awaiting = false;      // a logon or a request is outstanding
    bool RoutePending = false;  // a track request has not yet told OnRouteBuilt
    bool Automatic = false;     // the one outstanding is an automatic refresh
    QTimer AutoRefresh;
    QTimer Retry;  // while the connection is lost and the refresh is on
    int Retries = 0;
    std::function<void()> Waiting;  // the user's request after the refresh under way
    enum class TLink { Unknown, Online, Offline } Link = TLink::Unknown;
    TDateTime LastReply = 0;  // local time
};
