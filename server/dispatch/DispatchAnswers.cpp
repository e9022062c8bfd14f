#include "dispatch/DispatchAnswers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dispatch/Replies.h"
#include "platform/Cp1251.h"

namespace {
constexpr double UnixEpochDay = 25569;  // 1970-01-01 as a TDateTime
constexpr double DayMs = 86'400'000;
}  // namespace

std::optional<DispatchAnswers::Answer> DispatchAnswers::To(const TRequest& request,
                                                           const std::string& login) {
    const uint8_t command = request.Header.Command;
    if (command == cmdDirectory) {
        return Answer{cmdDirectory, Replies::Directory(TheStore.Directory(Fleets(login)))};
    }
    if (command != cmdPosition && command != cmdTrace) {
        return std::nullopt;
    }
    const auto device = Visible(AvtoIdOf(request.Data), login);
    if (command == cmdPosition) {
        return Answer{cmdPosition,
                      Replies::Position(device ? std::optional<DirectoryEntry>(
                                                     {*device, TheStore.LastPosition(device->Id)})
                                               : std::nullopt)};
    }
    const std::optional<TDateTime> since = TraceSinceOf(request.Data);
    if (!since) {
        return std::nullopt;
    }
    // Server time is UTC; at most the span after the asked time, so that a client
    // asking for a day long past is not sent everything since.
    const auto from = int64_t(std::llround((*since - UnixEpochDay) * DayMs));
    if (!device) {
        return Answer{cmdTrace, {}};
    }
    try {
        return Answer{cmdTrace, Replies::Track(
                                    *device, TheStore.Track(device->Id, from, from + TrackSpanMs))};
    } catch (const std::runtime_error&) {
        // The database is away: a text with no dated line, which the program stores
        // nothing of, and the connection stays.
        return Answer{cmdTrace, "ERROR database unavailable"};
    }
}

// The fleets the account may see now: a change by the admin commands applies to an
// open connection too, and a removed account sees nothing.
std::vector<int64_t> DispatchAnswers::Fleets(const std::string& login) {
    const auto account = TheStore.AccountByLogin(login);
    return account ? account->Fleets : std::vector<int64_t>{};
}

std::optional<DeviceRow> DispatchAnswers::Visible(const QByteArray& number,
                                                  const std::string& login) {
    auto device = TheStore.DeviceByNumber(Cp1251::Decode(number).toStdString());
    if (!device) {
        return std::nullopt;
    }
    const auto fleets = Fleets(login);
    if (std::find(fleets.begin(), fleets.end(), device->Fleet) == fleets.end()) {
        return std::nullopt;
    }
    return device;
}
