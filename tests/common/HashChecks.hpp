#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// Checks a type's equality and hash against each other on classes of values: every two values of one class
// must compare equal and hash alike, and values of different classes must compare unequal (their hashes may
// collide). Use it as EXPECT_TRUE(equalityClassesAgreeWithHash(classes, hash)); a failure names the classes
// and positions of the values that disagree.
template <class T, class Hash>
::testing::AssertionResult equalityClassesAgreeWithHash(const std::vector<std::vector<T>>& classes, Hash hash)
{
    const auto where = [](std::size_t c, std::size_t i) {
        return "class " + std::to_string(c) + " value " + std::to_string(i);
    };
    for (std::size_t c = 0; c < classes.size(); ++c) {
        for (std::size_t i = 0; i < classes[c].size(); ++i) {
            const T& a = classes[c][i];
            for (std::size_t d = c; d < classes.size(); ++d) {
                for (std::size_t j = (d == c ? i : 0); j < classes[d].size(); ++j) {
                    const T& b = classes[d][j];
                    const bool same = c == d;
                    if ((a == b) != same || (b == a) != same) {
                        return ::testing::AssertionFailure() << where(c, i) << " and " << where(d, j)
                                                             << (same ? " compare unequal" : " compare equal");
                    }
                    if (same && hash(a) != hash(b)) {
                        return ::testing::AssertionFailure()
                               << where(c, i) << " and " << where(d, j) << " are equal but hash differently";
                    }
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}
