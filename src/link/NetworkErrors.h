#pragma once

#include <QString>

// A socket error report ("ERROR " and the operating system's number) with a few plain
// words after it for the numbers a dispatcher meets, in brackets; any other text as it is.
QString ExplainedNetworkError(const QString& report);
