/*
 * Checks an immutable-style chunked list by running each edit twice, once on the list and once on
 * a plain vector that serves as the model, and comparing the results. An edit is a pair of
 * ascending inputs, positions to remove and values to insert, and both count positions in the list
 * as it was before the edit. The random test chains edits, feeding each result into the next
 * round, while the other tests aim at chunk boundaries, sharing between versions and common ends.
 * Sizes are written in terms of the chunk length, so the boundary cases follow if that length
 * changes.
 */
#include "Foundation/ChunkedList.hpp"
#include "TestSeed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using vistello::ChunkedList;

namespace {

using List = ChunkedList<int>;

std::vector<int> items(const List& list)
{
    return std::vector<int>(list.begin(), list.end());
}

// The same edit on a plain vector: every insertion goes before the item at its position.
std::vector<int> editedModel(const std::vector<int>& model, const std::vector<std::size_t>& removed,
                             const std::vector<std::pair<std::size_t, int>>& inserted)
{
    // With model {10, 20, 30}, removed {1} and inserted {{1, 5}, {3, 9}} the result is {10, 5, 30,
    // 9}: 5 goes in before the removed 20, and 9 after the last item.
    std::vector<int> out;
    // Both cursors only move forward, so the inputs must be ascending and a removed position may
    // appear once; an entry that is passed over would block those behind it.
    std::size_t r = 0, i = 0;
    // The loop runs one step past the last item so that insertions at the end are still emitted.
    for (std::size_t k = 0; k <= model.size(); ++k) {
        for (; i < inserted.size() && inserted[i].first == k; ++i) {
            out.push_back(inserted[i].second);
        }
        if (k == model.size()) {
            break;
        }
        if (r < removed.size() && removed[r] == k) {
            ++r;
        } else {
            out.push_back(model[k]);
        }
    }
    return out;
}

void expectSame(const List& list, const std::vector<int>& model)
{
    // A fatal check leaves only this helper, not the test that called it. It comes first because
    // the indexing below relies on equal sizes.
    ASSERT_EQ(list.size(), model.size());
    EXPECT_EQ(items(list), model) << "iteration";
    // The stride keeps long lists cheap: up to 96 items each position is read, while 1000 items
    // give a stride of 11. At most 97 positions are checked.
    for (std::size_t k = 0; k < model.size(); k += 1 + model.size() / 97) {
        ASSERT_EQ(list[k], model[k]) << "position " << k;
        ASSERT_EQ(*(list.begin() + static_cast<std::ptrdiff_t>(k)), model[k]) << "iterator at " << k;
    }
    if (!model.empty()) {
        EXPECT_EQ(list.front(), model.front());
        EXPECT_EQ(list.back(), model.back());
    }
}

} // namespace

// Random edits of long lists against a plain vector: contents, positions, iteration and search agree, and
// an edit leaves the list it started from as it was.
TEST(ChunkedList, RandomEditsAgreeWithAPlainVector)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE(replayTrace(seed));
    std::mt19937 random(seed);
    // Draws from 0 to n - 1. n must not be zero, because n - 1 would wrap around.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    // Starts from nothing, one item, exactly one chunk, and five chunks with 17 items more.
    for (std::size_t start : {std::size_t{0}, std::size_t{1}, List::kChunk, 5 * List::kChunk + 17}) {
        SCOPED_TRACE("start " + std::to_string(start));
        std::vector<int> model;
        List list;
        for (std::size_t k = 0; k < start; ++k) {
            model.push_back(static_cast<int>(2 * k));
            list.push_back(static_cast<int>(2 * k));
        }
        for (int round = 0; round < 60; ++round) {
            std::vector<std::size_t> removed;
            for (std::size_t k = 0; k < model.size(); ++k) {
                // Every third round drops about a third of the items, the others about one in 200.
                // Walking upwards leaves the positions ascending and unique, as an edit needs
                // them.
                if (pick(round % 3 == 0 ? 3 : 200) == 0) {
                    removed.push_back(k);
                }
            }
            std::vector<std::pair<std::size_t, int>> inserted;
            // Every fifth round inserts up to 1499 items, the others up to 7; zero is possible in
            // both.
            for (std::size_t n = pick(round % 5 == 0 ? 1500 : 8); n > 0; --n) {
                // The extra one lets an insertion land behind the last item, and keeps the draw
                // valid for an empty model.
                inserted.emplace_back(pick(model.size() + 1), static_cast<int>(pick(100000)));
            }
            // Positions can repeat. Comparing the position alone in a stable sort leaves such
            // insertions in the order they were drawn.
            std::stable_sort(inserted.begin(), inserted.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // A vector of its own, since a copy of the list could share chunks and would then
            // change along with it.
            const auto before = items(list);
            List next = list.edited(removed, inserted);
            EXPECT_EQ(items(list), before) << "the edited list changed";
            model = editedModel(model, removed, inserted);
            expectSame(next, model);
            list = next;
            // Later rounds build on this one, so going on after a mismatch would only repeat it.
            if (HasFailure()) {
                return;
            }
        }
        // Sorted contents: the search finds the first item not less than the key.
        std::sort(model.begin(), model.end());
        list = List(model);
        // No value is negative, so -1 must give position 0, also when the list is empty.
        for (int key : {-1, 0, 7, 5000, 200000}) {
            const auto expected = std::lower_bound(model.begin(), model.end(), key) - model.begin();
            EXPECT_EQ(list.lowerBound(key, std::less<int>()), static_cast<std::size_t>(expected)) << "key " << key;
        }
    }
}

