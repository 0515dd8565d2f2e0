// Chooses the checksum kernels once per process: the first kernel of each list that this CPU
// runs. The lists hold only what kernels.cmake could build for this compiler and target.

#include <array>

#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

bool always() { return true; }

#if LORVANTELE_KERNEL_CPUID
[[maybe_unused]] bool sse2() { return true; }  // part of x86-64 itself
#endif

// Order decides the choice, as the first supported entry wins. The portable entry sits outside
// every #if, so the list is never empty.
constexpr std::array crc32List = {
#if LORVANTELE_KERNEL_VPCLMUL512
    KernelEntry<Crc32Kernel>{"vpclmul512", crc32Vpclmul512, cpuRunsVpclmulAvx512},
#endif
#if LORVANTELE_KERNEL_VPCLMUL
    KernelEntry<Crc32Kernel>{"vpclmul", crc32Vpclmul, cpuRunsVpclmulAvx2},
#endif
#if LORVANTELE_KERNEL_PCLMUL
    KernelEntry<Crc32Kernel>{"pclmul", crc32Pclmul, cpuRunsPclmul},
#endif
    KernelEntry<Crc32Kernel>{"portable", crc32Portable, always},
};

constexpr std::array sum32List = {
#if LORVANTELE_KERNEL_AVX2
    KernelEntry<Sum32Kernel>{"avx2", sum32Avx2, cpuRunsAvx2},
#endif
#if LORVANTELE_KERNEL_SSE2
    KernelEntry<Sum32Kernel>{"sse2", sum32Sse2, sse2},
#endif
    KernelEntry<Sum32Kernel>{"portable", sum32Portable, always},
};

// There is no SSE2 entry here, so a CPU without AVX2 falls to the portable kernel.
constexpr std::array sum32WindowList = {
#if LORVANTELE_KERNEL_AVX2WINDOW
    KernelEntry<Sum32WindowKernel>{"avx2", sum32WindowAvx2, cpuRunsAvx2},
#endif
    KernelEntry<Sum32WindowKernel>{"portable", sum32WindowPortable, always},
};

// With all three built, a CPU with AVX2 but no GFNI fails the first check and gets the avx2 entry.
constexpr std::array crc32HitsList = {
#if LORVANTELE_KERNEL_AVX512HITS
    KernelEntry<Crc32HitsKernel>{"avx512", crc32HitsAvx512, cpuRunsAvx512Gfni},
#endif
#if LORVANTELE_KERNEL_AVX2HITS
    KernelEntry<Crc32HitsKernel>{"avx2", crc32HitsAvx2, cpuRunsAvx2},
#endif
    KernelEntry<Crc32HitsKernel>{"portable", crc32HitsPortable, always},
};

template <typename Kernel, std::size_t count>
Kernel firstSupported(const std::array<KernelEntry<Kernel>, count>& list) {
    for (const auto& entry : list) {
        if (entry.supported()) return entry.run;
    }
    return list.back().run;
}

}  // namespace

// The spans view arrays with static storage, so they stay valid for the whole run. Entries are not
// filtered by CPU: test supported() before calling run.
std::span<const KernelEntry<Crc32Kernel>> crc32Kernels() { return crc32List; }
std::span<const KernelEntry<Sum32Kernel>> sum32Kernels() { return sum32List; }
std::span<const KernelEntry<Sum32WindowKernel>> sum32WindowKernels() { return sum32WindowList; }
std::span<const KernelEntry<Crc32HitsKernel>> crc32HitsKernels() { return crc32HitsList; }

// data needs three readable bytes past size, and hits needs one bit per offset in whole words: 65
// offsets take two.
std::uint32_t crc32Hits(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                        std::uint64_t* hits) {
    // Initialised on the first call, and only once even when threads race, so later calls skip the
    // CPU checks.
    static const Crc32HitsKernel kernel = firstSupported(crc32HitsList);
    return kernel(data, size, crc, flagged, hits);
}

std::uint32_t sum32Window(const std::byte* data, std::uint32_t low, std::uint32_t flagged, std::uint64_t* hits) {
    static const Sum32WindowKernel kernel = firstSupported(sum32WindowList);
    return kernel(data, low, flagged, hits);
}

std::uint32_t crc32Update(std::uint32_t crc, const std::byte* data, std::size_t size) {
    static const Crc32Kernel kernel = firstSupported(crc32List);
    return kernel(crc, data, size);
}

// The sum wraps modulo 2^32; passing one piece's result as the next piece's sum gives the total of
// both.
std::uint32_t sum32Update(std::uint32_t sum, const std::byte* data, std::size_t size) {
    static const Sum32Kernel kernel = firstSupported(sum32List);
    return kernel(sum, data, size);
}

}  // namespace lorvantele::checksum
