// The rows of VQ textures decoded straight to a thumbnail's size, a run of pixels a byte shuffle.
// Only the functions marked VESKAR_AVX2 use AVX2 instructions, so that nothing this file shares with
// the others (inline functions of the headers) is compiled for AVX2.
#include "pvr/decode_layouts.h"
#include "pvr/decode_reduced_rows.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESKAR_HAS_AVX2_PATHS 1
#include <immintrin.h>
#define VESKAR_AVX2 __attribute__((target("avx2")))
#endif

namespace veskar::pvr::reduced {

namespace {

#if defined(VESKAR_HAS_AVX2_PATHS)
VESKAR_AVX2 int VqRowAvx2(const std::uint8_t* line, const std::uint32_t* byRow, const std::uint32_t* cols,
                          const RunPick* picks, int runs, std::uint32_t* row)
{
    int ox = 0;
    for (int r = 0; r < runs; ++r) {
        const std::uint32_t* m = byRow + std::size_t{line[cols[r]]} * 9;
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
        const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i*>(picks[r].control));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + ox), _mm_shuffle_epi8(words, control));
        ox += picks[r].count;
    }
    return ox;
}
#endif

}  // namespace

bool WideRows()
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    return decoding::WideVectors();
#else
    return false;
#endif
}

int VqRow(const std::uint8_t* line, const std::uint32_t* byRow, const std::uint32_t* cols, const RunPick* picks,
          int runs, std::uint32_t* row)
{
#if defined(VESKAR_HAS_AVX2_PATHS)
    return VqRowAvx2(line, byRow, cols, picks, runs, row);
#else
    (void)line, (void)byRow, (void)cols, (void)picks, (void)runs, (void)row;
    return 0;
#endif
}

}  // namespace veskar::pvr::reduced
