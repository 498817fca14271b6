/*
 * Checks what observers of a manager's state can rely on: each write reaches them with the value
 * it produced, in order, one call at a time and with no manager lock held. A callback may
 * therefore read the manager, start another fetch, cancel its own token or wait for another
 * thread. The token returned by observeState() controls the observation and must be kept, since
 * dropping it ends the calls. The first tests run on one thread; the later ones use several to
 * provoke deadlocks, stale values and calls after cancellation.
 */
#include "ManagerFixture.hpp"
#include "Waiting.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace fixture;

namespace {

using StateObservation = ManagerTest;

// Reduces a state to the three facts the tests compare, for example "status=3 loading=1 library=0"
// for an authorized state in the middle of its first fetch.
std::string describe(const PhotoLibraryState& state)
{
    return "status=" + std::to_string(static_cast<std::int64_t>(state.authorizationStatus)) +
           " loading=" + (state.isLoading ? "1" : "0") + " library=" + (state.photoLibrary ? "1" : "0");
}

TEST_F(StateObservation, EveryWriteInOrderWithItsValueOutsideTheLock)
{
    platform->status = PHAuthorizationStatus::notDetermined;
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    platform->status = PHAuthorizationStatus::authorized;
    std::vector<std::string> seen;
    const auto writer = std::this_thread::get_id();
    auto token = manager->observeState([&](const PhotoLibraryState& state) {
        // Callbacks run on the thread that made the write, so `seen` needs no lock here.
        EXPECT_EQ(std::this_thread::get_id(), writer);
        // Reading the manager here would deadlock under one of its locks.
        EXPECT_TRUE(manager->photoLibraryState().photoLibrary || !state.photoLibrary);
        seen.push_back(describe(state));
    });
    manager->fetchPhotoLibrary(false);
    // One fetch makes four writes: status, loading on, library, loading off. All four have been
    // delivered by the time fetchPhotoLibrary() returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"status=3 loading=0 library=0", "status=3 loading=1 library=0",
                                              "status=3 loading=1 library=1", "status=3 loading=0 library=1"}));

    // Change processing writes the snapshot once; its value carries the change.
    seen.clear();
    std::shared_ptr<PHChange> stampedWith;
    // The token has to stay in a variable, or this observation would end at once. The callback may
    // dereference the library without a check because the fetch above has already stored one.
    auto second = manager->observeState(
        [&](const PhotoLibraryState& state) { stampedWith = state.photoLibrary->lastPHChange(); });
    auto change = std::make_shared<scripted::Change>(recorder);
    manager->photoLibraryDidChange(change);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(stampedWith, change);
}

