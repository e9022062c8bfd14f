// "Мастер маршрутов...": the route of the wizard's span drawn from the cache at once,
// and the rest of the track asked from the server when the cache ends before the span.

#include <QCoreApplication>
#include <QListWidget>

#include <cmath>

#include "app/Unit1.h"
#include "app/uOptionsForm.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "routes/uKlientBase.h"
#include "routes/uTraceLoader.h"

void TMeinKarte::LoadTraceClick() {
    TraceWizard->TraceAccepted = false;
    TraceWizard->FillAvtos(AvtoList->Names, SmartList->GetListBox()->currentRow());
    TraceWizard->exec();
    if (!TraceWizard->TraceAccepted) {
        KlientBase->PointBuf.Clear();
        KlientBase->PointCount = 0;
    } else {
        KlientBase->BuildTrace(TraceAvtoID.Bytes(), TraceFrom, TraceTo);
        // The server is asked from the start of the day, or from the last cached time
        // when that lies before the span's end; times go out in server time.
        if (!KlientBase->DayHasData) {
            RequestTrace(TraceAvtoID.Bytes(),
                         DateTime::IncHours(std::floor(TraceFrom), -HoursOffset));
        } else if (KlientBase->LastDayTime < TraceTo) {
            RequestTrace(TraceAvtoID.Bytes(),
                         DateTime::IncHours(KlientBase->LastDayTime, -HoursOffset));
        }
    }
    QCoreApplication::processEvents();
    RedrawKart();
}
