#pragma once

#include <QPointF>

#include <cstdint>
#include <vector>

// OpenStreetMap splits a road at every junction, bridge and change of tags. Lines of
// one kind are joined again where one way ends at the node another begins or ends at,
// so that a road is stored in pieces long enough to be seen at a city's overview.
struct ChainWay {
    int Kind;             // only ways of the same kind are joined
    int64_t First, Last;  // the end nodes' ids
    std::vector<QPointF> Line;
};

struct Chain {
    int Kind;
    std::vector<QPointF> Line;
};

// Each way in exactly one chain; at a node where several ways could go on, the one
// that goes on straightest. A way whose ends meet is a chain of its own.
std::vector<Chain> JoinChains(std::vector<ChainWay> ways);