TEST_F(StateObservation, TheTokenEndsItAlsoFromInsideTheCallback)
{
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    int calls = 0;
    // Declared before the callback so that the lambda can refer to it. Cancelling from inside must
    // not wait for the running call to finish, because that call is the one waiting.
    Fotavia::StateObservationToken token;
    token = manager->observeState([&](const PhotoLibraryState&) {
        ++calls;
        token.cancel();
    });
    EXPECT_TRUE(token.isActive());
    manager->modifyPhotoLibraryState([](PhotoLibraryState& state) { state.isLoading = true; });
    manager->modifyPhotoLibraryState([](PhotoLibraryState& state) { state.isLoading = false; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(token.isActive());

    int dropped = 0;
    {
        // Leaving the block destroys the token, so the write inside it is counted and the one
        // after it is not.
        auto scoped = manager->observeState([&](const PhotoLibraryState&) { ++dropped; });
        manager->setPhotoLibraryState(PhotoLibraryState());
    }
    manager->setPhotoLibraryState(PhotoLibraryState());
    EXPECT_EQ(dropped, 1);

    // A token may outlive its manager.
    auto outliving = manager->observeState([](const PhotoLibraryState&) {});
    manager.reset();
    outliving.cancel();
}

TEST_F(StateObservation, ACallbackMayFetchAgainAndSeesThoseWritesOnceItHasReturned)
{
    // The fetch a callback starts runs at once; its writes reach the callback after the current call, in
    // the order they were made, and never nested in it.
    platform->status = PHAuthorizationStatus::authorized;
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    std::vector<std::string> seen;
    bool fetchedAgain = false;
    int depth = 0;
    int deepest = 0;
    auto token = manager->observeState([&](const PhotoLibraryState& state) {
        // A delivery nested in another would raise the depth to 2.
        deepest = std::max(deepest, ++depth);
        seen.push_back(describe(state));
        // The second fetch delivers a library as well. Without the flag each delivery would start
        // another fetch, with no end.
        if (state.photoLibrary && !fetchedAgain) {
            fetchedAgain = true;
            manager->fetchPhotoLibrary(false);
            // The inner fetch has made all its writes by now, although their deliveries are still
            // queued behind the current call.
            EXPECT_FALSE(manager->photoLibraryState().isLoading);
        }
        --depth;
    });
    manager->fetchPhotoLibrary(false);
    EXPECT_TRUE(fetchedAgain);
    EXPECT_EQ(deepest, 1);
    // The first fetch has finished writing before its library value is delivered, so its
    // "loading=0" is already queued when the second fetch starts and comes fourth. The second
    // fetch then adds its own four writes. Its status write shows loading=0 and library=1, the
    // state left by the first fetch, which shows that each delivery carries the value from the
    // time of its write.
    EXPECT_EQ(seen, (std::vector<std::string>{"status=3 loading=0 library=0", "status=3 loading=1 library=0",
                                              "status=3 loading=1 library=1", // the second fetch runs here
                                              "status=3 loading=0 library=1", // the first fetch's last write
                                              "status=3 loading=0 library=1", "status=3 loading=1 library=1",
                                              "status=3 loading=1 library=1", "status=3 loading=0 library=1"}));
    EXPECT_TRUE(manager->photoLibrary().has_value());
}

TEST_F(StateObservation, ACallbackThatWaitsForTheMainThreadLetsItFetchAndEdit)
{
    // The way a host updates its interface: the callback, on the thread that delivered a change, hands
    // the value to the main thread and waits, while the main thread is about to fetch or edit the state.
    const std::vector<std::pair<std::string, std::function<void(PhotoLibraryManager<PhotoLibraryState>&)>>> rows = {
        {"fetch", [](auto& manager) { manager.fetchPhotoLibrary(false); }},
        {"edit",
         [](auto& manager) { manager.modifyPhotoLibraryState([](PhotoLibraryState& s) { s.isLoading = true; }); }},
    };
    for (const auto& [name, mainThreadCall] : rows) {
        SCOPED_TRACE(name);
        platform->status = PHAuthorizationStatus::authorized;
        auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
        manager->fetchPhotoLibrary(false);
        // Each thread has its own copy. Only the delivery thread sets it, so a callback on the
        // test's thread does not wait for itself.
        thread_local bool onDeliveryThread = false;
        std::promise<void> handedOver;
        std::promise<void> mainThreadDone;
        auto mainThreadDoneFuture = mainThreadDone.get_future();
        bool waitedOnce = false;
        bool mainThreadFinished = false;
        std::optional<std::string> lastSeen;
        auto token = manager->observeState([&](const PhotoLibraryState& state) {
            lastSeen = describe(state);
            // The wait happens once per row. Further writes may call back on the same thread, and
            // a second set_value() on the promise would throw.
            if (onDeliveryThread && !waitedOnce) {
                waitedOnce = true;
                handedOver.set_value();
                // The time limit turns a deadlock into a failure: if the callback ran under a
                // manager lock that the main thread's call needs, the wait would run out and
                // `mainThreadFinished` would stay false.
                mainThreadFinished = mainThreadDoneFuture.wait_for(kTestDeadline) == std::future_status::ready;
            }
        });
        std::thread delivery([&] {
            onDeliveryThread = true;
            manager->photoLibraryDidChange(std::make_shared<scripted::Change>(recorder));
        });
        // Holds the main thread's call back until the callback is running, so that the two are
        // sure to overlap.
        handedOver.get_future().wait();
        mainThreadCall(*manager);
        mainThreadDone.set_value();
        delivery.join();
        EXPECT_TRUE(mainThreadFinished);
        // Both threads have written, and the observer must still end on the newest value.
        EXPECT_EQ(lastSeen, describe(manager->photoLibraryState()));
    }
}

TEST_F(StateObservation, RacingWritersLeaveTheObserverWithTheLastWrite)
{
    // An authorisation answer and change processing write on two threads at once; whatever order their
    // deliveries take, the observer ends on the value the state holds.
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    std::mutex mutex;
    std::string last;
    auto token = manager->observeState([&](const PhotoLibraryState& state) {
        std::this_thread::yield(); // a host's callback does some work
        std::lock_guard lock(mutex);
        last = describe(state);
    });
    int stale = 0;
    for (int round = 0; round < 1000; ++round) {
        // Releases both writers together, since one thread might otherwise finish its 20 writes
        // before the other has started.
        std::barrier start(2);
        std::thread answer([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 20; ++i) {
                // The last status changes from round to round: with i = 19, round 0 ends on denied
                // and round 1 on authorized. A value left over from the previous round therefore
                // cannot pass for the new one.
                const auto status =
                    (round + i) % 2 == 0 ? PHAuthorizationStatus::authorized : PHAuthorizationStatus::denied;
                manager->modifyPhotoLibraryState([&](PhotoLibraryState& state) { state.authorizationStatus = status; });
            }
        });
        std::thread change([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 20; ++i) {
                // Twenty toggles bring the flag back to where the round began, so a missed final
                // delivery can show up as the opposite value.
                manager->modifyPhotoLibraryState([](PhotoLibraryState& state) { state.isLoading = !state.isLoading; });
            }
        });
        answer.join();
        change.join();
        // Both writers have been joined, so the state is settled and a difference means that an
        // older value was delivered last.
        std::lock_guard lock(mutex);
        stale += last == describe(manager->photoLibraryState()) ? 0 : 1;
    }
    EXPECT_EQ(stale, 0);
}

