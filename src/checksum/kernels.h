#pragma once

// The checksum kernels one by one, so that the dispatcher, the tests and the benchmarks treat
// them alike. Production code calls crc32Update / sum32Update instead.

#include <span>

#include "checksum/crc32.h"
#include "checksum/sum32.h"

namespace lorvantele::checksum {

/// One kernel with its name and the check that this CPU (and its operating system) runs it.
template <typename Kernel>
struct KernelEntry {
    const char* name;
    Kernel run;
    bool (*supported)();
};

/// Every CRC-32 kernel built into this binary, fastest first. The last is the portable kernel,
/// which runs everywhere; the dispatcher takes the first one supported.
std::span<const KernelEntry<Crc32Kernel>> crc32Kernels();

/// Every byte-sum kernel built into this binary, in the same order and with the same meaning.
std::span<const KernelEntry<Sum32Kernel>> sum32Kernels();

// The x86-64 kernels below exist only where the compiler could build them (kernels.cmake); call
// them only through the lists above, which hold just the ones built.

/// CRC-32 by 128-bit carry-less multiply folding, four lanes in flight. Needs PCLMULQDQ.
std::uint32_t crc32Pclmul(std::uint32_t crc, const std::byte* data, std::size_t size);

/// CRC-32 by 256-bit carry-less multiply folding, eight registers in flight. Needs VPCLMULQDQ,
/// AVX2 and PCLMULQDQ.
std::uint32_t crc32Vpclmul(std::uint32_t crc, const std::byte* data, std::size_t size);

/// CRC-32 by 512-bit carry-less multiply folding, four registers in flight. Needs VPCLMULQDQ,
/// AVX-512 F and PCLMULQDQ.
std::uint32_t crc32Vpclmul512(std::uint32_t crc, const std::byte* data, std::size_t size);

/// Byte sum with 128-bit sums of absolute differences; SSE2 is part of every x86-64 CPU.
std::uint32_t sum32Sse2(std::uint32_t sum, const std::byte* data, std::size_t size);

/// Byte sum with 256-bit sums of absolute differences. Needs AVX2.
std::uint32_t sum32Avx2(std::uint32_t sum, const std::byte* data, std::size_t size);

/// The window kernel with 256-bit compares. Needs AVX2.
std::uint32_t sum32WindowAvx2(const std::byte* data, std::uint32_t low, std::uint32_t flagged, std::uint64_t* hits);

/// Every window kernel built into this binary, in the same order and with the same meaning.
std::span<const KernelEntry<Sum32WindowKernel>> sum32WindowKernels();

/// The hit kernel with 256-bit table look-ups (byte shuffles), 32 stretches of the input stepped
/// side by side. Needs AVX2.
std::uint32_t crc32HitsAvx2(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                            std::uint64_t* hits);

/// The hit kernel with 512-bit registers, 64 stretches side by side, the table look-up done by
/// GF(2) affine transforms. Needs AVX-512 F and BW, GFNI and AVX2 (for inputs too short for it).
std::uint32_t crc32HitsAvx512(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                              std::uint64_t* hits);

/// Every hit kernel built into this binary, in the same order and with the same meaning.
std::span<const KernelEntry<Crc32HitsKernel>> crc32HitsKernels();

/// CPU features from CPUID; the AVX ones also need the OS to save the AVX registers (XGETBV).
bool cpuRunsPclmul();
bool cpuRunsAvx2();
bool cpuRunsVpclmulAvx2();
bool cpuRunsAvx512Gfni();
bool cpuRunsVpclmulAvx512();  // VPCLMULQDQ, AVX-512 F and PCLMULQDQ, the 512-bit registers saved  // AVX-512 F and BW, GFNI and AVX2, the 512-bit registers saved

}  // namespace lorvantele::checksum
