#pragma once

#include "ingest/ReportSink.h"

// What every store refuses as Invalid before it looks the device up: coordinates, a
// fix time before 2000 or more than a day ahead, speed, course, altitude, accuracy and
// battery out of range. Stored when nothing is wrong.
ReportSink::Result CheckReport(const Report& report);
