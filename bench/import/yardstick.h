#pragma once
// An outside encoder measured beside ours on the same pictures: for each layout a command line in which
// %i is the picture (a PNG the table writes) and %o the PVR file the encoder is to write. The command is
// split into words and started with an argument list (no shell); its output is read back by our
// decoder, so that both encoders' pictures are judged alike.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pvr/image.h"

namespace veskar::bench {

struct OutsideResult {
    pvr::Image picture;  // the top level of what it wrote
    double ms = 0;       // wall time of the whole run
    double cpuMs = 0;    // processor time of the run, every thread of it
};

class Yardstick {
public:
    // Reads "LAYOUT<TAB>COMMAND" lines (layout names as the table prints them; # starts a comment).
    // Throws std::runtime_error naming the file and line when one cannot be read.
    static Yardstick Load(const std::string& file);

    bool Empty() const { return commands_.empty(); }
    bool Has(const std::string& layout) const { return commands_.count(layout) != 0; }

    // Runs the layout's command on the picture; prints why and gives nothing when the command fails,
    // writes nothing, or writes a file of other codes or sides than asked.
    std::optional<OutsideResult> Encode(const std::string& layout, const pvr::Image& picture, std::uint8_t pf,
                                        std::uint8_t df) const;

private:
    std::map<std::string, std::string> commands_;
};

}  // namespace veskar::bench
