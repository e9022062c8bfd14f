#pragma once

#include "platform/DateTime.h"
#include "platform/ShortString.h"

// The route asked for, set by the route wizard and read for every track reply: its
// span in local time and the vehicle.
extern TDateTime TraceFrom;
extern TDateTime TraceTo;
extern ShortString<16> TraceAvtoID;
