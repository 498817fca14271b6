// Small value classes: dates, numbers, strings, errors, index sets.
#include "Foundation/Hasher.hpp"
#include "Foundation/IndexSet.hpp"
#include "Foundation/NSDate.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSNumber.hpp"
#include "Foundation/NSString.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

using vistello::Hasher;
using vistello::IndexSet;

// Implements conversions, equality and hashing for the value classes, plus the storage behind
// index sets. NSDate::now passes fractional Unix seconds to fromUnix. NSNumber's accessors visit
// one variant, and its double-to-integer conversions go through saturate, while integers convert
// modularly. The isEqual methods cast the other object to their own class, so null or another
// class compares unequal; a change to what they compare must be matched in hash. IndexSet keeps
// its positions in a sorted vector without duplicates, which its binary searches depend on.
NSDate NSDate::now()
{
    using namespace std::chrono;
    const auto since1970 = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnix(since1970);
}

namespace {
// Casting an out-of-range or NaN double to an integer is undefined, so those inputs are settled
// before the cast. The cast then truncates toward zero: for int32, 2.9 gives 2, 3e9 gives
// 2147483647 and NaN gives 0.
template <class Int> Int saturate(double d)
{
    if (std::isnan(d)) {
        return 0;
    }
    // Compare in long double-free terms: the bounds as doubles are exact powers of two (or zero).
    constexpr double kLo = static_cast<double>(std::numeric_limits<Int>::min());
    // NOLINTNEXTLINE(bugprone-integer-division): halved as an integer on purpose, so the double is exact.
    constexpr double kHiExclusive = 2.0 * (static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1));
    if (d < kLo) {
        return std::numeric_limits<Int>::min();
    }
    if (d >= kHiExclusive) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(d);
}
} // namespace

// Compares without converting to an integer first, so 0.5 is true; NaN is true as well.
bool NSNumber::boolValue() const
{
    return std::visit([](auto v) { return v != 0; }, value_);
}

std::int64_t NSNumber::longLongValue() const
{
    return std::visit(
        [](auto v) -> std::int64_t {
            using V = decltype(v);
            if constexpr (std::is_same_v<V, double>) {
                return saturate<std::int64_t>(v);
            } else {
                return static_cast<std::int64_t>(v); // modular for uint64, defined since C++20
            }
        },
        value_);
}

// Negative input depends on the stored type: integer -1 wraps to 2^64 - 1, while -1.0 saturates to
// 0.
std::uint64_t NSNumber::unsignedLongLongValue() const
{
    return std::visit(
        [](auto v) -> std::uint64_t {
            using V = decltype(v);
            if constexpr (std::is_same_v<V, double>) {
                return saturate<std::uint64_t>(v);
            } else {
                return static_cast<std::uint64_t>(v);
            }
        },
        value_);
}

std::int32_t NSNumber::intValue() const
{
    if (const double* d = std::get_if<double>(&value_)) {
        return saturate<std::int32_t>(*d);
    }
    // Integers keep only their low 32 bits: a stored 4294967297 gives 1, whereas the double
    // 4294967297.0 saturates to 2147483647 above.
    return static_cast<std::int32_t>(longLongValue());
}

double NSNumber::doubleValue() const
{
    return std::visit([](auto v) { return static_cast<double>(v); }, value_);
}

bool NSNumber::isEqual(const NSObject* other) const
{
    auto* o = dynamic_cast<const NSNumber*>(other);
    if (!o) {
        return false;
    }
    const bool aInt = !std::holds_alternative<double>(value_);
    const bool bInt = !std::holds_alternative<double>(o->value_);
    if (aInt && bInt) {
        // Compare exactly, minding signedness.
        auto asSigned = [](const Value& v, std::int64_t& s) {
            if (auto* u = std::get_if<std::uint64_t>(&v)) {
                if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return false;
                }
            }
            s = std::visit([](auto x) { return static_cast<std::int64_t>(x); }, v);
            return true;
        };
        std::int64_t a = 0, b = 0;
        const bool aFits = asSigned(value_, a), bFits = asSigned(o->value_, b);
        if (aFits && bFits) {
            return a == b;
        }
        // If just one side exceeds int64 they differ; if both do, both are unsigned and compare
        // exactly as such.
        return !aFits && !bFits && unsignedLongLongValue() == o->unsignedLongLongValue();
    }
    return doubleValue() == o->doubleValue();
}

