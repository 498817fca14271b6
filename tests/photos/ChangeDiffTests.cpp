/*
 * Compares an older and a newer fetch result through describeChange and checks what it reports.
 * listOf turns plain identifier strings into a result with a version, so a case is just two lists
 * of names. One test counts the moves between short lists, the other checks when a difference is
 * too large to be described step by step.
 */
#include "ChangeDiff.hpp"
#include "PhotoTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<PHFetchResult<PHAsset>> listOf(const std::vector<std::string>& ids, std::uint64_t version)
{
    auto objects = std::make_shared<PHFetchResult<PHAsset>::Objects>();
    for (const auto& id : ids) {
        PHAsset::Record r;
        r.localIdentifier = id;
        objects->push_back(std::make_shared<PHAsset>(r));
    }
    return std::make_shared<PHFetchResult<PHAsset>>(objects, 1, version, PHFetchQuery{});
}

std::vector<std::string> numbered(std::size_t n)
{
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) {
        ids.push_back("id" + std::to_string(i));
    }
    return ids;
}

TEST(ChangeDiff, MovesAreTheFewest)
{
    struct Row {
        const char* name;
        std::vector<std::string> before, after;
        std::size_t moves;
    };
    // A reversal keeps only one of four items in order, so three must move. In the last row,
    // dropping b and putting n at its final index 1 gives a n c d, which is two moves from d n a
    // c.
    const Row rows[] = {
        {"last to front", {"a", "b", "c", "d", "e"}, {"e", "a", "b", "c", "d"}, 1},
        {"first to end", {"x", "a", "b"}, {"a", "b", "x"}, 1},
        {"swap of neighbours", {"a", "b", "c"}, {"a", "c", "b"}, 1},
        {"reversal of four", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 3},
        {"move beside an insertion and a removal", {"a", "b", "c", "d"}, {"d", "n", "a", "c"}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto fields = describeChange<PHAsset>(listOf(row.before, 1), listOf(row.after, 2));
        ASSERT_TRUE(fields.hasIncrementalChanges);
        EXPECT_EQ(fields.moves.size(), row.moves);
    }
}

TEST(ChangeDiff, LargeDifferencesAreNotIncremental)
{
    auto ids = numbered(3000);
    auto reversed = std::vector<std::string>(ids.rbegin(), ids.rend());
    // Only one of the 3000 can keep its place in a reversal, so 2999 would have to move.
    EXPECT_FALSE((describeChange<PHAsset>(listOf(ids, 1), listOf(reversed, 2)).hasIncrementalChanges));

    // 1,200 removals are more than the limit but less than half of the list: still described.
    std::vector<std::string> thinned;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Drops two of every five: 1200 of 3000.
        if (i % 5 >= 2) {
            thinned.push_back(ids[i]);
        }
    }
    auto fields = describeChange<PHAsset>(listOf(ids, 1), listOf(thinned, 2));
    EXPECT_TRUE(fields.hasIncrementalChanges);
    ASSERT_TRUE(fields.removed);
    EXPECT_EQ(fields.removed->count(), 1200u);

    // Everything replaced: more than the limit and all of the list.
    std::vector<std::string> other;
    for (std::size_t i = 0; i < 1200; ++i) {
        other.push_back("new" + std::to_string(i));
    }
    EXPECT_FALSE((describeChange<PHAsset>(listOf(numbered(1200), 1), listOf(other, 2)).hasIncrementalChanges));
}

} // namespace
