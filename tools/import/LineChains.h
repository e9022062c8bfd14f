#pragma once

#include <QPointF>

#include <cstdint>
#include <vector>

// A figure's box is drawn only while it is more than 4 pixels wide or tall, and a large
// figure only while its box does not reach past all four edges of the picture at once.
// A line is therefore stored in pieces as long as these allow: each as long as it can
// be while the smaller side of its box stays within MaxPieceSpan, which is less than the
// picture's smaller side at the street scales, and its length within MaxPieceLength.
inline constexpr double MaxPieceSpan = 500;
inline constexpr double MaxPieceLength = 4000;

// OpenStreetMap splits a road at every junction, bridge and change of tags. Lines of
// one kind are joined again where one way ends at the node another begins or ends at,
// so that a road is stored in pieces long enough to be seen at a city's overview.
struct ChainWay {
    int Kind;             // only ways of the same kind are joined
    int64_t First, Last;  // the end nodes' ids
    std::vector<QPointF> Line;
    std::vector<int64_t> Nodes = {};  // a closed way's, one for each point of Line
};

struct Chain {
    int Kind;
    std::vector<QPointF> Line;
};

// Each way in exactly one chain; at a node where several ways could go on, the one
// that goes on straightest. A closed way (a roundabout) given with its nodes is gone
// through by a road of its kind that meets it, the rest of it a chain of its own;
// otherwise it is a chain of its own.
std::vector<Chain> JoinChains(std::vector<ChainWay> ways);

// The line cut into pieces as above, each piece beginning where the one before ends. A
// piece whose ends come near each other (a loop) goes in two halves: a figure whose
// ends meet on a pixel is filled.
std::vector<std::vector<QPointF>> CutPieces(const std::vector<QPointF>& line);
