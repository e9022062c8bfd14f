#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "platform/DateTime.h"
#include "platform/LocalClock.h"

// A route asked for: a vehicle, the span of its route and the calendar day the span
// lies in, all in server time. It goes from the route command to the trace store and
// to the request controller, and comes back with its reply, so that the reply is
// merged for the vehicle asked for and built for the span asked for.
struct TTraceRequest {
    QByteArray AvtoID;       // at most 16 bytes, as the server names the vehicle
    TDateTime From = 0;      // the route's first moment
    TDateTime To = 0;        // the moment after its last
    TDateTime DayStart = 0;  // the day's first moment
    TDateTime DayEnd = 0;    // the day's last millisecond, excluded

    bool operator==(const TTraceRequest&) const = default;
};

// The route of a vehicle from one local time to another on one local calendar day (that
// of `localTo`'s day for its end), turned once into server time by the clock.
TTraceRequest LocalDayRequest(QByteArrayView avtoId, TDateTime localFrom, TDateTime localTo,
                              const TLocalClock& clock);
