// How fast the system takes the builder's writes of a new upgrade file by where they start and
// end: on 256 KiB (one thread, as the chunks write) or 512 KiB bounds (three threads writing
// by position, as the turns do), beside the same bytes in writes cut at whole records of 1 KiB
// sections, which fall a few bytes off the bounds, and in writes alternately 4 bytes longer
// and shorter than the bound. Each iteration writes a fresh file through the same platform
// calls the builder makes; opening and removing it are not timed. The file goes to TMPDIR
// (default /tmp): run it on the file system to measure. Run:
// build/bench/bench/lorvantele_write_bounds_bench --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/page_buffer.h"
#include "platform/platform.h"

namespace {

namespace platform = lorvantele::platform;

constexpr std::size_t oneThreadBytes = std::size_t{16} << 20;
constexpr std::size_t threadedBytes = std::size_t{64} << 20;
constexpr std::size_t threads = 3;

std::filesystem::path workFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

const platform::PageBuffer& source() {
    static platform::PageBuffer bytes(std::size_t{1} << 20);
    static const bool filled = [] {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes.data()[i] = static_cast<std::byte>(i * 131 + 7);
        return true;
    }();
    (void)filled;
    return bytes;
}

// The size of write number `n`: `size`, or alternately `size + swing` and `size - swing`.
std::size_t writeSize(std::size_t size, std::size_t swing, std::size_t n) {
    return n % 2 == 0 ? size + swing : size - swing;
}

// Runs `write` on a fresh upgrade file each iteration, timing only the writes.
void onFreshFiles(benchmark::State& state, std::size_t bytes,
                  const std::function<void(platform::OutputFile&)>& write) {
    const std::filesystem::path path = workFolder() / ("lorvantele-bounds-" + std::to_string(std::random_device()()));
    for (auto _ : state) {
        state.PauseTiming();
        auto output = platform::OutputFile::openWorking(path.string(), [] {});
        if (!output.ok()) {
            state.SkipWithError(("open: " + output.failure().text).c_str());
            return;
        }
        state.ResumeTiming();
        write(*output);
        state.PauseTiming();
        (void)output->close();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void sequentialWrites(benchmark::State& state, std::size_t size, std::size_t swing) {
    onFreshFiles(state, oneThreadBytes, [&](platform::OutputFile& output) {
        for (std::size_t at = 0, n = 0; at < oneThreadBytes; ++n) {
            const std::size_t count = std::min(writeSize(size, swing, n), oneThreadBytes - at);
            const std::span<const std::byte> piece = source().bytes().first(count);
            if (!output.writeAll(std::span<const std::span<const std::byte>>(&piece, 1)).ok()) std::abort();
            at += count;
        }
    });
}

// Three threads, each writing every third part of `size` bytes at its place.
void writesByPosition(benchmark::State& state, std::size_t size) {
    onFreshFiles(state, threadedBytes, [&](platform::OutputFile& output) {
        std::vector<std::thread> workers;
        for (std::size_t first = 0; first < threads; ++first) {
            workers.emplace_back([&output, size, first] {
                for (std::uint64_t at = first * size; at < threadedBytes; at += threads * size) {
                    const std::size_t count = std::min<std::size_t>(size, threadedBytes - at);
                    const std::span<const std::byte> piece = source().bytes().first(count);
                    if (!output.writeAt(at, std::span<const std::span<const std::byte>>(&piece, 1)).status.ok()) {
                        std::abort();
                    }
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
    });
}

// 1 KiB sections with their trailers, as many whole records as a buffer of the bound held.
constexpr std::size_t chunkRecords = 253 * 1028;
constexpr std::size_t turnRecords = 508 * 1032;

}  // namespace

int main(int argc, char** argv) {
    constexpr std::size_t chunk = std::size_t{256} << 10;
    constexpr std::size_t turn = std::size_t{512} << 10;
    benchmark::RegisterBenchmark("Chunks/OnBounds", [](benchmark::State& s) { sequentialWrites(s, chunk, 0); });
    benchmark::RegisterBenchmark("Chunks/WholeRecords", [](benchmark::State& s) { sequentialWrites(s, chunkRecords, 0); });
    benchmark::RegisterBenchmark("Chunks/FourBytesOff", [](benchmark::State& s) { sequentialWrites(s, chunk, 4); });
    if (platform::writesSideBySide()) {
        benchmark::RegisterBenchmark("Turns/OnBounds", [](benchmark::State& s) { writesByPosition(s, turn); })
            ->UseRealTime();
        benchmark::RegisterBenchmark("Turns/WholeRecords", [](benchmark::State& s) { writesByPosition(s, turnRecords); })
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
