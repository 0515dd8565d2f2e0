#include "upgrade/slot_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace lorvantele::upgrade {
namespace {

// The suite's name says "Copy" so that the ThreadSanitizer run includes it.
using Ring = SlotRing<4>;

TEST(CopyRing, HandsEverySlotOverInOrder) {
    Ring ring;
    std::array<int, Ring::slots> slots{};
    constexpr std::size_t count = 1000;
    std::thread producer([&] {
        for (std::size_t value = 0, i = 0; value < count; ++value, i = Ring::next(i)) {
            ASSERT_TRUE(ring.takeFree());
            slots[i] = static_cast<int>(value);
            ring.handOn();
        }
    });
    std::vector<int> seen;
    for (std::size_t i = 0; seen.size() < count; i = Ring::next(i)) {
        ring.takeFilled();
        seen.push_back(slots[i]);
        ring.giveBack();
    }
    producer.join();
    for (std::size_t value = 0; value < count; ++value) ASSERT_EQ(seen[value], static_cast<int>(value));
}

// A producer waiting for a slot that never comes back (the writer failed) must wake and leave.
TEST(CopyRing, StopReleasesAWaitingProducer) {
    Ring ring;
    int filled = 0;
    std::thread producer([&] {
        while (ring.takeFree()) {
            ++filled;
            ring.handOn();
        }
    });
    ring.takeFilled();
    ring.stop();
    producer.join();
    EXPECT_GE(filled, 1);
    EXPECT_LE(filled, static_cast<int>(Ring::slots));
}

}  // namespace
}  // namespace lorvantele::upgrade
