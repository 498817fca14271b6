/*
 * Drives CostLimitedLru with small scripts of operations and checks which keys stay, in what order
 * and at what total cost. Each row is a list of Op values that apply carries out one by one on a
 * new cache. The order is read through a scan with findIf, which leaves the recency alone, so
 * checking does not disturb what is checked. A second test covers that scan itself and how long a
 * returned pointer can be used.
 */
#include "CostLimitedLru.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lru = CostLimitedLru<std::string, int>;

// The keys, most recently used first (a scan, which is not a use).
std::vector<std::string> keysByRecency(const Lru& lru)
{
    std::vector<std::string> keys;
    // Answering false for each key keeps the scan going to the end, so all keys are collected.
    lru.findIf([&](const std::string& key, int) {
        keys.push_back(key);
        return false;
    });
    return keys;
}

// One step of a script. The fields that a kind does not use are left empty or zero.
struct Op {
    enum Kind { insert, find, erase, limit, clear } kind;
    std::string key;
    std::size_t cost = 0; // insert: the entry's cost; limit: the new limit
};

Op put(std::string key, std::size_t cost)
{
    return {Op::insert, std::move(key), cost};
}
Op use(std::string key)
{
    return {Op::find, std::move(key), 0};
}

void apply(Lru& lru, const Op& op)
{
    switch (op.kind) {
    case Op::insert:
        // The value is the length of the key, so the test can later tell that a key still leads to
        // its own value.
        lru.insert(op.key, static_cast<int>(op.key.size()), op.cost);
        break;
    case Op::find:
        lru.find(op.key);
        break;
    case Op::erase:
        lru.erase(op.key);
        break;
    case Op::limit:
        lru.setCostLimit(op.cost);
        break;
    case Op::clear:
        lru.clear();
        break;
    }
}

TEST(CostLimitedLru, KeepsTheMostRecentlyUsedWithinTheLimit)
{
    struct Row {
        const char* name;
        std::size_t limit;
        std::vector<Op> ops;
        std::vector<std::string> kept; // most recently used first
        std::size_t cost;
    };
    // Worked cases with limit 10: a, b and c cost 3 each, and d at 8 would make 17, so a, b and c
    // all go (14, 11, 8). Replacing a by one of cost 7 gives 13, and dropping b, now the oldest,
    // brings it to 10. In the row with limit 5, z is dropped first although that frees nothing,
    // and a must follow.
    const Row rows[] = {
        {"fills up to the limit exactly", 10, {put("a", 3), put("b", 3), put("c", 4)}, {"c", "b", "a"}, 10},
        {"evicts least recently inserted first",
         10,
         {put("a", 3), put("b", 3), put("c", 3), put("d", 3)},
         {"d", "c", "b"},
         9},
        {"evicts as many as the new entry needs", 10, {put("a", 3), put("b", 3), put("c", 3), put("d", 8)}, {"d"}, 8},
        {"a lookup protects an entry from eviction",
         10,
         {put("a", 3), put("b", 3), put("c", 3), use("a"), put("d", 3)},
         {"d", "a", "c"},
         9},
        {"a lookup of an absent key changes nothing",
         10,
         {put("a", 3), put("b", 3), use("x"), put("c", 5)},
         {"c", "b"},
         8},
        {"replacing updates the cost and the recency", 10, {put("a", 3), put("b", 3), put("a", 6)}, {"a", "b"}, 9},
        {"a cheaper replacement makes room",
         10,
         {put("a", 6), put("b", 4), put("a", 1), put("c", 5)},
         {"c", "a", "b"},
         10},
        {"a costlier replacement evicts others, not itself",
         10,
         {put("a", 3), put("b", 3), put("c", 3), put("a", 7)},
         {"a", "c"},
         10},
        {"zero-cost entries fit even a zero limit", 0, {put("a", 0), put("b", 0)}, {"b", "a"}, 0},
        {"zero-cost entries still age out behind others", 5, {put("z", 0), put("a", 3), put("b", 3)}, {"b"}, 3},
        {"an entry above the whole limit is refused and keeps the rest",
         10,
         {put("a", 3), put("b", 3), put("big", 11)},
         {"b", "a"},
         6},
        {"a refused replacement keeps the old entry and its place",
         10,
         {put("a", 3), put("b", 3), put("a", 11)},
         {"b", "a"},
         6},
        {"lowering the limit evicts least recently used",
         10,
         {put("a", 3), put("b", 3), put("c", 3), use("a"), {Op::limit, "", 6}},
         {"a", "c"},
         6},
        {"raising the limit makes room for more",
         4,
         {put("a", 3), {Op::limit, "", 10}, put("b", 3), put("c", 3)},
         {"c", "b", "a"},
         9},
        {"erasing gives the cost back",
         10,
         {put("a", 5), put("b", 5), {Op::erase, "a", 0}, put("c", 5)},
         {"c", "b"},
         10},
        {"clearing empties it and it fills again",
         10,
         {put("a", 5), put("b", 5), {Op::clear, "", 0}, put("c", 4)},
         {"c"},
         4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Lru lru(row.limit);
        for (const auto& op : row.ops) {
            apply(lru, op);
            // The limit must hold after every step, not just at the end of the script.
            ASSERT_LE(lru.cost(), lru.costLimit());
        }
        // The order is read before the lookups below, since each find makes its key the most
        // recent.
        EXPECT_EQ(keysByRecency(lru), row.kept);
        EXPECT_EQ(lru.cost(), row.cost);
        EXPECT_EQ(lru.size(), row.kept.size());
        for (const auto& key : row.kept) {
            const int* value = lru.find(key);
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(*value, static_cast<int>(key.size()));
        }
    }
}

TEST(CostLimitedLru, ScanningIsNotAUseAndFindsTheMostRecentMatch)
{
    Lru lru(10);
    lru.insert("x1", 1, 3);
    lru.insert("x2", 2, 3);
    lru.insert("y", 3, 3);
    // Both x1 and x2 match; the scan starts at the most recent entry and so stops at x2.
    const int* newest = lru.findIf([](const std::string& key, int) { return key[0] == 'x'; });
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(*newest, 2);
    EXPECT_EQ(lru.findIf([](const std::string&, int value) { return value > 5; }), nullptr);

    // x1 was scanned past, not used: it is still the first to go.
    lru.insert("z", 4, 3);
    // The three entries cost 9, so z brings the total to 12 and one has to go.
    EXPECT_EQ(keysByRecency(lru), (std::vector<std::string>{"z", "y", "x2"}));

    // The returned value is the stored one and stays valid until the entry is dropped.
    const int* found = lru.find("y");
    ASSERT_NE(found, nullptr);
    // The cost goes from 9 to exactly 10, so nothing is evicted and the pointer to y still holds.
    lru.insert("w", 5, 1);
    EXPECT_EQ(*found, 3);
    EXPECT_TRUE(lru.erase("y"));
    EXPECT_FALSE(lru.erase("y"));
    EXPECT_EQ(lru.find("y"), nullptr);
}

} // namespace
