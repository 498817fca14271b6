#include "RowMap.hpp"
#include "TestSeed.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

// `row` + `step`, wrapping at the ends of the range.
std::int64_t offset(std::int64_t row, std::int64_t step)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(row) + static_cast<std::uint64_t>(step));
}

// Every row `model` knows, and its neighbours, answer what the model says.
void expectSame(const RowMap<int>& map, const std::map<std::int64_t, int*>& model)
{
    for (const auto& [row, value] : model) {
        for (std::int64_t near : {offset(row, -1), row, offset(row, 1)}) {
            auto it = model.find(near);
            ASSERT_EQ(map.at(near), it == model.end() ? nullptr : it->second) << "row " << near;
        }
    }
}

} // namespace

// Random builds and edits, dense and sparse, at the edges of the 64-bit range too; each version keeps
// answering as it did after later versions were made from it.
TEST(RowMap, AnswersAsAPlainMapThroughBuildsAndEdits)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE(replayTrace(seed));
    std::mt19937_64 random(seed);
    static int values[8];
    const std::vector<std::int64_t> bases = {1, 0, -5000, INT64_MAX - 3000, INT64_MIN, 1'000'000'000'000};
    for (const auto base : bases) {
        for (const std::int64_t spread : {std::int64_t{1}, std::int64_t{3000}}) {
            SCOPED_TRACE("base " + std::to_string(base) + ", spread " + std::to_string(spread));
            // Wraps on purpose at the ends of the range: rows there are still distinct.
            auto rowNear = [&](std::int64_t k) { return offset(base, k * spread); };
            std::map<std::int64_t, int*> model;
            std::vector<std::pair<std::int64_t, int*>> entries;
            for (std::int64_t k = 0; k < 3000; ++k) {
                if (random() % 4 != 0) {
                    entries.emplace_back(rowNear(k), &values[random() % 8]);
                    model[rowNear(k)] = entries.back().second;
                }
            }
            std::shuffle(entries.begin(), entries.end(), random);
            auto map = RowMap<int>::build(entries);
            expectSame(map, model);
            for (int round = 0; round < 20; ++round) {
                const auto before = map;
                const auto modelBefore = model;
                std::vector<std::pair<std::int64_t, int*>> changes;
                std::map<std::int64_t, int*> changed;
                for (int c = static_cast<int>(random() % 50); c > 0; --c) {
                    const auto row = rowNear(static_cast<std::int64_t>(random() % 3200));
                    if (changed.contains(row)) {
                        continue;
                    }
                    int* value = random() % 3 == 0 ? nullptr : &values[random() % 8];
                    changed[row] = value;
                    changes.emplace_back(row, value);
                    if (value) {
                        model[row] = value;
                    } else {
                        model.erase(row);
                    }
                }
                map = before.edited(changes);
                expectSame(map, model);
                expectSame(before, modelBefore);
                for (const auto& [row, value] : changed) {
                    EXPECT_EQ(map.at(row), value);
                }
            }
        }
    }
    EXPECT_EQ(RowMap<int>().at(1), nullptr);
    EXPECT_EQ(RowMap<int>::build(std::vector<std::pair<std::int64_t, int*>>{}).at(0), nullptr);
}
