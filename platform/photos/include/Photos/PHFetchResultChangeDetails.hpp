#pragma once

#include "Foundation/IndexSet.hpp"
#include "Foundation/NSObject.hpp"
#include "Photos/PHFetchResult.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// How one fetch result changed between its version and the version of a change.
//
// Contract: removedIndexes are positions in fetchResultBeforeChanges; insertedIndexes and changedIndexes
// positions in fetchResultAfterChanges. Applying the removals (descending), then the insertions
// (ascending), then each move in order as "take out at `from`, put in at `to`" to the old list gives
// exactly the new list. Changed positions name objects whose properties changed (they may also move).
// Without incremental changes (library replaced, or a difference too large) only the two fetch results
// are meaningful. An empty set is reported as absent (std::nullopt).
template <class T> class PHFetchResultChangeDetails : public NSObject {
public:
    struct Fields {
        std::shared_ptr<PHFetchResult<T>> before;
        std::shared_ptr<PHFetchResult<T>> after;
        bool hasIncrementalChanges = true;
        std::optional<vistello::IndexSet> removed;
        std::optional<vistello::IndexSet> inserted;
        std::optional<vistello::IndexSet> changed;
        std::vector<std::pair<std::int64_t, std::int64_t>> moves;
    };

    PHFetchResultChangeDetails() = default;
    explicit PHFetchResultChangeDetails(Fields fields) : fields_(std::move(fields)) {}

    virtual std::shared_ptr<PHFetchResult<T>> fetchResultBeforeChanges() const { return fields_.before; }
    virtual std::shared_ptr<PHFetchResult<T>> fetchResultAfterChanges() const { return fields_.after; }
    virtual bool hasIncrementalChanges() const { return fields_.hasIncrementalChanges; }
    virtual std::optional<vistello::IndexSet> removedIndexes() const { return fields_.removed; }
    virtual std::optional<vistello::IndexSet> insertedIndexes() const { return fields_.inserted; }
    virtual std::optional<vistello::IndexSet> changedIndexes() const { return fields_.changed; }
    virtual bool hasMoves() const { return !fields_.moves.empty(); }
    virtual void enumerateMovesWithBlock(const std::function<void(std::int64_t from, std::int64_t to)>& block) const
    {
        for (const auto& [from, to] : fields_.moves) {
            block(from, to);
        }
    }

    const Fields& fields() const { return fields_; }
    std::string className() const override { return "PHFetchResultChangeDetails"; }

private:
    Fields fields_;
};
