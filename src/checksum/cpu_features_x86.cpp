// Which vector instructions this x86 CPU runs. CPUID tells what the CPU has; XGETBV tells
// whether the operating system saves the 256-bit registers across task switches, without which
// AVX instructions fault even on a CPU that has them. Under a hypervisor every CPUID traps to
// it, at a cost a short run notices; where the C library has already asked (glibc's
// <sys/platform/x86.h>, with the operating system's support taken into account), its answers
// are read instead. Clang's C++ does not read that header (it spells its results in C's _Bool),
// so builds by clang ask the CPU.

#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define LORVANTELE_LIBC_CPU_FEATURES 1
#else
#include <cpuid.h>
#endif

#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

struct CpuFeatures {
    bool pclmul = false;
    bool avx2 = false;
    bool vpclmul = false;
    bool avx512Gfni = false;
    bool vpclmulAvx512 = false;
};

#if defined(LORVANTELE_LIBC_CPU_FEATURES)
CpuFeatures detect() {
    CpuFeatures features;
    features.pclmul = CPU_FEATURE_ACTIVE(PCLMULQDQ);
    features.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    features.vpclmul = features.avx2 && features.pclmul && CPU_FEATURE_ACTIVE(VPCLMULQDQ);
    features.avx512Gfni =
        features.avx2 && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(GFNI);
    features.vpclmulAvx512 = features.vpclmul && CPU_FEATURE_ACTIVE(AVX512F);
    return features;
}
#else
std::uint64_t enabledRegisterState() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // XGETBV with ECX = 0 reads XCR0; spelled as a mnemonic so no -mxsave flag is needed.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return std::uint64_t{high} << 32 | low;
}

CpuFeatures detect() {
    CpuFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    features.pclmul = (ecx & bit_PCLMUL) != 0;
    const bool osSavesAvx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 &&
                            (enabledRegisterState() & 0x6) == 0x6;  // SSE and AVX state
    if (!osSavesAvx || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return features;
    features.avx2 = (ebx & bit_AVX2) != 0;
    features.vpclmul = features.avx2 && features.pclmul && (ecx & (1u << 10)) != 0;  // VPCLMULQDQ
    // The opmask and both halves of the 512-bit register file must be saved as well.
    const bool osSavesAvx512 = (enabledRegisterState() & 0xE6) == 0xE6;
    features.avx512Gfni = features.avx2 && osSavesAvx512 && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                          (ecx & bit_GFNI) != 0;
    features.vpclmulAvx512 = features.vpclmul && osSavesAvx512 && (ebx & bit_AVX512F) != 0;
    return features;
}
#endif

const CpuFeatures& features() {
    static const CpuFeatures detected = detect();
    return detected;
}

}  // namespace

bool cpuRunsPclmul() { return features().pclmul; }
bool cpuRunsAvx2() { return features().avx2; }
bool cpuRunsVpclmulAvx2() { return features().vpclmul; }
bool cpuRunsAvx512Gfni() { return features().avx512Gfni; }
bool cpuRunsVpclmulAvx512() { return features().vpclmulAvx512; }

}  // namespace lorvantele::checksum
