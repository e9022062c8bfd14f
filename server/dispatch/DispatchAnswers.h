#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Packet.h"
#include "store/Store.h"

// What the dispatchers' port answers to a logged-on account's directory, position and
// track requests, from the store: the reply's command and text before compression.
// An account sees only the devices of its fleets, as the store has them now; any other
// number is answered as unknown.
class DispatchAnswers {
public:
    DispatchAnswers(Store& store, int64_t trackSpanMs)
        : TheStore(store), TrackSpanMs(trackSpanMs) {}

    struct Answer {
        uint8_t Command = 0;
        QByteArray Text;
    };
    // None for a request the connection is dropped for (a track since no date, a
    // command that asks for nothing).
    std::optional<Answer> To(const TRequest& request, const std::string& login);

private:
    std::vector<int64_t> Fleets(const std::string& login);
    std::optional<DeviceRow> Visible(const QByteArray& number, const std::string& login);

    Store& TheStore;
    const int64_t TrackSpanMs;
};
