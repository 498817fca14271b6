/*
 * Stores one double and shifts it by a fixed offset to convert to and from Unix time.
 */
#pragma once

#include <compare>

// A point in time: seconds since 2001-01-01 00:00:00 UTC (the platform's reference date). A value.
class NSDate {
public:
    // 31 years with 8 leap days: 11323 days * 86400 s = 978307200.
    static constexpr double kUnixEpochOffset = 978307200.0;

    constexpr NSDate() = default;
    constexpr explicit NSDate(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}

    static NSDate now();
    static constexpr NSDate fromUnix(double secondsSince1970) { return NSDate(secondsSince1970 - kUnixEpochOffset); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kUnixEpochOffset; }

    constexpr bool operator==(const NSDate&) const = default;
    // The ordering is partial because the field is a double: a NaN date is unordered and unequal
    // even to itself.
    constexpr auto operator<=>(const NSDate&) const = default;

private:
    double seconds_ = 0;
};
