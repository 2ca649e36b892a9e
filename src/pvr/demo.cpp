/*
 * Stands in for the demo-base writer and always throws veskar::Error.
 */
#include "pvr/demo.h"

#include "platform/errors.h"

namespace veskar::pvr {

void WriteDemoBase(const std::string&) { throw veskar::Error("The demo archive is not available in this build"); }

}  // namespace veskar::pvr
