#pragma once

// Work cut into slices run side by side on threads of their own: one policy for every reader
// of a large file, the builder's and the checker's alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace lorvantele::platform {

/// A file read in slices on several cores: the system's copy out of the page cache costs as much
/// as the checksums, and both scale with cores up to about this many (docs/performance.md).
constexpr std::size_t mostSlices = 8;
/// Below this a slice's thread costs more than it saves.
constexpr std::uint64_t smallestSlice = std::uint64_t{16} << 20;

/// How many slices `bytes` is cut into: one per core, each of at least `smallest` bytes, at most
/// `most`, and at least one.
inline std::size_t sliceCount(std::uint64_t bytes, std::uint64_t smallest = smallestSlice,
                              std::size_t most = mostSlices) {
    const std::uint64_t bySize = std::min<std::uint64_t>(most, bytes / smallest);
    // Asking for the cores reads a system file each time: not where one slice is all there can be.
    if (bySize <= 1) return 1;
    const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::size_t>(std::min(bySize, cores));
}

/// Runs work(0) .. work(count - 1) side by side, work(0) on the calling thread, and returns once
/// every one has returned.
template <typename Work>
void runEach(std::size_t count, const Work& work) {
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back([&work, i] { work(i); });
    if (count > 0) work(0);
}

}  // namespace lorvantele::platform