std::size_t NSNumber::hash() const
{
    Hasher h;
    const double d = doubleValue();
    // Integral values hash by their integer form so 1 and 1.0 and true agree.
    if (std::holds_alternative<double>(value_) && !(d == std::trunc(d) && std::abs(d) < 9.0e18)) {
        h.combineWord(std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d));
    } else {
        h.combineWord(static_cast<std::uint64_t>(longLongValue()));
    }
    return h.finalize();
}

bool NSString::isEqual(const NSObject* other) const
{
    auto* o = dynamic_cast<const NSString*>(other);
    return o && o->text_ == text_;
}

std::size_t NSString::hash() const
{
    Hasher h;
    h.combine(text_);
    return h.finalize();
}

std::string NSError::localizedDescription() const
{
    auto it = userInfo_.find(NSLocalizedDescriptionKey);
    if (it != userInfo_.end()) {
        // The pointer form of any_cast yields null on a type mismatch instead of throwing, so a
        // description stored as another type falls through to the text built from domain and code.
        if (auto* text = std::any_cast<std::string>(&it->second)) {
            return *text;
        }
    }
    return domain_ + " error " + std::to_string(code_);
}

bool NSError::isEqual(const NSObject* other) const
{
    if (other == this) {
        return true;
    }
    auto* o = dynamic_cast<const NSError*>(other);
    if (!o || o->domain_ != domain_ || o->code_ != code_ || o->userInfo_.size() != userInfo_.size()) {
        return false;
    }
    // Only keys are compared, since std::any has no equality; errors differing only in userInfo
    // values are equal. The size check above keeps this from reading past the other map's end.
    return std::equal(userInfo_.begin(), userInfo_.end(), o->userInfo_.begin(),
                      [](const auto& a, const auto& b) { return a.first == b.first; });
}

// Leaves userInfo out: errors differing only there share a hash, which is allowed, and equal
// errors still hash alike.
std::size_t NSError::hash() const
{
    Hasher h;
    h.combine(domain_);
    h.combineWord(static_cast<std::uint64_t>(code_));
    return h.finalize();
}

IndexSet::IndexSet(std::initializer_list<std::size_t> positions)
{
    for (std::size_t p : positions) {
        insert(p);
    }
}

// Appends directly because the positions are produced in ascending order: range(3, 4) holds 3, 4,
// 5, 6, and length 0 gives an empty set.
IndexSet IndexSet::range(std::size_t first, std::size_t length)
{
    IndexSet set;
    set.positions_.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        set.positions_.push_back(first + i);
    }
    return set;
}

void IndexSet::insert(std::size_t position)
{
    // Ascending insertions append here without a search or shifting elements.
    if (positions_.empty() || positions_.back() < position) {
        positions_.push_back(position);
        return;
    }
    auto it = std::lower_bound(positions_.begin(), positions_.end(), position);
    // A position already present is left alone, which keeps the vector free of duplicates.
    if (it == positions_.end() || *it != position) {
        positions_.insert(it, position);
    }
}

void IndexSet::remove(std::size_t position)
{
    auto it = std::lower_bound(positions_.begin(), positions_.end(), position);
    // lower_bound finds the first position not below the one asked for, so the equality test keeps
    // an absent position from erasing its successor.
    if (it != positions_.end() && *it == position) {
        positions_.erase(it);
    }
}

bool IndexSet::contains(std::size_t position) const
{
    return std::binary_search(positions_.begin(), positions_.end(), position);
}
