#pragma once
// The VQ encoder beside the baseline encoder and plain Lloyd k-means on real pictures: a table of
// PSNR and time per picture, side and layout, and a summary per layout; optionally an outside encoder
// beside them.
#include <string>
#include <vector>

namespace veskar::bench {

// The PNG pictures, each cropped to its centre square and scaled to every side (64, 256 and 1024
// when none are given). With a yardstick file (see yardstick.h), an outside encoder is measured
// beside them. The new encoder, the previous one and the yardstick each run `repeat` times, their
// least time counting. With `only`, just the layouts whose name holds one of its texts ("YUV422",
// "small VQ+mips"). With `newOnly`, only the new encoder (and the yardstick) run. Every VQ pixel format is measured:
// the formats without alpha on the picture made opaque, bump maps on a normal map made from its brightness. Returns the
// program's exit code.
int RunEncoderTable(const std::vector<std::string>& pictures, unsigned threads, const std::vector<int>& sides,
                    const std::string& yardstickFile = {}, int repeat = 1, const std::vector<std::string>& only = {},
                    bool newOnly = false);

}  // namespace veskar::bench
