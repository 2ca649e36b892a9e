#pragma once
// What the AVX2 files of the decoders share: whether this build has AVX2 paths at all, the mark that
// compiles one function (and only that one) for AVX2, and the loads and stores of 32 bytes.
#include <cstddef>
#include <cstdint>

#include "pvr/image.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESKAR_HAS_AVX2_PATHS 1
#include <immintrin.h>
#define VESKAR_AVX2 __attribute__((target("avx2")))

namespace veskar::pvr::decoding {

VESKAR_AVX2 inline __m256i Load(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool Stream> VESKAR_AVX2 inline void Store(Rgba* p, __m256i v)
{
    if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// A picture larger than the caches is written past them: no line is read only to be overwritten.
inline bool StreamedOut(const Image& out)
{
    constexpr std::size_t kStreamBytes = std::size_t{2} << 20;
    return out.pixels.size() * sizeof(Rgba) >= kStreamBytes &&
           reinterpret_cast<std::uintptr_t>(out.pixels.data()) % 32 == 0;
}

}  // namespace veskar::pvr::decoding

#endif
