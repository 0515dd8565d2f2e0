// Throughput of every checksum kernel built into the tool, at 64 B, 4 KiB, 1 MiB and 64 MiB (the
// checker's CRC-32 hit kernels at 128 KiB),
// beside zlib's crc32() (the CRC-32 yardstick) and a plain read of the same bytes (the
// byte-sum yardstick: a sum can at best keep up with reading). All in one run, so the ratios
// hold on a noisy machine. Also reading a file from the page cache into a buffer that starts
// on a page boundary and into one 16 bytes past it, as malloc places large blocks: the kernel's
// copy to user memory is several times slower into the second on some CPUs. Run:
// build/bench/bench/lorvantele_bench

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checksum/kernels.h"
#include "platform/page_buffer.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using lorvantele::checksum::KernelEntry;

constexpr std::size_t sizes[] = {64, 4096, std::size_t{1} << 20, std::size_t{64} << 20};

const std::vector<std::byte>& data() {
    static const std::vector<std::byte> bytes = [] {
        std::vector<std::byte> b((std::size_t{64} << 20) + 64);
        std::mt19937_64 random(1);
        for (auto& x : b) x = static_cast<std::byte>(random());
        return b;
    }();
    return bytes;
}

std::string sizeName(std::size_t size) {
    if (size >= (std::size_t{1} << 20)) return std::to_string(size >> 20) + "MiB";
    if (size >= 1024) return std::to_string(size >> 10) + "KiB";
    return std::to_string(size) + "B";
}

template <typename Run>
void measure(benchmark::State& state, std::size_t size, Run run) {
    const std::byte* bytes = data().data();
    std::uint32_t value = 0;
    for (auto _ : state) {
        value = run(value, bytes, size);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The fastest plain read: every byte loaded once into wide registers and folded together so
// the loads cannot be dropped.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint32_t readAvx2(std::uint32_t seed, const std::byte* p, std::size_t size) {
    __m256i a0 = _mm256_set1_epi32(static_cast<int>(seed)), a1 = a0, a2 = a0, a3 = a0;
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        a0 = _mm256_or_si256(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        a1 = _mm256_or_si256(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        a2 = _mm256_or_si256(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
        a3 = _mm256_or_si256(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
    }
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
    std::uint32_t value = static_cast<std::uint32_t>(_mm256_extract_epi32(all, 0));
    for (; i < size; ++i) value |= std::to_integer<std::uint32_t>(p[i]);
    return value;
}
#endif

std::uint32_t readWords(std::uint32_t seed, const std::byte* p, std::size_t size) {
    std::uint64_t value = seed;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        __builtin_memcpy(&word, p + i, 8);
        value |= word;
    }
    for (; i < size; ++i) value |= std::to_integer<std::uint64_t>(p[i]);
    return static_cast<std::uint32_t>(value ^ (value >> 32));
}

std::uint32_t zlibCrc32(std::uint32_t crc, const std::byte* p, std::size_t size) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(p), static_cast<z_size_t>(size)));
}

template <typename Kernel>
void registerKernels(const char* family, std::span<const KernelEntry<Kernel>> kernels) {
    for (const auto& kernel : kernels) {
        for (const std::size_t size : sizes) {
            const std::string name = std::string(family) + "/" + kernel.name + "/" + sizeName(size);
            benchmark::RegisterBenchmark(name.c_str(), [kernel, size](benchmark::State& state) {
                if (!kernel.supported()) {
                    state.SkipWithError("this CPU lacks the kernel's instructions");
                    return;
                }
                measure(state, size, kernel.run);
            });
        }
    }
}

// The checker's hit kernels at the size one read of its scan holds, their hits into a buffer
// made once.
void registerHitKernels() {
    constexpr std::size_t size = std::size_t{128} << 10;
    for (const auto& kernel : lorvantele::checksum::crc32HitsKernels()) {
        const std::string name = std::string("crc32-hits/") + kernel.name + "/" + sizeName(size);
        benchmark::RegisterBenchmark(name.c_str(), [kernel](benchmark::State& state) {
            if (!kernel.supported()) {
                state.SkipWithError("this CPU lacks the kernel's instructions");
                return;
            }
            std::vector<std::uint64_t> hits(size / 64);
            measure(state, size, [&](std::uint32_t value, const std::byte* bytes, std::size_t length) {
                return kernel.run(bytes, length, value, 0x0000AAAA, hits.data());
            });
        });
    }
}

void registerYardstick(const std::string& family, std::uint32_t (*run)(std::uint32_t, const std::byte*, std::size_t)) {
    for (const std::size_t size : sizes) {
        benchmark::RegisterBenchmark((family + "/" + sizeName(size)).c_str(),
                                     [run, size](benchmark::State& state) { measure(state, size, run); });
    }
}

// A file of the random bytes, read once so that it sits in the page cache; removed at exit.
class CachedFile {
public:
    CachedFile()
        : path_(std::filesystem::temp_directory_path() /
                ("lorvantele-bench-" + std::to_string(std::random_device{}()) + ".bin")) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(data().data()), static_cast<std::streamsize>(fileSize));
        readAll(0);
    }
    ~CachedFile() { std::filesystem::remove(path_); }
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    static constexpr std::size_t fileSize = std::size_t{64} << 20;
    static constexpr std::size_t readSize = std::size_t{128} << 10;

    /// Reads the whole file in 128 KiB reads into a buffer `offset` bytes past a page boundary.
    std::size_t readAll(std::size_t offset) const {
        auto file = lorvantele::platform::InputFile::open(path_.string());
        if (!file.ok()) return 0;
        lorvantele::platform::PageBuffer buffer(readSize + lorvantele::platform::PageBuffer::pageSize);
        const auto into = buffer.bytes().subspan(offset, readSize);
        std::size_t total = 0;
        for (;;) {
            const auto read = file->read(into);
            if (!read.ok() || read->endOfFile) return total;
            total += read->count;
        }
    }

private:
    std::filesystem::path path_;
};

void registerFileReads(const CachedFile& file) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{16}}) {
        const std::string name = "read-file/page+" + std::to_string(offset) + "/128KiB-reads";
        benchmark::RegisterBenchmark(name.c_str(), [&file, offset](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(file.readAll(offset));
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CachedFile::fileSize));
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    data();  // build the input before any timing
    const CachedFile file;
    registerFileReads(file);
    registerYardstick("crc32/zlib", zlibCrc32);
    registerKernels("crc32", lorvantele::checksum::crc32Kernels());
    registerHitKernels();
#if defined(__x86_64__)
    if (lorvantele::checksum::cpuRunsAvx2()) registerYardstick("read/avx2", readAvx2);
#endif
    registerYardstick("read/words", readWords);
    registerKernels("sum32", lorvantele::checksum::sum32Kernels());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
