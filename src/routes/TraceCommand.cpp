#include "routes/TraceCommand.h"

#include <QCoreApplication>

#include <cmath>

#include "fleet/FleetPanel.h"
#include "fleet/uAvtoList.h"
#include "link/RequestController.h"
#include "map/KartView.h"
#include "platform/Settings.h"
#include "routes/uTraceLoader.h"
#include "trace/TraceRequest.h"
#include "trace/uKlientBase.h"

TTraceCommand::TTraceCommand(TKlientBase& traces, const TAvtoList& avtos, const TFleetPanel& fleet,
                             TRequestController& requests, TKartView& kart)
    : Traces(traces), Avtos(avtos), Fleet(fleet), Requests(requests), Kart(kart) {}

void TTraceCommand::LoadTraceClick() {
    TraceWizard->TraceAccepted = false;
    TraceWizard->FillAvtos(Avtos.Names, Fleet.SelectedAvto());
    TraceWizard->exec();
    if (!TraceWizard->TraceAccepted) {
        Traces.PointBuf.Clear();
        Traces.PointCount = 0;
    } else {
        Traces.BuildTrace(TraceAvtoID.Bytes(), TraceFrom, TraceTo);
        Kart.BringRouteIntoView();
        // The server is asked from the start of the day, or from the last cached time
        // when that lies before the span's end; times go out in server time.
        if (!Traces.DayHasData) {
            Requests.RequestTrace(TraceAvtoID.Bytes(),
                                  DateTime::IncHours(std::floor(TraceFrom), -HoursOffset));
        } else if (Traces.LastDayTime < TraceTo) {
            Requests.RequestTrace(TraceAvtoID.Bytes(),
                                  DateTime::IncHours(Traces.LastDayTime, -HoursOffset));
        }
    }
    QCoreApplication::processEvents();
    Kart.RedrawKart();
}
