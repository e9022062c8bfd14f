#pragma once

#include "platform/DateTime.h"

// Server time and the dispatcher's local time differ by a whole number of hours, the
// offset of the settings (-12 to 12). Everything below the window holds server time, as
// the server and the cache files do; this one value turns it into the local time shown
// and a local time asked for into server time. Its owner (the window) hands it by
// reference, so a change applies to everything at once.
struct TLocalClock {
    int HoursOffset = 0;

    TDateTime ToLocal(TDateTime serverTime) const {
        return DateTime::IncHours(serverTime, HoursOffset);
    }
    TDateTime ToServer(TDateTime localTime) const {
        return DateTime::IncHours(localTime, -HoursOffset);
    }
};
