#pragma once

#include <atomic>
#include <cstddef>
#include <semaphore>

namespace lorvantele::upgrade {

/// The hand-over between one producer and one consumer sharing `count` slots, taken in the same
/// round order by both. Slots start free; the producer fills one and hands it on, the consumer
/// drains it and gives it back. Whoever holds a slot is its only user, so the slots need no
/// locks of their own: each hand-over orders everything written to a slot before it.
template <std::ptrdiff_t count>
class SlotRing {
public:
    static constexpr std::size_t slots = count;

    /// Producer: waits for a free slot. False once the consumer stopped: the slot is not the
    /// producer's then, and it must leave at once.
    bool takeFree() {
        free_.acquire();
        return !stopped_.load(std::memory_order_acquire);
    }

    /// Producer: the slot taken last is ready for the consumer.
    void handOn() { filled_.release(); }

    /// Consumer: waits for the next filled slot.
    void takeFilled() { filled_.acquire(); }

    /// Consumer: the slot taken last may be filled again.
    void giveBack() { free_.release(); }

    /// Consumer, instead of giving its slot back: it takes no more slots. A producer waiting for
    /// a free slot wakes and leaves; one in the middle of filling leaves at its next wait.
    void stop() {
        stopped_.store(true, std::memory_order_release);
        free_.release();
    }

    static constexpr std::size_t next(std::size_t slot) { return (slot + 1) % slots; }

private:
    std::counting_semaphore<count> free_{count};
    std::counting_semaphore<count> filled_{0};
    std::atomic<bool> stopped_{false};
};

}  // namespace lorvantele::upgrade
