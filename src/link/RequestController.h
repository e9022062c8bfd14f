#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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
    // The settings of the moment, then the connection; the logon's reply completes
    // the pending kind.
    void ConnectWithPending(int32_t pendingKind);
    void SetBusy();
    void SetIdle();

    void N3Click();  // "Обновить справочник"
    void PollAvto();
    void RequestTrace(QByteArrayView avtoId, TDateTime since);
    void DispatchReply();

    std::unique_ptr<TServerKlient> Klient;
    QByteArray CurrentAvtoID;  // of the latest position or track request
    TDateTime TraceSince = 0;  // of the latest track request, server time

    // The owner's commands become disabled (false) or enabled (true).
    std::function<void(bool enabled)> OnCommandsEnabled;
    // A reply changed what the map shows.
    std::function<void()> OnRedraw;

private:
    void StartRequest(int32_t pendingKind, const std::function<void()>& send);
    void EndRequest();
    void DispatchRefusal();
    void DispatchErrorReport(bool awaited);
    void DispatchDirectory();
    void DispatchPosition();
    void DispatchTrace();
    void LoseRequest(const QString& reason);
    void Redraw();

    TAvtoList& Avtos;
    TKlientBase& Traces;
    TFleetPanel& Fleet;
    bool Awaiting = false;  // a logon or a request is outstanding
};
