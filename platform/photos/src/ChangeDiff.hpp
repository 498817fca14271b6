#pragma once

#include "Photos/PHFetchResultChangeDetails.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Above this many removals + insertions + moves, and more than half of the larger list, describing the
// difference step by step costs more than starting over: details are then not incremental.
inline constexpr std::size_t kIncrementalLimit = 1000;

// Describes how `before` became `after` (two fetch results of the same kind of object). Objects are
// matched by identifier; a matched object whose record differs is "changed". Moves are the fewest that
// reorder the objects both lists share: a longest increasing run of them stays put.
template <class T>
typename PHFetchResultChangeDetails<T>::Fields describeChange(const std::shared_ptr<PHFetchResult<T>>& before,
                                                              const std::shared_ptr<PHFetchResult<T>>& after)
{
    typename PHFetchResultChangeDetails<T>::Fields fields;
    fields.before = before;
    fields.after = after;
    const auto& oldList = *before->objects();
    const auto& newList = *after->objects();
    const std::size_t n = oldList.size();
    const std::size_t m = newList.size();

    // Identifiers are read from the records (no copies); the lists keep the objects alive meanwhile.
    auto idOf = [](const std::shared_ptr<T>& object) -> std::string_view { return object->record().localIdentifier; };
    auto same = [&](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) { return a == b || idOf(a) == idOf(b); };

    // Old position of each new object (-1 when inserted).
    std::vector<std::int64_t> oldPos(m, -1);
    std::vector<bool> oldMatched(n, false);
    // Walk both lists, matching equal objects; at a difference, look a little ahead in the old list for
    // the new object (what lies before it was removed), else take the new object as inserted. Objects
    // left unmatched on both sides with the same identifier moved: match those through a map of the
    // (usually few) leftovers. Identifiers are unique in a list, so this matches every shared object.
    constexpr std::size_t lookahead = 16;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (same(oldList[i], newList[j])) {
            oldPos[j] = static_cast<std::int64_t>(i);
            oldMatched[i] = true;
            ++i;
            ++j;
            continue;
        }
        std::size_t found = 0;
        for (std::size_t d = 1; d <= lookahead && i + d < n; ++d) {
            if (same(oldList[i + d], newList[j])) {
                found = d;
                break;
            }
        }
        if (found > 0) {
            i += found; // oldList[i .. i+found) stay unmatched for now
        } else {
            ++j;        // newList[j] stays unmatched for now
        }
    }
    {
        std::unordered_map<std::string_view, std::size_t> leftovers;
        for (std::size_t k = 0; k < n; ++k) {
            if (!oldMatched[k]) {
                leftovers.emplace(idOf(oldList[k]), k);
            }
        }
        if (!leftovers.empty()) {
            for (std::size_t k = 0; k < m; ++k) {
                if (oldPos[k] >= 0) {
                    continue;
                }
                auto it = leftovers.find(idOf(newList[k]));
                if (it != leftovers.end()) {
                    oldPos[k] = static_cast<std::int64_t>(it->second);
                    oldMatched[it->second] = true;
                }
            }
        }
    }

    IndexSet removed, inserted, changed;
    for (std::size_t i = 0; i < n; ++i) {
        if (!oldMatched[i]) {
            removed.insert(i);
        }
    }
    std::vector<std::size_t> stayedNew; // new positions of objects in both lists, ascending
    for (std::size_t j = 0; j < m; ++j) {
        if (oldPos[j] < 0) {
            inserted.insert(j);
            continue;
        }
        stayedNew.push_back(j);
        const auto& o = oldList[static_cast<std::size_t>(oldPos[j])];
        const auto& p = newList[j];
        if (o.get() != p.get() && !(o->record() == p->record())) {
            changed.insert(j);
        }
    }

    // The list after removals and insertions, as new positions: shared objects in old order, inserted ones
    // at their new positions. A longest increasing run of it stays put; every other object is moved, in
    // ascending new position, to just after its new predecessor. All objects before it in the new order
    // are in place by then, so the moves end in the new list.
    bool ordered = true;
    for (std::size_t k = 1; k < stayedNew.size(); ++k) {
        if (oldPos[stayedNew[k]] < oldPos[stayedNew[k - 1]]) {
            ordered = false;
            break;
        }
    }
    if (!ordered) {
        std::vector<std::size_t> list;
        list.reserve(m);
        {
            std::vector<std::size_t> byOld(stayedNew);
            std::sort(byOld.begin(), byOld.end(), [&](std::size_t a, std::size_t b) { return oldPos[a] < oldPos[b]; });
            std::size_t k = 0;
            for (std::size_t j = 0; j < m; ++j) {
                list.push_back(oldPos[j] < 0 ? j : byOld[k++]);
            }
        }
        std::vector<bool> stays(m, false);
        {
            std::vector<std::size_t> tails;  // list index of the smallest tail of each run length
            std::vector<std::int64_t> parent(m, -1);
            for (std::size_t k = 0; k < m; ++k) {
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
                stays[list[static_cast<std::size_t>(k)]] = true;
            }
        }
        std::size_t moveCount = static_cast<std::size_t>(std::count(stays.begin(), stays.end(), false));
        std::size_t edits = removed.count() + inserted.count() + moveCount;
        if (edits > kIncrementalLimit && edits * 2 > std::max(n, m)) {
            fields.hasIncrementalChanges = false;
            return fields;
        }
        for (std::size_t j = 0; j < m; ++j) {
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
            fields.moves.emplace_back(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
        }
    } else {
        std::size_t edits = removed.count() + inserted.count();
        if (edits > kIncrementalLimit && edits * 2 > std::max(n, m)) {
            fields.hasIncrementalChanges = false;
            return fields;
        }
    }
    if (!removed.empty()) {
        fields.removed = std::move(removed);
    }
    if (!inserted.empty()) {
        fields.inserted = std::move(inserted);
    }
    if (!changed.empty()) {
        fields.changed = std::move(changed);
    }
    return fields;
}

template <class T>
bool describesNoChange(const typename PHFetchResultChangeDetails<T>::Fields& fields)
{
    return fields.hasIncrementalChanges && !fields.removed && !fields.inserted && !fields.changed &&
           fields.moves.empty();
}
