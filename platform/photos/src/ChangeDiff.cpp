#include "ChangeDiff.hpp"

#include <algorithm>

using vistello::IndexSet;

namespace changediff {

namespace {

bool tooManyEdits(std::size_t edits, std::size_t oldSize, std::size_t newSize)
{
    return edits > kIncrementalLimit && edits * 2 > std::max(oldSize, newSize);
}

bool sharedInOrder(const Matching& matching, const std::vector<std::size_t>& shared)
{
    for (std::size_t k = 1; k < shared.size(); ++k) {
        if (matching.oldPos[shared[k]] < matching.oldPos[shared[k - 1]]) {
            return false;
        }
    }
    return true;
}

// The list after removals and insertions, as new positions: shared objects in old order, inserted ones
// at their new positions.
std::vector<std::size_t> listAfterEdits(const Matching& matching, const std::vector<std::size_t>& shared)
{
    const auto& oldPos = matching.oldPos;
    std::vector<std::size_t> byOld(shared);
    std::sort(byOld.begin(), byOld.end(), [&](std::size_t a, std::size_t b) { return oldPos[a] < oldPos[b]; });
    std::vector<std::size_t> list;
    list.reserve(oldPos.size());
    std::size_t k = 0;
    for (std::size_t j = 0; j < oldPos.size(); ++j) {
        list.push_back(oldPos[j] < 0 ? j : byOld[k++]);
    }
    return list;
}

// Which values of `list` (a permutation of 0..size-1) form one longest increasing run, by value.
std::vector<bool> longestIncreasingRun(const std::vector<std::size_t>& list)
{
    std::vector<bool> inRun(list.size(), false);
    std::vector<std::size_t> tails; // list index of the smallest tail of each run length
    std::vector<std::int64_t> parent(list.size(), -1);
    for (std::size_t k = 0; k < list.size(); ++k) {
        auto it = std::lower_bound(tails.begin(), tails.end(), list[k],
                                   [&](std::size_t t, std::size_t v) { return list[t] < v; });
        parent[k] = it == tails.begin() ? -1 : static_cast<std::int64_t>(*(it - 1));
        if (it == tails.end()) {
            tails.push_back(k);
        } else {
            *it = k;
        }
    }
    for (std::int64_t k = tails.empty() ? -1 : static_cast<std::int64_t>(tails.back()); k >= 0;
         k = parent[static_cast<std::size_t>(k)]) {
        inRun[list[static_cast<std::size_t>(k)]] = true;
    }
    return inRun;
}

// Every value outside the run is moved, in ascending order, to just after its predecessor: all values
// before it are in place by then, so the moves end in 0..size-1.
Moves movesIntoPlace(std::vector<std::size_t> list, const std::vector<bool>& stays)
{
    Moves moves;
    for (std::size_t j = 0; j < list.size(); ++j) {
        if (stays[j]) {
            continue;
        }
        auto from = static_cast<std::size_t>(std::find(list.begin(), list.end(), j) - list.begin());
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
        std::size_t to = 0;
        if (j > 0) {
            to = static_cast<std::size_t>(std::find(list.begin(), list.end(), j - 1) - list.begin()) + 1;
        }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), j);
        moves.emplace_back(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
    }
    return moves;
}

} // namespace

Membership classify(const Matching& matching)
{
    Membership membership;
    for (std::size_t i = 0; i < matching.oldMatched.size(); ++i) {
        if (!matching.oldMatched[i]) {
            membership.removed.insert(i);
        }
    }
    for (std::size_t j = 0; j < matching.oldPos.size(); ++j) {
        if (matching.oldPos[j] < 0) {
            membership.inserted.insert(j);
        } else {
            membership.shared.push_back(j);
        }
    }
    return membership;
}

IndexSet shifted(const IndexSet& set, std::size_t by)
{
    if (by == 0) {
        return set;
    }
    IndexSet out;
    for (std::size_t position : set) {
        out.insert(position + by);
    }
    return out;
}

Reordering reorder(const Matching& matching, const Membership& membership, std::size_t oldSize, std::size_t newSize)
{
    const std::size_t n = oldSize;
    const std::size_t m = newSize;
    const std::size_t added = membership.removed.count() + membership.inserted.count();
    Reordering reordering;
    if (sharedInOrder(matching, membership.shared)) {
        reordering.tooLarge = tooManyEdits(added, n, m);
        return reordering;
    }
    auto list = listAfterEdits(matching, membership.shared);
    const auto stays = longestIncreasingRun(list);
    const auto moveCount = static_cast<std::size_t>(std::count(stays.begin(), stays.end(), false));
    // Checked before the moves are worked out: that costs a pass over the list per move.
    if (tooManyEdits(added + moveCount, n, m)) {
        reordering.tooLarge = true;
        return reordering;
    }
    reordering.moves = movesIntoPlace(std::move(list), stays);
    return reordering;
}

} // namespace changediff
