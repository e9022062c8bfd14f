/*
 * Converts a local span, and the bounds of the local days it touches, into server time for one
 * request.
 */
#include "trace/TraceRequest.h"

#include <algorithm>
#include <cmath>

namespace {
// The fraction of a day at 23:59:59.999.
constexpr double LastMsOfDay = 86399999.0 / 86400000.0;
}  // namespace

TTraceRequest LocalDayRequest(QByteArrayView avtoId, TDateTime localFrom, TDateTime localTo,
                              const TLocalClock& clock) {
    return {avtoId.first(std::min<qsizetype>(avtoId.size(), 16)).toByteArray(),
            clock.ToServer(localFrom), clock.ToServer(localTo),
            clock.ToServer(std::trunc(localFrom)),
            clock.ToServer(std::trunc(localTo) + LastMsOfDay)};
}
