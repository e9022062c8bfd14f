#include "routes/TraceCommand.h"

#include "fleet/FleetPanel.h"
#include "fleet/uAvtoList.h"
#include "link/RequestController.h"
#include "map/KartView.h"
#include "routes/uTraceLoader.h"
#include "trace/TraceRequest.h"
#include "trace/uKlientBase.h"

TTraceCommand::TTraceCommand(TKlientBase& traces, const TAvtoList& avtos, const TFleetPanel& fleet,
                             TRequestController& requests, TKartView& kart,
                             const TLocalClock& clock)
    : Traces(traces), Avtos(avtos), Fleet(fleet), Requests(requests), Kart(kart), Clock(clock) {}

void TTraceCommand::LoadTraceClick() {
    TraceWizard->TraceAccepted = false;
    TraceWizard->FillAvtos(Avtos.Names, Fleet.SelectedAvto());
    TraceWizard->exec();
    if (!TraceWizard->TraceAccepted) {
        Traces.PointBuf.Clear();
        Traces.PointCount = 0;
    } else {
        const TTraceRequest route = LocalDayRequest(
            TraceWizard->TraceAvtoID, TraceWizard->TraceFrom, TraceWizard->TraceTo, Clock);
        Traces.BuildTrace(route);
        Kart.BringRouteIntoView();
        // The server is asked from the start of the day, or from the last cached time
        // when that lies before the span's end; the request's end draws the route.
        if (!Traces.DayHasData) {
            if (Requests.RequestTrace(route, route.DayStart)) {
                return;
            }
        } else if (Traces.LastDayTime < route.To) {
            if (Requests.RequestTrace(route, Traces.LastDayTime)) {
                return;
            }
        }
    }
    Kart.RedrawKart();
}
