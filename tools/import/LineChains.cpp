#include "LineChains.h"

#include <algorithm>
#include <cmath>
#include <osmium/thread/pool.hpp>

#include <future>
#include <unordered_map>

namespace {

QPointF Unit(QPointF from, QPointF to) {
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    return length > 0 ? d / length : QPointF();
}

class Joiner {
public:
    explicit Joiner(std::vector<ChainWay>& ways) : Ways(ways), Used(ways.size(), false) {
        for (size_t i = 0; i < Ways.size(); ++i) {
            const ChainWay& way = Ways[i];
            if (way.First != way.Last) {
                Ends.emplace(End{way.Kind, way.First}, i);
                Ends.emplace(End{way.Kind, way.Last}, i);
            } else if (way.Nodes.size() == way.Line.size()) {
                for (size_t at = 0; at + 1 < way.Nodes.size(); ++at) {
                    Rings.emplace(End{way.Kind, way.Nodes[at]}, std::pair(i, at));
                }
            }
        }
    }

    // The chain that begins with the way; the ring parts it leaves (Made) are ways of
    // their own, after all the others.
    Chain From(size_t start) {
        Made.clear();
        Used[start] = true;
        ChainWay& way = Ways[start];
        Chain chain{way.Kind, std::move(way.Line)};
        if (way.First == way.Last) {
            return chain;
        }
        int64_t head = way.First, tail = way.Last;
        GoOn(chain, tail, head);
        // On at the head too, the chain turned round for it; a lone way keeps its direction.
        std::reverse(chain.Line.begin(), chain.Line.end());
        if (!GoOn(chain, head, tail)) {
            std::reverse(chain.Line.begin(), chain.Line.end());
        }
        return chain;
    }

    bool IsUsed(size_t i) const { return Used[i]; }
    std::vector<size_t> Made;  // by the last From

private:
    struct End {
        int Kind;
        int64_t Node;
        bool operator==(const End&) const = default;
    };
    struct EndHash {
        size_t operator()(const End& e) const {
            return std::hash<int64_t>()(e.Node) * 31 + std::hash<int>()(e.Kind);
        }
    };

    // Appends ways at the chain's tail node while there are some; a chain that comes
    // back to its head stops there. Whether any was appended.
    bool GoOn(Chain& chain, int64_t& tail, int64_t head) {
        bool added = false;
        while (tail != head) {
            const size_t next = Straightest(chain, tail);
            if (next == Ways.size()) {
                if (!ThroughRing(chain, tail)) {
                    break;
                }
                added = true;
                continue;
            }
            added = true;
            Used[next] = true;
            std::vector<QPointF>& line = Ways[next].Line;
            if (Ways[next].First == tail) {
                chain.Line.insert(chain.Line.end(), line.begin() + 1, line.end());
                tail = Ways[next].Last;
            } else {
                chain.Line.insert(chain.Line.end(), line.rbegin() + 1, line.rend());
                tail = Ways[next].First;
            }
            line = {};
        }
        return added;
    }

    // A road that meets a roundabout of its kind (a closed way) goes on through it: the
    // chain follows the ring, in the ring's direction, to the node where the way that
    // goes on straightest leaves it. The rest of the ring is a line of its own.
    bool ThroughRing(Chain& chain, int64_t& tail) {
        const QPointF along = Unit(chain.Line[chain.Line.size() - 2], chain.Line.back());
        size_t ring = Ways.size(), from = 0, to = 0;
        double bestCos = -2;
        const auto [begin, end] = Rings.equal_range(End{chain.Kind, tail});
        for (auto it = begin; it != end; ++it) {
            const auto [index, at] = it->second;
            if (Used[index]) {
                continue;
            }
            const ChainWay& way = Ways[index];
            for (size_t exit = 0; exit + 1 < way.Nodes.size(); ++exit) {
                const size_t next = exit == at ? Ways.size() : Straightest(chain, way.Nodes[exit]);
                if (next == Ways.size()) {
                    continue;
                }
                const double cos = Turn(along, Ways[next], way.Nodes[exit]);
                if (cos > bestCos) {
                    bestCos = cos;
                    ring = index;
                    from = at;
                    to = exit;
                }
            }
        }
        if (ring == Ways.size()) {
            return false;
        }
        Used[ring] = true;
        ChainWay rest{chain.Kind, Ways[ring].Nodes[to], Ways[ring].Nodes[from], {}, {}};
        const std::vector<QPointF>& line = Ways[ring].Line;
        const size_t count = line.size() - 1;  // the ring's nodes, the closing one left out
        for (size_t at = (from + 1) % count;; at = (at + 1) % count) {
            chain.Line.push_back(line[at]);
            if (at == to) {
                break;
            }
        }
        for (size_t at = to;; at = (at + 1) % count) {
            rest.Line.push_back(line[at]);
            if (at == from) {
                break;
            }
        }
        tail = Ways[ring].Nodes[to];
        Made.push_back(Ways.size());
        Ways.push_back(std::move(rest));  // joined to nothing: a chain of its own
        Used.push_back(false);
        return true;
    }

