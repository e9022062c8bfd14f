#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

#include "trace/uKlientBase.h"

// The built route written for other programs: GPX 1.1 (one track of one segment,
// times in UTC, the speed in a Garmin track point extension, which route programs
// read) or CSV with a header line. Point times are server time, which the tracking
// server keeps in UTC as its position sentences do; the hours offset that turns
// them into local time is not applied.

// The route points of the store's last build that have a place on the globe, in their order.
std::vector<TTracePoint> RoutePoints(const TKlientBase& traces);

QByteArray RouteGpx(const std::vector<TTracePoint>& points, const QString& name);
QByteArray RouteCsv(const std::vector<TTracePoint>& points);

// A point's time as ISO 8601 UTC to the nearest second, e.g. "2026-12-31T23:59:59Z".
QString UtcTimeText(TDateTime fixTime);

// Writes the route to a file whose extension chooses the form (".csv" CSV, any
// other GPX), replacing it as a whole; a failure raises with the system's text.
void ExportRoute(const QString& path, const std::vector<TTracePoint>& points, const QString& name);

// A picture written as PNG, replacing the file as a whole; a failure raises with the
// system's text.
void ExportPicture(const QString& path, const QImage& picture);
