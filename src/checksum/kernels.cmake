# Vector checksum kernels. Each kernel file gets its own instruction-set flags and nothing else
# does, so the tool still starts on any x86-64 CPU and picks its kernels at run time
# (kernel_dispatch.cpp). A kernel is built only when a probe using its intrinsics compiles with
# those flags; on other targets (or compilers) only the portable kernels remain.

include(CheckCXXSourceCompiles)

# lorvantele_add_kernel(<name> <source> "<flags>" <probe>): builds <source> into
# lorvantele_checksum with <flags> and defines LORVANTELE_KERNEL_<name>=1 for the dispatcher when
# <probe> compiles with those flags.
function(lorvantele_add_kernel name source flags probe)
  list(FILTER flags EXCLUDE REGEX "^$")
  string(REPLACE ";" " " CMAKE_REQUIRED_FLAGS "${flags}")
  check_cxx_source_compiles("${probe}" LORVANTELE_COMPILES_${name})
  if(LORVANTELE_COMPILES_${name})
    set(path ${CMAKE_CURRENT_LIST_DIR}/${source})
    target_sources(lorvantele_checksum PRIVATE ${path})
    if(flags)
      set_source_files_properties(${path} PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
    target_compile_definitions(lorvantele_checksum PRIVATE LORVANTELE_KERNEL_${name}=1)
  endif()
endfunction()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  lorvantele_add_kernel(CPUID cpu_features_x86.cpp "" [[
    #include <cpuid.h>
    int main() {
      unsigned a = 0, b = 0, c = 0, d = 0, lo = 0, hi = 0;
      __get_cpuid_count(7, 0, &a, &b, &c, &d);
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      return static_cast<int>(a + b + c + d + lo + hi + bit_PCLMUL + bit_AVX2);
    }]])
endif()

# MinGW's GCC does not align the stack to 32 bytes for spilled 256-bit registers yet emits
# aligned moves for them; the assembler can turn those into unaligned ones.
set(avx_extra "")
if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(avx_extra "-Wa,-muse-unaligned-vector-move")
endif()

if(LORVANTELE_COMPILES_CPUID)
  lorvantele_add_kernel(SSE2 sum32_sse2.cpp "" [[
    #include <emmintrin.h>
    #if !defined(__SSE2__)
    #error no SSE2
    #endif
    int main() {
      __m128i v = _mm_sad_epu8(_mm_set1_epi8(1), _mm_setzero_si128());
      return _mm_cvtsi128_si32(v);
    }]])
  lorvantele_add_kernel(AVX2 sum32_avx2.cpp "-mavx2;${avx_extra}" [[
    #include <immintrin.h>
    int main() {
      __m256i v = _mm256_sad_epu8(_mm256_set1_epi8(1), _mm256_setzero_si256());
      return _mm_cvtsi128_si32(_mm256_extracti128_si256(v, 1));
    }]])
  lorvantele_add_kernel(AVX2WINDOW sum32_window_avx2.cpp "-mavx2;${avx_extra}" [[
    #include <immintrin.h>
    int main() {
      __m256i v = _mm256_min_epu32(_mm256_set1_epi32(1), _mm256_setzero_si256());
      return _mm256_movemask_ps(_mm256_castsi256_ps(v));
    }]])
  lorvantele_add_kernel(AVX2HITS crc32_hits_avx2.cpp "-mavx2;${avx_extra}" [[
    #include <immintrin.h>
    int main() {
      __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi8(1), _mm256_setzero_si256());
      return _mm256_movemask_epi8(_mm256_unpacklo_epi8(v, v));
    }]])
  # The 512-bit hit kernel hands inputs too short for it to the AVX2 one.
  if(LORVANTELE_COMPILES_AVX2HITS)
    lorvantele_add_kernel(AVX512HITS crc32_hits_avx512.cpp "-mavx512f;-mavx512bw;-mgfni;-mavx2;${avx_extra}" [[
      #include <immintrin.h>
      int main() {
        __m512i v = _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi8(1), _mm512_set1_epi64(2), 3);
        v = _mm512_ternarylogic_epi64(v, v, _mm512_min_epu8(v, v), 0xF6);
        return static_cast<int>(_mm512_testn_epi8_mask(v, v) & 1);
      }]])
  endif()
  lorvantele_add_kernel(PCLMUL crc32_pclmul.cpp "-mpclmul" [[
    #include <immintrin.h>
    int main() {
      __m128i v = _mm_clmulepi64_si128(_mm_set_epi64x(1, 2), _mm_set_epi64x(3, 4), 0x11);
      return _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
    }]])
  # The 256-bit kernel falls back on the 128-bit one for short inputs.
  if(LORVANTELE_COMPILES_PCLMUL)
    lorvantele_add_kernel(VPCLMUL crc32_vpclmul.cpp "-mvpclmulqdq;-mavx2;-mpclmul;${avx_extra}" [[
      #include <immintrin.h>
      int main() {
        __m256i k = _mm256_broadcastsi128_si256(_mm_set_epi64x(1, 2));
        __m256i v = _mm256_clmulepi64_epi128(_mm256_set1_epi64x(3), k, 0x11);
        return _mm_cvtsi128_si32(_mm256_extracti128_si256(_mm256_zextsi128_si256(
            _mm256_castsi256_si128(v)), 0));
      }]])
    # The 512-bit kernel hands short inputs to the 128-bit one.
    lorvantele_add_kernel(VPCLMUL512 crc32_vpclmul512.cpp "-mvpclmulqdq;-mavx512f;-mpclmul;${avx_extra}" [[
      #include <immintrin.h>
      int main() {
        __m512i k = _mm512_broadcast_i32x4(_mm_set_epi64x(1, 2));
        __m512i v = _mm512_clmulepi64_epi128(_mm512_set1_epi64(3), k, 0x11);
        return _mm_cvtsi128_si32(_mm512_extracti32x4_epi32(v, 3));
      }]])
  endif()
endif()

# The folding constants are generated once and checked in; the generator is built with the
# project and a test keeps the two in step.
lorvantele_add_executable(crc32_constants ${PROJECT_SOURCE_DIR}/tools/crc32_constants.cpp)
if(LORVANTELE_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME crc32_constants_are_generated
           COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:crc32_constants>
                   -DHEADER=${CMAKE_CURRENT_LIST_DIR}/crc32_fold_constants.h
                   -P ${PROJECT_SOURCE_DIR}/tools/check_crc32_constants.cmake)
endif()
