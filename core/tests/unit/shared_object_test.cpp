/*
 * Checks that shared objects passed around as 64-bit handles live exactly as long as their
 * references, and that a callback handle can be turned back into its sink. Tests that count
 * destructions reset the shared counter first, then drop their own shared_ptr so that handle
 * references alone keep the object alive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "binding/foreign_sinks.hpp"
#include "binding/shared_object.hpp"

using namespace kelvaran;
using namespace kelvaran::binding;

namespace {

std::atomic<int> destroyed{0};

struct Thing : SharedObject {
    ~Thing() override { ++destroyed; }
};

struct Other : SharedObject {};

struct RecordingSink : CoreEventSink {
    std::vector<CoreEvent> events;
    void on_event(const CoreEvent& event) override { events.push_back(event); }
};

}  // namespace

TEST(SharedObject, HandlesAreEvenStableAndCounted) {
    destroyed = 0;
    auto thing = std::make_shared<Thing>();
    std::uint64_t first = thing->new_reference();
    std::uint64_t second = thing->new_reference();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first % 2, 0u);

    thing.reset();  // only the handle references keep it now
    // Two new references and this clone make three, so the two releases below leave one and the
    // third destroys the object.
    SharedObject::clone(first);
    SharedObject::release(first);
    SharedObject::release(first);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(SharedObject::from_handle<Thing>(first)->handle(), first);
    SharedObject::release(first);
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedObject, WrongKindAndOddHandlesAreRefused) {
    auto thing = std::make_shared<Thing>();
    std::uint64_t handle = thing->new_reference();
    EXPECT_THROW(SharedObject::from_handle<Other>(handle), InternalFailure);
    // Valid handles are even, so setting the low bit always gives a different, odd value, as 4096
    // becomes 4097.
    EXPECT_THROW(SharedObject::from_handle<Thing>(handle | 1), InternalFailure);
    EXPECT_THROW(SharedObject::from_handle<Thing>(0), InternalFailure);
    SharedObject::release(handle);
}

TEST(SharedObject, ConcurrentCloneAndReleaseKeepTheCount) {
    destroyed = 0;
    auto thing = std::make_shared<Thing>();
    std::uint64_t handle = thing->new_reference();
    thing.reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([handle] {
            for (int i = 0; i < 10000; ++i) {
                // Cloning before releasing keeps each thread's pair balanced above the reference
                // taken before the threads started. A lost increment would destroy the object
                // early; a lost decrement would keep it alive after the final release.
                SharedObject::clone(handle);
                SharedObject::release(handle);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(destroyed, 0);
    SharedObject::release(handle);
    EXPECT_EQ(destroyed, 1);
}

TEST(SinkCells, AnEvenCallbackHandleGivesTheCoreSideSinkAndConsumesTheCell) {
    auto sink = std::make_shared<RecordingSink>();
    auto cell = std::make_shared<SinkCell<CoreEventSink>>(sink);
    std::uint64_t handle = cell->new_reference();
    // Watches the cell without owning it: after the reset only the handle's reference is left, so
    // expiry proves that taking the sink gave that reference up.
    std::weak_ptr<SinkCell<CoreEventSink>> watch = cell;
    cell.reset();

    auto taken = take_core_event_sink(handle);
    EXPECT_EQ(taken.get(), sink.get());
    EXPECT_TRUE(watch.expired());
    taken->on_event(CoreEvent::WorkspaceClosed{"w"});
    ASSERT_EQ(sink->events.size(), 1u);
}
