#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lorvantele::upgrade {

/// The hand-over between one producer and one consumer sharing `count` slots, taken in the same
/// round order by both. Slots start free; the producer fills one and hands it on, the consumer
/// drains it and gives it back. Whoever holds a slot is its only user, so the slots need no
/// locks of their own: each hand-over orders everything written to a slot before it.
///
/// A mutex and condition variables rather than std::counting_semaphore: without a futex, the
/// Windows build's libstdc++ (GCC 12) makes a semaphore wait through a shared waiter pool, and
/// with it the tool now and then hung under Wine (docs/performance.md has the counts).
template <std::size_t count>
class SlotRing {
public:
    static constexpr std::size_t slots = count;

    /// Producer: waits for a free slot. False once the consumer stopped: the slot is not the
    /// producer's then, and it must leave at once.
    bool takeFree() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0 || stopped_; });
        if (stopped_) return false;
        --free_;
        return true;
    }

    /// Producer: the slot taken last is ready for the consumer.
    void handOn() {
        {
            std::lock_guard lock(mutex_);
            ++filled_;
        }
        filledOne_.notify_one();
    }

    /// Consumer: waits for the next filled slot.
    void takeFilled() {
        std::unique_lock lock(mutex_);
        filledOne_.wait(lock, [this] { return filled_ > 0; });
        --filled_;
    }

    /// Consumer: the slot taken last may be filled again.
    void giveBack() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

    /// Consumer, instead of giving its slot back: it takes no more slots. A producer waiting for
    /// a free slot wakes and leaves; one in the middle of filling leaves at its next wait.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        freed_.notify_one();
    }

    static constexpr std::size_t next(std::size_t slot) { return (slot + 1) % slots; }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::condition_variable filledOne_;
    std::size_t free_ = count;
    std::size_t filled_ = 0;
    bool stopped_ = false;
};

}  // namespace lorvantele::upgrade
