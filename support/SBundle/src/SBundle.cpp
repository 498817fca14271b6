/*
 * Captures a bundle's information dictionary and environment at construction, and converts
 * environments to and from text. Both conversions read one table, and hashing goes through the
 * same text, so the three agree.
 */
#include "SBundle/SBundle.hpp"

#include "Foundation/FatalError.hpp"

#include <array>
#include <utility>

using vistello::fatalError;
using vistello::Hasher;

namespace {
// Each enumerator needs an entry here: for one left out, rawValue and hashInto end in fatalError.
constexpr std::array<std::pair<SBundle::Environment, std::string_view>, 3> kRawValues = {{
    {SBundle::Environment::debug, "debug"},
    {SBundle::Environment::testFlight, "testFlight"},
    {SBundle::Environment::appStore, "appStore"},
}};

SBundle::Environment environmentOf(const NSBundle& bundle)
{
    // The receipt's file name alone decides; a bundle without a receipt counts as appStore.
    auto receipt = bundle.appStoreReceiptURL();
    if (receipt && receipt->lastPathComponent() == "sandboxReceipt") {
        return SBundle::Environment::testFlight;
    }
    return SBundle::Environment::appStore;
}
} // namespace

std::optional<SBundle::Environment> SBundle::environmentFromRawValue(std::string_view rawValue)
{
    for (const auto& [environment, text] : kRawValues) {
        if (text == rawValue) {
            return environment;
        }
    }
    return std::nullopt;
}

std::string_view SBundle::rawValue(Environment environment)
{
    for (const auto& [candidate, text] : kRawValues) {
        if (candidate == environment) {
            return text;
        }
    }
    fatalError("unknown SBundle::Environment");
}

SBundle::SBundle(std::shared_ptr<NSBundle> bundle) : appleBundle_(std::move(bundle))
{
    // Must come before the reads below, which dereference the pointer.
    if (!appleBundle_) {
        fatalError("SBundle needs a bundle");
    }
    if (const auto& info = appleBundle_->infoDictionary()) {
        infoDictionary_ = *info;
    }
    environment_ = environmentOf(*appleBundle_);
}

void hashInto(Hasher& hasher, SBundle::Environment environment)
{
    // Hashing the text, not the enumerator's number, keeps the input the same if the cases are
    // reordered.
    hasher.combine(SBundle::rawValue(environment));
}