    // How nearly a way's first step from the node goes on in the direction `along`.
    static double Turn(QPointF along, const ChainWay& way, int64_t node) {
        const auto& next = way.Line;
        const QPointF step = way.First == node ? Unit(next[0], next[1])
                                               : Unit(next[next.size() - 1], next[next.size() - 2]);
        return along.x() * step.x() + along.y() * step.y();
    }

    // The unused way at the node whose first step goes on most nearly in the chain's
    // direction; Ways.size() when there is none.
    size_t Straightest(const Chain& chain, int64_t node) const {
        const auto& line = chain.Line;
        const QPointF along = Unit(line[line.size() - 2], line.back());
        size_t best = Ways.size();
        double bestCos = -2;
        const auto [begin, end] = Ends.equal_range(End{chain.Kind, node});
        for (auto it = begin; it != end; ++it) {
            const ChainWay& way = Ways[it->second];
            if (Used[it->second]) {
                continue;
            }
            const double cos = Turn(along, way, node);
            if (cos > bestCos) {
                bestCos = cos;
                best = it->second;
            }
        }
        return best;
    }

    std::vector<ChainWay>& Ways;
    std::vector<bool> Used;
    std::unordered_multimap<End, size_t, EndHash> Ends;
    std::unordered_multimap<End, std::pair<size_t, size_t>, EndHash> Rings;  // way, node
};

}  // namespace

namespace {

// The chains of one kind's ways, joined as if with all the others (ways of other kinds
// are never joined to them): for each of its ways, the chain that begins with it, and
// the ring parts that chain left, ways of their own after the kind's others.
struct KindChains {
    std::vector<ChainWay> Ways;
    std::vector<size_t> Global;             // of each of the kind's given ways, its index
    std::vector<Chain> Chains;              // in the order made
    std::vector<std::vector<size_t>> Made;  // of each chain, the ways it left
    std::vector<int> ChainOf;               // of each way, the chain it begins; -1 for none

    void Join() {
        Joiner joiner(Ways);
        const auto from = [&](size_t i) {
            ChainOf.resize(Ways.size(), -1);
            ChainOf[i] = int(Chains.size());
            Chains.push_back(joiner.From(i));
            Made.push_back(joiner.Made);
        };
        // Open ways first, so that roads take the roundabouts they meet along.
        for (const bool rings : {false, true}) {
            for (size_t i = 0; i < Ways.size(); ++i) {
                if (!joiner.IsUsed(i) && (Ways[i].First == Ways[i].Last) == rings) {
                    from(i);
                }
            }
        }
        ChainOf.resize(Ways.size(), -1);
    }
};

// Kinds joined on libosmium's pool, each of its threads a share of the ways.
void JoinKinds(std::vector<KindChains>& kinds) {
    osmium::thread::Pool& pool = osmium::thread::Pool::default_instance();
    const size_t threads = size_t(pool.num_threads());
    size_t total = 0;
    for (const KindChains& kind : kinds) {
        total += kind.Ways.size();
    }
    std::vector<std::future<void>> joined;
    for (size_t first = 0; first < kinds.size();) {
        size_t last = first, ways = 0;
        // Shares too small to be worth handing over are not made.
        constexpr size_t MinShare = 512;
        while (last < kinds.size() &&
               (last == first || ways < std::max(MinShare, total / threads))) {
            ways += kinds[last++].Ways.size();
        }
        joined.push_back(pool.submit([&kinds, first, last] {
            for (size_t k = first; k < last; ++k) {
                kinds[k].Join();
            }
        }));
        first = last;
    }
    // All done before any error is raised: each reads the kinds.
    for (std::future<void>& kind : joined) {
        kind.wait();
    }
    for (std::future<void>& kind : joined) {
        kind.get();
    }
}

}  // namespace

