/*
 * Pins down the behaviour of the basic value types: hashing, URLs, numbers, errors, index sets,
 * associated objects and property lists. The tests are independent of each other and mostly
 * compare a value with a literal or with an equal value built another way. The depth test for
 * property lists builds its documents byte by byte or tag by tag, because it needs exact nesting
 * levels and a reference loop.
 */
#include "Foundation/Hasher.hpp"
#include "Foundation/IndexSet.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSNumber.hpp"
#include "Foundation/NSObject.hpp"
#include "Foundation/NSString.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vistello::Hasher;
using vistello::IndexSet;
using vistello::PropertyList;

TEST(Hasher, EqualInputsHashAlikeAndBoundariesCount)
{
    auto hashOf = [](std::string_view a, std::string_view b) {
        Hasher h;
        h.combine(a);
        h.combine(b);
        return h.finalize();
    };
    EXPECT_EQ(hashOf("ab", "c"), hashOf("ab", "c"));
    // Joined together both pairs read "abc", so the hasher must also take in where one piece ends
    // and the next begins.
    EXPECT_NE(hashOf("ab", "c"), hashOf("a", "bc"));

    Hasher w1, w2;
    w1.combineByte(1);
    w1.combineWord(42);
    w2.combineByte(1);
    w2.combineWord(42);
    EXPECT_EQ(w1.finalize(), w2.finalize());
}

TEST(NSURL, FileURLOperations)
{
    // The flag marks a directory. It shows as a trailing slash in the absolute string but not in
    // the path.
    auto folder = NSURL::fileURLWithPath("/tmp/app-groups/group.x", true);
    EXPECT_TRUE(folder->isFileURL());
    EXPECT_EQ(folder->path(), "/tmp/app-groups/group.x");
    EXPECT_EQ(folder->absoluteString(), "file:///tmp/app-groups/group.x/");

    auto music = folder->URLByAppendingPathComponent("imported-music", true);
    EXPECT_EQ(music->path(), "/tmp/app-groups/group.x/imported-music");
    EXPECT_TRUE(music->hasDirectoryPath());

    // The path keeps the name as written; only the absolute string is percent-encoded, byte by
    // byte in UTF-8, so the space becomes %20 and ä becomes %C3%A4.
    auto file = music->URLByAppendingPathComponent("My Song ä.mp3");
    EXPECT_EQ(file->lastPathComponent(), "My Song ä.mp3");
    EXPECT_EQ(file->pathExtension(), "mp3");
    EXPECT_EQ(file->absoluteString(), "file:///tmp/app-groups/group.x/imported-music/My%20Song%20%C3%A4.mp3");

    auto jpg = NSURL::fileURLWithPath("/tmp/abc")->URLByAppendingPathExtension("jpg");
    EXPECT_EQ(jpg->path(), "/tmp/abc.jpg");

    // Parsing the encoded string must lead back to an equal URL, and equal URLs must hash alike to
    // work as keys.
    EXPECT_TRUE(file->isEqual(NSURL::URLWithString(file->absoluteString()).get()));
    EXPECT_EQ(file->hash(), NSURL::URLWithString(file->absoluteString())->hash());
    // The paths are the same, but one URL is a directory and the other is not, which is enough to
    // make them unequal.
    EXPECT_FALSE(music->isEqual(NSURL::fileURLWithPath(music->path(), false).get()));

    auto web = NSURL::URLWithString("https://example.org/a/b?q=1");
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->isFileURL());
    EXPECT_EQ(web->lastPathComponent(), "b");
    // A string that cannot be read as a URL gives null instead of an object.
    EXPECT_EQ(NSURL::URLWithString("no scheme here"), nullptr);
    EXPECT_EQ(NSURL::fileURLWithPath("/")->lastPathComponent(), "/");
}

