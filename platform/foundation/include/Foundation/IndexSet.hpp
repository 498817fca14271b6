/*
 * Wraps a single vector kept in ascending order, so iteration, counting and comparison all read it
 * directly.
 */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace vistello {

// An ascending set of non-negative positions. Inserting in ascending order is amortised O(1).
class IndexSet {
public:
    using const_iterator = std::vector<std::size_t>::const_iterator;
    using const_reverse_iterator = std::vector<std::size_t>::const_reverse_iterator;

    IndexSet() = default;
    IndexSet(std::initializer_list<std::size_t> positions);
    // All positions in [first, first + length).
    static IndexSet range(std::size_t first, std::size_t length);

    void insert(std::size_t position);
    void remove(std::size_t position);
    bool contains(std::size_t position) const;
    std::size_t count() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }

    // Iterators, like the positions() reference, point into the vector itself, so changing the set
    // may invalidate them.
    const_iterator begin() const { return positions_.begin(); }
    const_iterator end() const { return positions_.end(); }
    // Going from the highest position down lets a caller erase those indices from another array
    // without shifting the ones still to come.
    const_reverse_iterator rbegin() const { return positions_.rbegin(); }
    const_reverse_iterator rend() const { return positions_.rend(); }
    const std::vector<std::size_t>& positions() const { return positions_; }

    // Comparing the vectors element by element amounts to set equality only while they stay sorted
    // without duplicates.
    bool operator==(const IndexSet&) const = default;

private:
    std::vector<std::size_t> positions_;
};

} // namespace vistello
