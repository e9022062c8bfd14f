#include "LineChains.h"

#include <algorithm>
#include <cmath>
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
            if (Ways[i].First != Ways[i].Last) {
                Ends.emplace(End{Ways[i].Kind, Ways[i].First}, i);
                Ends.emplace(End{Ways[i].Kind, Ways[i].Last}, i);
            }
        }
    }

    Chain From(size_t start) {
        Used[start] = true;
        ChainWay& way = Ways[start];
        Chain chain{way.Kind, std::move(way.Line)};
        if (way.First == way.Last) {
            return chain;
        }
        int64_t head = way.First, tail = way.Last;
        GoOn(chain, tail, head);
        std::reverse(chain.Line.begin(), chain.Line.end());
        std::swap(head, tail);
        GoOn(chain, tail, head);
        return chain;
    }

    bool IsUsed(size_t i) const { return Used[i]; }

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
    // back to its head stops there.
    void GoOn(Chain& chain, int64_t& tail, int64_t head) {
        while (tail != head) {
            const size_t next = Straightest(chain, tail);
            if (next == Ways.size()) {
                return;
            }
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
            const auto& next = way.Line;
            const QPointF step = way.First == node
                                     ? Unit(next[0], next[1])
                                     : Unit(next[next.size() - 1], next[next.size() - 2]);
            const double cos = along.x() * step.x() + along.y() * step.y();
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
};

}  // namespace

std::vector<Chain> JoinChains(std::vector<ChainWay> ways) {
    std::vector<Chain> chains;
    Joiner joiner(ways);
    for (size_t i = 0; i < ways.size(); ++i) {
        if (!joiner.IsUsed(i)) {
            chains.push_back(joiner.From(i));
        }
    }
    return chains;
}
