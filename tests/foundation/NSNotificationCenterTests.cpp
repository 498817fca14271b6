/*
 * Checks delivery, removal and thread use of the notification centre. An observer stays registered
 * for as long as its token lives, so the tests end registrations by dropping tokens as well as by
 * calling removeObserver, including from inside a running callback. Most of them use a centre of
 * their own from make().
 */
#include "Foundation/NSNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(NSNotificationCenter, DeliversByNameUntilTheTokenGoes)
{
    auto center = NSNotificationCenter::make();
    std::vector<std::string> heard;
    auto object = std::make_shared<NSObject>();
    std::shared_ptr<NSObject> seenObject;
    auto byName = center->addObserverForName("a", [&](const NSNotification& n) {
        heard.push_back("a:" + n.name);
        seenObject = n.object;
    });
    // No name means that this observer hears each post, whatever it is called. Within one post the
    // observers run in the order in which they registered.
    auto all =
        center->addObserverForName(std::nullopt, [&](const NSNotification& n) { heard.push_back("*:" + n.name); });
    center->postNotificationName("a", object);
    center->postNotificationName("b");
    EXPECT_EQ(heard, (std::vector<std::string>{"a:a", "*:a", "*:b"}));
    EXPECT_EQ(seenObject, object);

    heard.clear();
    byName.reset();
    center->removeObserver(all);
    center->postNotificationName("a");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(NSNotificationCenter::defaultCenter(), NSNotificationCenter::defaultCenter());
}

TEST(NSNotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringDelivery)
{
    auto center = NSNotificationCenter::make();
    int first = 0;
    int second = 0;
    std::shared_ptr<NSNotificationCenter::ObserverToken> secondToken;
    std::shared_ptr<NSNotificationCenter::ObserverToken> firstToken;
    firstToken = center->addObserverForName("n", [&](const NSNotification&) {
        ++first;
        firstToken.reset();  // destroys its own registration while running
        secondToken.reset(); // and one that has not had its turn yet
    });
    secondToken = center->addObserverForName("n", [&](const NSNotification&) { ++second; });
    // Both observers are registered when this post begins, yet the second must not run, because
    // the first drops its token. Delivery therefore has to check each registration just before its
    // turn.
    center->postNotificationName("n");
    center->postNotificationName("n");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(NSNotificationCenter, PostsAndRegistrationsFromManyThreads)
{
    auto center = NSNotificationCenter::make();
    std::atomic<int> count = 0;
    auto token = center->addObserverForName("n", [&](const NSNotification&) { ++count; });
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // The token dies at the end of each pass, so observers come and go on four threads
                // while posts are being delivered.
                auto extra = center->addObserverForName("other", [](const NSNotification&) {});
                center->postNotificationName("n");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Four threads post 200 times each. The count is read right after the joins, so each post must
    // have delivered before it returned.
    EXPECT_EQ(count, 800);

    // A token that outlives its centre does nothing when it goes.
    auto orphan = NSNotificationCenter::make()->addObserverForName("n", [](const NSNotification&) {});
    orphan.reset();
}

} // namespace
