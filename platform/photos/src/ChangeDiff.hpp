#pragma once

#include "Photos/PHFetchResultChangeDetails.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Above this many removals + insertions + moves, and more than half of the larger list, describing the
// difference step by step costs more than starting over: details are then not incremental.
inline constexpr std::size_t kIncrementalLimit = 1000;

// The steps of describeChange that work on positions alone (ChangeDiff.cpp).
namespace changediff {

using Moves = std::vector<std::pair<std::int64_t, std::int64_t>>;

// How two lists pair up: the old position of each new object (-1 when inserted) and, for each old
// object, whether it is in the new list.
struct Matching {
    std::vector<std::int64_t> oldPos;
    std::vector<bool> oldMatched;
};

// What became of the objects: old positions removed, new positions inserted, and the new positions of
// the objects both lists share, ascending.
struct Membership {
    vistello::IndexSet removed;
    vistello::IndexSet inserted;
    std::vector<std::size_t> shared;
};

Membership classify(const Matching& matching);

// The moves that take the list after removals and insertions to the new one, the fewest: a longest
// increasing run stays put. `tooLarge` (and no moves) when the edits with these moves pass the limit for
// lists of `oldSize` and `newSize` items (the whole lists, when the matching covers a part of them).
struct Reordering {
    Moves moves;
    bool tooLarge = false;
};
Reordering reorder(const Matching& matching, const Membership& membership, std::size_t oldSize, std::size_t newSize);

// The positions of `set` moved `by` places up.
vistello::IndexSet shifted(const vistello::IndexSet& set, std::size_t by);

// Items [start, start + length) of a list, seen as a list of their own.
template <class List> struct Window {
    const List* list;
    std::size_t start;
    std::size_t length;
    std::size_t size() const { return length; }
    const auto& operator[](std::size_t i) const { return (*list)[start + i]; }
};

} // namespace changediff

namespace changediff::detail {

// Walks both lists matching equal objects; at a difference, looks a little ahead in the old list for the
// new object (what lies before it was removed), else takes the new object as inserted.
template <class List, class Same>
void matchInStep(const List& oldList, const List& newList, Same same, Matching& matching)
{
    constexpr std::size_t kLookahead = 16;
    const std::size_t n = oldList.size();
    const std::size_t m = newList.size();
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (same(oldList[i], newList[j])) {
            matching.oldPos[j] = static_cast<std::int64_t>(i);
            matching.oldMatched[i] = true;
            ++i;
            ++j;
            continue;
        }
        std::size_t found = 0;
        for (std::size_t d = 1; d <= kLookahead && i + d < n; ++d) {
            if (same(oldList[i + d], newList[j])) {
                found = d;
                break;
            }
        }
        if (found > 0) {
            i += found; // oldList[i .. i+found) stay unmatched for now
        } else {
            ++j; // newList[j] stays unmatched for now
        }
    }
}

// Objects left unmatched on both sides with the same identifier moved: matched through a map of the
// (usually few) leftovers. Identifiers are unique in a list, so this matches every shared object.
template <class List, class IdOf>
void matchLeftovers(const List& oldList, const List& newList, IdOf idOf, Matching& matching)
{
    std::unordered_map<std::string_view, std::size_t> leftovers;
    for (std::size_t k = 0; k < oldList.size(); ++k) {
        if (!matching.oldMatched[k]) {
            leftovers.emplace(idOf(oldList[k]), k);
        }
    }
    if (leftovers.empty()) {
        return;
    }
    for (std::size_t k = 0; k < newList.size(); ++k) {
        if (matching.oldPos[k] >= 0) {
            continue;
        }
        auto it = leftovers.find(idOf(newList[k]));
        if (it != leftovers.end()) {
            matching.oldPos[k] = static_cast<std::int64_t>(it->second);
            matching.oldMatched[it->second] = true;
        }
    }
}

} // namespace changediff::detail

// Pairs the objects of two lists by identifier.
template <class T, class List> changediff::Matching matchObjects(const List& oldList, const List& newList)
{
    // Identifiers are read from the records (no copies); the lists keep the objects alive meanwhile.
    auto idOf = [](const std::shared_ptr<T>& object) -> std::string_view { return object->record().localIdentifier; };
    auto same = [&](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) { return a == b || idOf(a) == idOf(b); };
    changediff::Matching matching{std::vector<std::int64_t>(newList.size(), -1),
                                  std::vector<bool>(oldList.size(), false)};
    changediff::detail::matchInStep(oldList, newList, same, matching);
    changediff::detail::matchLeftovers(oldList, newList, idOf, matching);
    return matching;
}

// New positions of shared objects whose record differs between the lists.
template <class List>
vistello::IndexSet changedObjects(const List& oldList, const List& newList, const changediff::Matching& matching,
                                  const std::vector<std::size_t>& shared)
{
    vistello::IndexSet changed;
    for (std::size_t j : shared) {
        const auto& o = oldList[static_cast<std::size_t>(matching.oldPos[j])];
        const auto& p = newList[j];
        if (o.get() != p.get() && !(o->record() == p->record())) {
            changed.insert(j);
        }
    }
    return changed;
}

// Describes how `before` became `after` (two fetch results of the same kind of object). Objects are
// matched by identifier; a matched object whose record differs is "changed". Moves are the fewest that
// reorder the objects both lists share: a longest increasing run of them stays put.
//
// The front and the back that both lists hold alike (the very same objects) are left out of the
// comparison: nothing there was removed, inserted, changed or moved, and the fewest moves of the rest are
// the fewest of the whole. So one edit in a list of a million compares a chunk or two, not the million.
template <class T>
typename PHFetchResultChangeDetails<T>::Fields describeChange(const std::shared_ptr<PHFetchResult<T>>& before,
                                                              const std::shared_ptr<PHFetchResult<T>>& after)
{
    typename PHFetchResultChangeDetails<T>::Fields fields;
    fields.before = before;
    fields.after = after;
    // Held here: a store's result may read its list only now.
    const auto oldHeld = before->objects();
    const auto newHeld = after->objects();
    const auto& oldList = *oldHeld;
    const auto& newList = *newHeld;
    using List = typename PHFetchResult<T>::Objects;

    const std::size_t front = oldList.commonPrefix(newList);
    const std::size_t back = oldList.commonSuffix(newList, std::min(oldList.size(), newList.size()) - front);
    const changediff::Window<List> oldPart{&oldList, front, oldList.size() - front - back};
    const changediff::Window<List> newPart{&newList, front, newList.size() - front - back};

    const auto matching = matchObjects<T>(oldPart, newPart);
    auto membership = changediff::classify(matching);
    auto changed = changedObjects(oldPart, newPart, matching, membership.shared);
    auto reordering = changediff::reorder(matching, membership, oldList.size(), newList.size());
    if (reordering.tooLarge) {
        fields.hasIncrementalChanges = false;
        return fields;
    }
    const auto at = static_cast<std::int64_t>(front);
    for (auto& [from, to] : reordering.moves) {
        from += at;
        to += at;
    }
    fields.moves = std::move(reordering.moves);
    if (!membership.removed.empty()) {
        fields.removed = changediff::shifted(membership.removed, front);
    }
    if (!membership.inserted.empty()) {
        fields.inserted = changediff::shifted(membership.inserted, front);
    }
    if (!changed.empty()) {
        fields.changed = changediff::shifted(changed, front);
    }
    return fields;
}

template <class T> bool describesNoChange(const typename PHFetchResultChangeDetails<T>::Fields& fields)
{
    return fields.hasIncrementalChanges && !fields.removed && !fields.inserted && !fields.changed &&
           fields.moves.empty();
}
