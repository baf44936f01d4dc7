#pragma once
// One debug-log line, once per process, for a pass that this build carries
// only as a placeholder (it leaves the pixels as they are).

#include "imaging/DebugLog.h"

#include <mutex>
#include <string>

namespace derodedo::Inpainter::detail {

inline void placeholderNotice(std::once_flag& once, const char* name) {
    std::call_once(once, [name] { dlog(std::string(name) + ": not built yet in this build, pass skipped"); });
}

}  // namespace derodedo::Inpainter::detail