// Edits at the edges: the ends of the list and the boundaries between chunks.
TEST(ChunkedList, EditsAtTheEndsAndAtChunkBoundaries)
{
    // A whole number of chunks, so the end of the list is a chunk boundary too.
    const std::size_t n = 3 * List::kChunk;
    std::vector<int> model;
    for (std::size_t k = 0; k < n; ++k) {
        model.push_back(static_cast<int>(k));
    }
    const List list(model);
    struct Case {
        const char* name;
        std::vector<std::size_t> removed;
        std::vector<std::pair<std::size_t, int>> inserted;
    };
    // Replacing is a removal and an insertion at the same position: removing n - 1 and inserting
    // before n - 1 leaves -1 as the last item.
    const Case cases[] = {
        {"insert at the end", {}, {{n, -1}}},
        {"insert at the start", {}, {{0, -1}}},
        {"insert at a boundary", {}, {{List::kChunk, -1}, {List::kChunk, -2}}},
        {"remove the first and the last", {0, n - 1}, {}},
        {"remove a whole chunk", {}, {}},
        {"replace the last", {n - 1}, {{n - 1, -1}}},
        {"several at the end", {}, {{n, -1}, {n, -2}, {n, -3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto removed = c.removed;
        // The positions depend on the chunk length and are filled in here. The row is found by its
        // name, so the two strings must stay equal.
        if (std::string(c.name) == "remove a whole chunk") {
            for (std::size_t k = List::kChunk; k < 2 * List::kChunk; ++k) {
                removed.push_back(k);
            }
        }
        expectSame(list.edited(removed, c.inserted), editedModel(model, removed, c.inserted));
    }
    expectSame(List().edited({}, {{0, 5}, {0, 6}}), {5, 6});
}

// Copies and edits share what they did not change, and appending to a copy never shows in the original.
TEST(ChunkedList, VersionsShareUntouchedChunksAndNeverWriteIntoEachOther)
{
    List list;
    for (int k = 0; k < 10 * static_cast<int>(List::kChunk); ++k) {
        list.push_back(k);
    }
    auto copy = list;
    copy.push_back(-1);
    EXPECT_EQ(list.size(), 10 * List::kChunk);
    EXPECT_EQ(list.back(), 10 * static_cast<int>(List::kChunk) - 1);
    EXPECT_EQ(copy.back(), -1);

    // Every item is the same pointer, so its use count tells how many item slots are alive across
    // all versions.
    auto shared = std::make_shared<int>(7);
    ChunkedList<std::shared_ptr<int>> objects;
    for (std::size_t k = 0; k < 4 * List::kChunk; ++k) {
        objects.push_back(shared);
    }
    const long before = shared.use_count();
    auto next = objects.edited({List::kChunk + 3}, {});
    // One chunk was copied: its other items gained one owner each; no other item did.
    EXPECT_EQ(shared.use_count() - before, static_cast<long>(List::kChunk) - 1);
    EXPECT_EQ(next.size(), objects.size() - 1);
    EXPECT_FALSE(next == objects);
    EXPECT_TRUE(objects.edited({}, {}) == objects);
    EXPECT_TRUE(List({1, 2, 3}) == List(std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(List({1, 2, 3}) == List({1, 2, 4}));
}

// The front and back two lists hold alike: found through shared chunks and item by item, whichever way the
// lists came about, and never past the shorter list (nor, from the back, past `limit`).
TEST(ChunkedList, CommonFrontAndBackAreFoundThroughSharedChunksAndItems)
{
    List base;
    for (int i = 0; i < 3000; ++i) {
        base.push_back(i);
    }
    List copy; // the same items in chunks of its own
    for (int i = 0; i < 3000; ++i) {
        copy.push_back(i);
    }
    struct Case {
        const char* name;
        List other;
        std::size_t limit;
        std::size_t front;
        std::size_t back;
    };
    // Replacing item 1500 leaves 0 to 1499 alike in front, 1500 items, and 1501 to 2999 at the
    // back, 1499 items. With 10 and 2990 removed, the back matches from 2999 down to 2991, which
    // is 9.
    const std::vector<Case> cases = {
        {"the same list", base, 3000, 3000, 3000},
        {"equal items, other chunks", copy, 3000, 3000, 3000},
        {"one item replaced in the middle", base.edited({1500}, {{1500, -1}}), 3000, 1500, 1499},
        {"the first item removed", base.edited({0}, {}), 2999, 0, 2999},
        {"an item inserted at the end", base.edited({}, {{3000, -1}}), 3000, 3000, 0},
        {"two items removed far apart", base.edited({10, 2990}, {}), 2998, 10, 9},
        {"the back limited", base, 100, 3000, 100},
        {"nothing alike", base.edited({0, 2999}, {{0, -1}, {2999, -2}}), 3000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base.commonPrefix(c.other), c.front);
        EXPECT_EQ(c.other.commonPrefix(base), c.front);
        EXPECT_EQ(base.commonSuffix(c.other, c.limit), c.back);
        // Against the items themselves.
        const auto a = items(base);
        const auto b = items(c.other);
        const auto front =
            static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
        EXPECT_EQ(front, c.front);
        const auto back =
            static_cast<std::size_t>(std::mismatch(a.rbegin(), a.rend(), b.rbegin(), b.rend()).first - a.rbegin());
        // The plain comparison knows no limit, so it is capped here before the two are compared.
        EXPECT_EQ(std::min(back, c.limit), c.back);
    }
    EXPECT_EQ(List().commonPrefix(base), 0u);
    EXPECT_EQ(base.commonSuffix(List(), 3000), 0u);
}
