#include "upgrade/slot_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace lorvantele::upgrade {
namespace {

// The suite's name says "Copy" so that the ThreadSanitizer run includes it.
using Ring = SlotRing<4>;

// Values 0, 1, 2, ... go into slots in round order, by one producer or by several (slot i
// belongs to producer i % producers); the consumer must see them all in order.
void expectHandedOverInOrder(std::size_t producers) {
    Ring ring;
    std::array<int, Ring::slots> slots{};
    constexpr std::size_t count = 1000;
    std::vector<std::thread> threads;
    for (std::size_t first = 0; first < producers; ++first) {
        threads.emplace_back([&, first] {
            for (std::size_t value = first; value < count; value += producers) {
                const std::size_t i = value % Ring::slots;
                ASSERT_TRUE(ring.takeFree(i));
                slots[i] = static_cast<int>(value);
                ring.handOn(i);
            }
        });
    }
    std::vector<int> seen;
    for (std::size_t i = 0; seen.size() < count; i = Ring::next(i)) {
        ring.takeFilled(i);
        seen.push_back(slots[i]);
        ring.giveBack(i);
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t value = 0; value < count; ++value) ASSERT_EQ(seen[value], static_cast<int>(value));
}

TEST(CopyRing, HandsEverySlotOverInOrder) { expectHandedOverInOrder(1); }

TEST(CopyRing, HandsEverySlotOverInOrderFromTwoProducers) { expectHandedOverInOrder(2); }

// A producer waiting for a slot that never comes back (the writer failed) must wake and leave.
TEST(CopyRing, StopReleasesAWaitingProducer) {
    Ring ring;
    int filled = 0;
    std::thread producer([&] {
        for (std::size_t i = 0; ring.takeFree(i); i = Ring::next(i)) {
            ++filled;
            ring.handOn(i);
        }
    });
    ring.takeFilled(0);
    ring.stop();
    producer.join();
    EXPECT_GE(filled, 1);
    EXPECT_LE(filled, static_cast<int>(Ring::slots));
}

}  // namespace
}  // namespace lorvantele::upgrade