TEST(NSNumber, ConversionsAreDefinedEverywhere)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        double value;
        std::int64_t asLongLong;
        std::int32_t asInt;
    };
    // Doubles are cut towards zero, NaN becomes 0, and values out of range stop at the nearest
    // limit of the target type. A plain C++ cast would be undefined for the last three rows.
    const Row rows[] = {
        {"plain", 7.9, 7, 7},
        {"negative", -7.9, -7, -7},
        {"nan", std::nan(""), 0, 0},
        {"huge", 1e300, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::max()},
        {"-inf", -inf, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto n = NSNumber::numberWithDouble(row.value);
        EXPECT_EQ(n->longLongValue(), row.asLongLong);
        EXPECT_EQ(n->intValue(), row.asInt);
    }
    // Between integers the low 32 bits are kept instead of clamping: 2^32 + 7 becomes 7.
    EXPECT_EQ(NSNumber::numberWithLongLong(0x1'0000'0007)->intValue(), 7);
    // Numbers compare by value whatever type they were made from, so their hashes must agree
    // across types as well.
    EXPECT_TRUE(NSNumber::numberWithBool(true)->isEqual(NSNumber::numberWithLongLong(1).get()));
    EXPECT_EQ(NSNumber::numberWithBool(true)->hash(), NSNumber::numberWithDouble(1.0)->hash());
    // Both have the same 64 bits, so equality has to take the sign into account and not just the
    // stored pattern.
    EXPECT_FALSE(NSNumber::numberWithUnsignedLongLong(~0ULL)->isEqual(NSNumber::numberWithLongLong(-1).get()));
    EXPECT_FALSE(NSNumber::numberWithLongLong(1)->isEqual(NSString::stringWithString("1").get()));
}

TEST(NSError, EqualByDomainCodeAndKeys)
{
    auto a = NSError::errorWithDomain("D", 1);
    EXPECT_TRUE(a->isEqual(NSError::errorWithDomain("D", 1).get()));
    EXPECT_FALSE(a->isEqual(NSError::errorWithDomain("D", 2).get()));
    // The extra entry alone makes the errors differ, although domain and code match.
    EXPECT_FALSE(a->isEqual(NSError::errorWithDomain("D", 1, {{"k", 1}}).get()));
    // Without any entries the description is put together from the domain and the code.
    EXPECT_EQ(a->localizedDescription(), "D error 1");
}

TEST(IndexSet, KeepsAscendingUniquePositions)
{
    IndexSet s{5, 1, 3, 3};
    EXPECT_EQ(s.positions(), (std::vector<std::size_t>{1, 3, 5}));
    s.remove(3);
    EXPECT_FALSE(s.contains(3));
    // The arguments are a start and a count, not two ends: 2 and 3 give 2, 3, 4.
    EXPECT_EQ(IndexSet::range(2, 3), (IndexSet{2, 3, 4}));
    EXPECT_EQ(std::vector<std::size_t>(s.rbegin(), s.rend()), (std::vector<std::size_t>{5, 1}));
}

namespace {
// Reports its own destruction through the flag, which must therefore outlive it.
struct Probe : NSObject {
    explicit Probe(bool* flag) : flag(flag) {}
    ~Probe() override { *flag = true; }
    bool* flag;
};
// Only the address serves as the key; the value is never read.
const char kKey = 0;
} // namespace

