#pragma once

class TAvtoList;
class TFleetPanel;
class TKartView;
class TKlientBase;
class TRequestController;

// "Мастер маршрутов...": the route of the wizard's span drawn from the cache at once,
// and the rest of the track asked from the server when the cache ends before the span.
class TTraceCommand {
public:
    TTraceCommand(TKlientBase& traces, const TAvtoList& avtos, const TFleetPanel& fleet,
                  TRequestController& requests, TKartView& kart);

    void LoadTraceClick();

private:
    TKlientBase& Traces;
    const TAvtoList& Avtos;
    const TFleetPanel& Fleet;
    TRequestController& Requests;
    TKartView& Kart;
};
