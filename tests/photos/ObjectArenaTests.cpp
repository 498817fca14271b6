#include "ObjectArena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VISTELLO_LEAK_CHECKED 1
#endif

namespace {

struct Counted {
    explicit Counted(int& live, std::string text) : live(live), text(std::move(text)) { ++live; }
    ~Counted() { --live; }
    int& live;
    std::string text;
};

} // namespace

// Blocks are aligned as asked and never overlap, across mappings and for a block larger than a mapping;
// objects keep their arena alive after everyone else dropped it, are destroyed one by one, and what they
// own is not taken for a leak while they live.
TEST(ObjectArena, HandsOutAlignedSeparateMemoryThatLivesAsLongAsItsLastObject)
{
    auto arena = std::make_shared<ObjectArena>();
    std::vector<std::pair<std::uintptr_t, std::size_t>> blocks;
    for (const std::size_t alignment : {1, 8, 16, 64}) {
        for (const std::size_t size : {1, 7, 24, 232, 4096}) {
            for (int i = 0; i < 1000; ++i) {
                auto* at = static_cast<unsigned char*>(arena->allocate(size, alignment));
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignment, 0u);
                at[0] = 1; // writable from end to end
                at[size - 1] = 1;
                blocks.emplace_back(reinterpret_cast<std::uintptr_t>(at), size);
            }
        }
    }
    // A mapping of a single odd-sized block, whose end aligning the next block steps past.
    {
        const std::size_t odd = (std::size_t{40} << 20) + 5;
        auto* filler = static_cast<unsigned char*>(arena->allocate(odd, 1));
        filler[odd - 1] = 1;
        blocks.emplace_back(reinterpret_cast<std::uintptr_t>(filler), odd);
        auto* after = static_cast<unsigned char*>(arena->allocate(8, 8));
        after[7] = 1;
        blocks.emplace_back(reinterpret_cast<std::uintptr_t>(after), 8);
    }
    const std::size_t huge = std::size_t{40} << 20; // more than one mapping holds
    auto* big = static_cast<unsigned char*>(arena->allocate(huge, 16));
    big[huge - 1] = 1;
    blocks.emplace_back(reinterpret_cast<std::uintptr_t>(big), huge);
    std::sort(blocks.begin(), blocks.end());
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        ASSERT_GE(blocks[i].first, blocks[i - 1].first + blocks[i - 1].second) << "blocks " << i - 1 << " and " << i;
    }

    int live = 0;
    std::vector<std::shared_ptr<Counted>> objects;
    {
        const ArenaAllocator<Counted> allocator(std::make_shared<ObjectArena>());
        for (int i = 0; i < 200000; ++i) {
            objects.push_back(
                std::allocate_shared<Counted>(allocator, live, "an object of the arena, number " + std::to_string(i)));
        }
    }
    EXPECT_EQ(live, 200000);
    objects.erase(objects.begin(), objects.begin() + 100000);
    EXPECT_EQ(live, 100000);
    EXPECT_EQ(objects.back()->text, "an object of the arena, number 199999");
#ifdef VISTELLO_LEAK_CHECKED
    // The strings the live objects own are reached through the arena: not leaks.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    objects.clear();
    EXPECT_EQ(live, 0);
}

// Arenas made one after another, each gone with all its objects before the next, often get the same
// addresses: what an earlier one marked as gone must not stick to the next one's objects.
TEST(ObjectArena, AnArenaMadeWhereAnEarlierOneWasStartsClean)
{
    for (int round = 0; round < 4; ++round) {
        int live = 0;
        std::vector<std::shared_ptr<Counted>> objects;
        const ArenaAllocator<Counted> allocator(std::make_shared<ObjectArena>());
        for (int i = 0; i < 1000; ++i) {
            objects.push_back(std::allocate_shared<Counted>(allocator, live, "round " + std::to_string(round)));
        }
        EXPECT_EQ(live, 1000);
        objects.clear();
        EXPECT_EQ(live, 0);
    }
}

#ifdef VISTELLO_LEAK_CHECKED
// The address sanitizer reports a use of an arena object after it went, as it does for the heap.
TEST(ObjectArenaDeathTest, AUseOfAnObjectThatWentIsReported)
{
    EXPECT_DEATH(
        {
            int live = 0;
            const ArenaAllocator<Counted> allocator(std::make_shared<ObjectArena>());
            auto keep = std::allocate_shared<Counted>(allocator, live, "keeps the arena");
            auto object = std::allocate_shared<Counted>(allocator, live, "goes");
            Counted* gone = object.get();
            object.reset();
            volatile std::size_t size = gone->text.size();
            (void)size;
        },
        "use-after-poison");
}
#endif