TEST_F(StateObservation, WritesOnOtherThreadsCallThereAndStopWhenTheTokenEnds)
{
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> onWriter{true};
    std::atomic<bool> ended{false};
    std::atomic<int> afterEnd{0};
    // Set to true only in the writer threads, which lets the callback tell whether it runs on one
    // of them.
    thread_local bool isWriter = false;
    auto token = manager->observeState([&](const PhotoLibraryState&) {
        // The increment yields 1 when this call is alone. A higher value means that another call
        // had entered and not yet left.
        if (++inside != 1) {
            ADD_FAILURE() << "calls of one callback overlap";
        }
        onWriter = onWriter && isWriter;
        if (ended) {
            ++afterEnd;
        }
        ++calls;
        --inside;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&] {
            isWriter = true;
            while (!stop) {
                manager->modifyPhotoLibraryState([](PhotoLibraryState& state) { state.isLoading = !state.isLoading; });
            }
        });
    }
    // Waits for 200 calls so that cancel() comes while the writers are busy.
    while (calls < 200) {
        std::this_thread::yield();
    }
    token.cancel();
    // Once cancel() has returned, no call is running and none begins.
    ended = true;
    EXPECT_EQ(inside.load(), 0);
    const int atEnd = calls;
    // The three writers are still running here too, so a callback that was not really ended has
    // many chances to be called.
    for (int i = 0; i < 50; ++i) {
        manager->modifyPhotoLibraryState([](PhotoLibraryState&) {});
    }
    // The writers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(afterEnd.load(), 0);
    EXPECT_EQ(calls.load(), atEnd);
    EXPECT_TRUE(onWriter.load());
}

} // namespace
