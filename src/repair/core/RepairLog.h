#pragma once
// Two diagnostic facilities of the repair engine, both off in normal use and
// silent on failure: the repair log (platform/RepairLog.h, seen here under the
// engine's own names) and the debug dumps (PNG images of intermediate states,
// written only when a dump folder is configured).

#include "platform/RepairLog.h"
#include "repair/core/Inpainter.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::Inpainter {

using RepairLog::appendRepairLog;
using RepairLog::Clock;
using RepairLog::oneSecondAgo;
using RepairLog::phaseLog;
using RepairLog::repairLogPath;

// The dump folder (DERODEDO_DUMP_DIR, else the user default of that key),
// created at every read; none when unset or empty.
std::optional<std::filesystem::path> dumpDir();

// The process-wide dump counter: adds one and returns the new value.
std::int64_t nextDumpSeq();
std::int64_t dumpSeq();

// The part of an image around a set of boxes (grown by 64 px), as
// "stage-{name}-{x}x{y}.png".
void dumpStage(const Bytes& rgba, int width, int height, const std::vector<Box>& boxes, const std::string& name);
// Whole images and masks, as "{name}.png".
void dumpRGBA(const Bytes& rgba, int width, int height, const std::string& name);
void dumpRGBA16(const Words& rgba16, int width, int height, const std::string& name);
void dumpMask(const Mask& mask, int width, int height, const std::string& name);

// Writes an RGBA image (8 or 16 bits) as a PNG into `dir` under `fileName`,
// replacing a file of that name without following a link there. False on
// failure.
bool writeDumpPNG(const std::filesystem::path& dir, const std::string& fileName, const void* pixels,
                  int width, int height, bool sixteenBit);

}  // namespace derodedo::Inpainter
