#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lorvantele::upgrade {

/// The hand-over between producers and one consumer sharing `count` slots. Each slot has one
/// producer, which fills it over and over; the consumer drains the slots in round order. Slots
/// start free; a producer fills one and hands it on, the consumer drains it and gives it back.
/// Whoever holds a slot is its only user, so the slots need no locks of their own: each
/// hand-over orders everything written to a slot before it.
///
/// A mutex and condition variables rather than std::counting_semaphore: without a futex, the
/// Windows build's libstdc++ (GCC 12) makes a semaphore wait through a shared waiter pool, and
/// with it the tool now and then hung under Wine (docs/performance.md has the counts).
template <std::size_t count>
class SlotRing {
public:
    static constexpr std::size_t slots = count;

    /// Producer: waits until `slot` is free. False once the consumer stopped: the slot is not
    /// the producer's then, and it must leave at once.
    bool takeFree(std::size_t slot) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !filled_[slot] || stopped_; });
        return !stopped_;
    }

    /// Producer: `slot`, taken free, is ready for the consumer.
    void handOn(std::size_t slot) { set(slot, true); }

    /// Consumer: waits until `slot` is filled.
    void takeFilled(std::size_t slot) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_[slot]; });
    }

    /// Consumer: `slot`, drained, may be filled again.
    void giveBack(std::size_t slot) { set(slot, false); }

    /// Consumer, instead of giving its slot back: it takes no more slots. A producer waiting for
    /// a free slot wakes and leaves; one in the middle of filling leaves at its next wait.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    static constexpr std::size_t next(std::size_t slot) { return (slot + 1) % slots; }

private:
    void set(std::size_t slot, bool filled) {
        {
            std::lock_guard lock(mutex_);
            filled_[slot] = filled;
        }
        // Producers wait for different slots on the one condition: wake them all.
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<bool, count> filled_{};
    bool stopped_ = false;
};

}  // namespace lorvantele::upgrade
