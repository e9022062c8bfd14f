#include "trace/TraceRequest.h"

TDateTime TraceFrom = 0;
TDateTime TraceTo = 0;
ShortString<16> TraceAvtoID{};
