/*
 * Checks a holder that starts empty, can be written repeatedly and ends the process when it is
 * read before its first write. One table compares presence and value after different ways of
 * filling and copying it, and a live-instance counter shows that overwritten values are destroyed.
 * Encoding maps an empty holder to null and a filled one to its bare value. The death tests match
 * the message printed on an early read.
 */
#include "VelmoraCore/LateInit.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Outer {
// The nesting matters: the death test expects only the last part of the qualified name,
// Dependencies, in the message.
struct Service {
    struct Dependencies {
        int value = 0;
    };
};
} // namespace Outer

namespace {

using VelmoraCore::LateInit;

// Counts live instances, to see when a held value is destroyed.
struct Tracked {
    static inline int alive = 0;
    int id;
    explicit Tracked(int i) : id(i) { ++alive; }
    // Declaring the copy constructor suppresses the implicit move constructor, so moves also land
    // here and every new instance is counted.
    Tracked(const Tracked& o) : id(o.id) { ++alive; }
    // Assignment creates no instance, so the count rightly stays as it is.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --alive; }
};

TEST(LateInit, HolderStatesWritesAndCopies)
{
    LateInit<int> empty;
    LateInit<int> once;
    once = 1;
    LateInit<int> twice(1);
    // A second write is allowed and replaces the first value; the holder is not write-once.
    twice.setWrappedValue(2);
    LateInit<int> changed(3);
    changed.modifyWrappedValue([](int& v) { v += 10; });
    // Initializing with = permits only one user-defined conversion, so the holder must accept a
    // literal directly rather than by way of a std::string. The same goes for the single character
    // below.
    LateInit<std::string> literal = "abc";
    LateInit<std::string> character = 'x';

    struct Case {
        const char* name;
        LateInit<int> holder;
        bool present;
        int value;
    };
    // Each case stores its holder by value, so filling the table also tests copying of empty and
    // filled holders.
    const Case cases[] = {
        {"init()", empty, false, 0},
        {"projectedValue of empty", empty.projectedValue(), false, 0},
        {"one write", once, true, 1},
        {"two writes keep the second", twice, true, 2},
        {"in-place change", changed, true, 13},
        {"copy", LateInit<int>(changed), true, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.holder.isPresent(), c.present);
        EXPECT_EQ(c.holder.isNotPresent(), !c.present);
        // Reading an empty holder would end the whole test process, so the value is compared only
        // when one is present.
        if (c.present) {
            EXPECT_EQ(c.holder.wrappedValue(), c.value);
        }
    }
    EXPECT_EQ(literal.wrappedValue(), "abc");
    EXPECT_EQ(character.wrappedValue(), "x");

    // The first value is destroyed at the second write; copies of a shared reference share the object.
    {
        LateInit<Tracked> tracked(Tracked(1));
        // The temporary passed in is gone by the end of its statement, leaving just the held
        // instance.
        EXPECT_EQ(Tracked::alive, 1);
        tracked.setWrappedValue(Tracked(2));
        EXPECT_EQ(Tracked::alive, 1);
        EXPECT_EQ(tracked.wrappedValue().id, 2);
    }
    EXPECT_EQ(Tracked::alive, 0);
    auto object = std::make_shared<int>(7);
    LateInit<std::shared_ptr<int>> reference(object);
    // Shared pointers compare by address, so this shows that the projected copy refers to the same
    // object, not to an equal one.
    EXPECT_EQ(reference.projectedValue().wrappedValue(), object);
}

TEST(LateInit, EqualityAndSingleValueCoding)
{
    LateInit<int> emptyA;
    LateInit<int> emptyB;
    LateInit<int> five(5);
    EXPECT_TRUE(emptyA == emptyB);
    // Empty against filled is checked in both operand orders, as a comparison could read the
    // missing side in just one of them.
    EXPECT_FALSE(emptyA == five);
    EXPECT_FALSE(five == emptyA);
    EXPECT_TRUE(five == LateInit<int>(5));
    EXPECT_FALSE(five == LateInit<int>(6));

    EXPECT_EQ(emptyA.encode().dump(), nlohmann::json(nullptr).dump());
    EXPECT_EQ(five.encode().dump(), nlohmann::json(5).dump());
    // Going through text proves that null survives a full round trip and comes back as an empty
    // holder.
    EXPECT_TRUE(LateInit<int>::decode(nlohmann::json::parse(emptyA.encode().dump())).isNotPresent());
    EXPECT_EQ(LateInit<int>::decode(nlohmann::json::parse("5")).wrappedValue(), 5);
    // Null is the only input that means empty; a value of the wrong type throws instead of leaving
    // the holder unset.
    EXPECT_THROW(LateInit<int>::decode(nlohmann::json("five")), nlohmann::json::type_error);

    // Inside a larger document the holder is its single value, with no wrapping.
    nlohmann::json document = {{"count", five}, {"none", emptyA}};
    EXPECT_EQ(document.dump(), R"({"count":5,"none":null})");
    EXPECT_EQ(document.at("count").get<LateInit<int>>(), five);
}

TEST(LateInitDeathTest, ReadingAnEmptyHolderStopsNamingTheShortTypeName)
{
    LateInit<Outer::Service::Dependencies> dependencies;
    // Taking the projected value of an empty holder must not stop the process; only access to the
    // value does.
    EXPECT_TRUE(dependencies.projectedValue().isNotPresent());
    // The statement runs in a child process, and the pattern is matched against what it prints to
    // standard error. File and line are part of the expected text, so changing either in the
    // message breaks this test.
    EXPECT_DEATH((void)dependencies.wrappedValue(),
                 "^Fatal error: Trying to access Dependencies before setting it\\.: file VelmoraCore/LateInit, "
                 "line 48\n");
    EXPECT_DEATH(dependencies.modifyWrappedValue([](Outer::Service::Dependencies&) {}),
                 "Trying to access Dependencies before setting it\\.");
    EXPECT_DEATH((void)dependencies->value, "Trying to access Dependencies before setting it\\.");
    // std::string is reported as String, not under its C++ name.
    EXPECT_DEATH((void)LateInit<std::string>().wrappedValue(), "Trying to access String before setting it\\.");
}

} // namespace
