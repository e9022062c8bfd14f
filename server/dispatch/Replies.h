#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

#include "store/Store.h"

// The texts of the dispatcher port's replies, Windows-1251, before compression.
namespace Replies {

// "Доступ запрещён": a logon refused, for whatever reason.
QByteArray LogonRefused();
// One directory line per device: "1%number%name%sentence", the sentence empty for a
// device that has not reported yet.
QByteArray Directory(const std::vector<DirectoryEntry>& entries);
// "number%sentence"; "number%" with no position yet; "Нет такой машины" for a device
// the account does not know.
QByteArray Position(const std::optional<DirectoryEntry>& entry);
// Track lines of a device's fixes, server time (UTC), dates as day.month.year.
QByteArray Track(const DeviceRow& device, const std::vector<::Position>& fixes);

// The "$GPRMC" sentence of a stored fix.
QByteArray Sentence(const ::Position& fix);

}  // namespace Replies
