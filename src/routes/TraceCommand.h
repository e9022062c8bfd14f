#pragma once

class TAvtoList;
class TFleetPanel;
class TKartView;
class TKlientBase;
class TRequestController;
struct TLocalClock;

// "Мастер маршрутов...": the route of the wizard's span drawn from the cache at once,
// and the rest of the track asked from the server when the cache ends before the span.
class TTraceCommand {
public:
    // The wizard's local day becomes server time by the clock.
    TTraceCommand(TKlientBase& traces, const TAvtoList& avtos, const TFleetPanel& fleet,
                  TRequestController& requests, TKartView& kart, const TLocalClock& clock);

    void LoadTraceClick();

private:
    TKlientBase& Traces;
    const TAvtoList& Avtos;
    const TFleetPanel& Fleet;
    TRequestController& Requests;
    TKartView& Kart;
    const TLocalClock& Clock;
};