TEST(AssociatedObjects, LiveAsLongAsTheirHostOrUntilReplaced)
{
    bool firstGone = false, secondGone = false;
    {
        auto host = std::make_shared<NSObject>();
        // The host holds the only reference, so the flag shows exactly when the host lets go.
        objc_setAssociatedObject(*host, &kKey, std::make_shared<Probe>(&firstGone), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
        EXPECT_FALSE(firstGone);
        ASSERT_NE(objc_getAssociatedObject(*host, &kKey), nullptr);
        objc_setAssociatedObject(*host, &kKey, std::make_shared<Probe>(&secondGone), OBJC_ASSOCIATION_RETAIN);
        EXPECT_TRUE(firstGone);
        EXPECT_FALSE(secondGone);
    }
    EXPECT_TRUE(secondGone);

    auto host = std::make_shared<NSObject>();
    bool weakGone = false;
    auto held = std::make_shared<Probe>(&weakGone);
    // This policy does not keep the object alive. Once the last owner is gone the lookup gives
    // null, not a dangling pointer.
    objc_setAssociatedObject(*host, &kKey, held, OBJC_ASSOCIATION_ASSIGN);
    EXPECT_EQ(objc_getAssociatedObject(*host, &kKey), held);
    held.reset();
    EXPECT_TRUE(weakGone);
    EXPECT_EQ(objc_getAssociatedObject(*host, &kKey), nullptr);
}

TEST(PropertyList, XMLRoundTripKeepsEveryKind)
{
    PropertyList::Dictionary d{
        {"text", "héllo"},
        {"int", std::int64_t{-5}},
        {"real", 2.5},
        {"flag", true},
        {"date", NSDate(1000)}, // XML keeps whole seconds
        {"data", PropertyList::Data{0, 1, 255}},
        {"list", PropertyList::Array{"a", "b"}},
    };
    PropertyList original(d);
    const std::string xml = original.toXML();
    // The span only points into the string, which has to stay alive during the call.
    auto parsed = PropertyList::parse(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, original);
    const std::string junk = "not a plist";
    EXPECT_FALSE(PropertyList::parse(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())));
}

namespace {

// A binary property list of `levels` arrays, each holding the next (the last one empty); with `loop` the
// last holds the first instead.
std::vector<std::uint8_t> nestedBinaryPlist(std::uint32_t levels, bool loop = false)
{
    // Two levels give: the 8-byte header, an array of 5 bytes at 8, an empty array at 13, the
    // offset table at 14 and the 32-byte trailer at 22.
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    // Writes the lowest `size` bytes with the highest first, the byte order of the format: 1 in
    // four bytes is 00 00 00 01.
    const auto put = [&](std::uint64_t value, int size) {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < levels; ++i) {
        offsets.push_back(out.size());
        if (i + 1 < levels || loop) {
            // An array holding one item. The four bytes after it are the index of an object, not a
            // position in the file.
            out.push_back(0xA1);
            put(i + 1 < levels ? i + 1 : 0, 4);
        } else {
            out.push_back(0xA0);
        }
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets) {
        put(offset, 4);
    }
    // The trailer is read from the end of the file, so its 32 bytes must come last and in this
    // order.
    out.insert(out.end(), 6, 0);
    out.push_back(4); // offset size
    out.push_back(4); // reference size
    put(levels, 8);
    put(0, 8); // the top object
    put(table, 8);
    return out;
}

std::vector<std::uint8_t> nestedXMLPlist(int levels)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i) {
        // The tag inside the comment must not count, or 511 levels would look like 1022. The empty
        // dictionary lies one level below its array, so 511 arrays reach depth 512.
        xml += "<array><!-- <array> --><dict/>";
    }
    for (int i = 0; i < levels; ++i) {
        xml += "</array>";
    }
    xml += "</plist>";
    return {xml.begin(), xml.end()};
}

} // namespace

// The library parses and frees recursively, so a deep document must be refused before it sees it; the
// depth that the values may have stays readable.
TEST(PropertyList, DeepNestingIsRefusedBeforeTheLibraryParsesIt)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool readable;
    };
    // The rows sit close on both sides of the limit. The loop has just three objects but nests
    // without end, so counting objects would not catch it.
    const std::vector<Case> cases{
        {"XML, 200000 levels", nestedXMLPlist(200000), false},
        {"XML, 513 levels", nestedXMLPlist(513), false},
        {"XML, 511 levels", nestedXMLPlist(511), true},
        {"binary, 200000 levels", nestedBinaryPlist(200000), false},
        {"binary, 514 levels", nestedBinaryPlist(514), false},
        {"binary, 512 levels", nestedBinaryPlist(512), true},
        {"binary, a loop", nestedBinaryPlist(3, true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyList::parse(c.bytes).has_value(), c.readable);
    }
}