std::vector<Chain> JoinChains(std::vector<ChainWay> ways) {
    // Each kind on its own, then the chains in the order one pass over all ways makes
    // them: begun by open ways, by the ring parts left in the order they were left, then
    // by closed ways.
    std::unordered_map<int, size_t> kindIndex;
    std::vector<KindChains> kinds;
    std::vector<std::pair<size_t, size_t>> place(ways.size());  // kind, index in it
    for (size_t i = 0; i < ways.size(); ++i) {
        const auto [at, added] = kindIndex.try_emplace(ways[i].Kind, kinds.size());
        if (added) {
            kinds.emplace_back();
        }
        KindChains& kind = kinds[at->second];
        place[i] = {at->second, kind.Ways.size()};
        kind.Global.push_back(i);
        kind.Ways.push_back(std::move(ways[i]));
    }
    JoinKinds(kinds);

    std::vector<Chain> chains;
    std::vector<std::pair<size_t, size_t>> left, closedLeft;  // ring parts in the order left
    const auto take = [&](size_t k, size_t way) {
        KindChains& kind = kinds[k];
        const int chain = kind.ChainOf[way];
        if (chain < 0) {
            return;
        }
        chains.push_back(std::move(kind.Chains[size_t(chain)]));
        for (const size_t made : kind.Made[size_t(chain)]) {
            const ChainWay& part = kind.Ways[made];
            (part.First == part.Last ? closedLeft : left).emplace_back(k, made);
        }
    };
    const auto closed = [&](size_t k, size_t way) {
        return kinds[k].Ways[way].First == kinds[k].Ways[way].Last;
    };
    for (const auto& [k, way] : place) {
        if (!closed(k, way)) {
            take(k, way);
        }
    }
    for (size_t i = 0; i < left.size(); ++i) {  // grows as ring parts leave more
        take(left[i].first, left[i].second);
    }
    for (const auto& [k, way] : place) {
        if (closed(k, way)) {
            take(k, way);
        }
    }
    for (const auto& [k, way] : closedLeft) {
        take(k, way);
    }
    return chains;
}

namespace {

struct PieceBox {
    double Left, Bottom, Right, Top;
    explicit PieceBox(QPointF p) : Left(p.x()), Bottom(p.y()), Right(p.x()), Top(p.y()) {}
    PieceBox With(QPointF p) const {
        PieceBox box = *this;
        box.Left = std::min(Left, p.x());
        box.Right = std::max(Right, p.x());
        box.Bottom = std::min(Bottom, p.y());
        box.Top = std::max(Top, p.y());
        return box;
    }
    double Smaller() const { return std::min(Right - Left, Top - Bottom); }
    double Larger() const { return std::max(Right - Left, Top - Bottom); }
};

double Distance(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

// Whether the piece, `length` long so far within `box`, may go on from its last point to p.
bool Fits(const PieceBox& box, double length, QPointF last, QPointF p) {
    return box.With(p).Smaller() <= MaxPieceSpan && length + Distance(last, p) <= MaxPieceLength;
}

std::vector<std::vector<QPointF>> Halved(std::vector<QPointF> piece) {
    const auto middle = piece.begin() + qsizetype(piece.size() / 2);
    return {{piece.begin(), middle + 1}, {middle, piece.end()}};
}

}  // namespace

std::vector<std::vector<QPointF>> CutPieces(const std::vector<QPointF>& line) {
    std::vector<std::vector<QPointF>> pieces{{line.front()}};
    PieceBox box(line.front());
    double length = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        QPointF from = line[i - 1];
        const QPointF to = line[i];
        while (!Fits(box, length, from, to)) {
            // The furthest point of the segment the piece may reach: the box and the
            // length grow along it.
            double low = 0, high = 1;
            for (int step = 0; step < 40; ++step) {
                const double middle = (low + high) / 2;
                (Fits(box, length, from, from + (to - from) * middle) ? low : high) = middle;
            }
            const QPointF cut = from + (to - from) * low;
            if (Distance(from, cut) > 1e-6) {
                pieces.back().push_back(cut);
            }
            pieces.push_back({cut});
            box = PieceBox(cut);
            length = 0;
            from = cut;
        }
        pieces.back().push_back(to);
        box = box.With(to);
        length += Distance(from, to);
    }
    std::vector<std::vector<QPointF>> open;
    for (std::vector<QPointF>& piece : pieces) {
        PieceBox extent(piece.front());
        for (const QPointF& p : piece) {
            extent = extent.With(p);
        }
        if (piece.size() > 2 && Distance(piece.front(), piece.back()) < extent.Larger() / 3) {
            for (std::vector<QPointF>& half : Halved(std::move(piece))) {
                open.push_back(std::move(half));
            }
        } else {
            open.push_back(std::move(piece));
        }
    }
    return open;
}
