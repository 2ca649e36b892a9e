#pragma once
// The wide loop of VQ textures decoded straight to a thumbnail's size (decode_reduced_avx2.cpp), taken
// where the processor has AVX2 and the decoders' switch for wide vectors is on.
#include <cstdint>

namespace veskar::pvr::reduced {

// The pixels of a row inside one square column of the codebook: `count` of them, pixel j the word
// that bytes control[4j .. 4j+3] pick from the four words at the entry's means of the row's part.
struct RunPick {
    std::uint8_t control[16];
    int count;
};

// Whether VqRow may be used.
bool WideRows();

// Writes `runs` runs of a row from its first pixel on: run r's entry is line[cols[r]], its means the
// four words at byRow + 9 * entry, picked by picks[r] and stored as four words (the next run writes
// over those past its count, so the last run's four words must lie inside the row). Returns the
// pixels written.
int VqRow(const std::uint8_t* line, const std::uint32_t* byRow, const std::uint32_t* cols, const RunPick* picks,
          int runs, std::uint32_t* row);

}  // namespace veskar::pvr::reduced
