#pragma once
// What host editors said about the files they hand over: the drop file a
// host writes into the store just before it opens files with us, and the
// Photoshop sidecar beside an image. Process-wide tables, read by the raw
// loader's threads as well as the main thread, so one lock guards them.
//
// Every key is a standardized path: absolute, "." and ".." resolved,
// symbolic links kept.

#include "rawdng/DNGRepair.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo::Handoff {

// Wall-clock seconds since 1970 (the drop file's time stamp and file dates
// are wall-clock times). Tests install their own; empty restores the
// system clock.
using Clock = std::function<double()>;
void setClock(Clock clock);
double now();

// A drop file or sidecar older than this no longer counts.
inline constexpr double freshSeconds = 900;
// How far a host's clock may run ahead of ours: a stamp or file time
// later than that is no hand-off of now, and never ages, so it does not
// count either.
inline constexpr double clockSlackSeconds = 60;

std::filesystem::path dropURL();
std::string standardized(const std::filesystem::path& url);

// The files among `urls` that are host round trips: named by a fresh drop
// file (read once and deleted, whatever it holds) or by a fresh Photoshop
// sidecar. Installs the raw loader's hooks. Main thread.
std::set<std::string> roundTripPaths(const std::vector<std::filesystem::path>& urls);
// The same, with the sidecar looked for only beside the files the request
// named itself (standardized paths): a host sends the image it exported,
// so a record lying beside an image found inside a folder makes no round
// trip of it.
std::set<std::string> roundTripPaths(const std::vector<std::filesystem::path>& urls,
                                     const std::set<std::string>& named);

std::optional<std::string> host(const std::filesystem::path& url);
std::optional<DNGRepair::Crop> crop(const std::filesystem::path& url);
std::optional<std::filesystem::path> copy(const std::filesystem::path& url);
std::optional<std::filesystem::path> render(const std::filesystem::path& url);
std::optional<std::vector<std::uint8_t>> look(const std::filesystem::path& url);
// The render's bytes the first time after a claim, none afterwards.
std::optional<std::vector<std::uint8_t>> takeLook(const std::filesystem::path& url);
void rearmLook(const std::filesystem::path& url);
bool wantsAutoClean(const std::filesystem::path& url);

// The repaired raw copies this run wrote where a host asked for them. A
// host's copy path is written only where no file stands or over a repaired
// copy of the same raw (DNGRepair::isRepairOf); these notes also let the
// copy this run wrote be replaced when it carries no way-back record (a
// repair that changed no sensor sample). Told apart by the file's identity
// (device and inode) as the write left it, so a file put there since is not
// taken for ours.
void noteReturnWritten(const std::filesystem::path& copy, const std::filesystem::path& source);
bool isReturnOf(const std::filesystem::path& copy, const std::filesystem::path& source);

// Renders in the store's "handoff-looks" older than `days` that no render
// view names, after letting go of idle render views.
void pruneRenders(double days = 2);

// ---- The Photoshop sidecar: "<stem>.json" beside the image.
struct PSRoundTrip {
    std::string app;
    std::string doc;
};
std::filesystem::path sidecarURL(const std::filesystem::path& url);
// Decodes only with both keys as strings; any failure is no record.
std::optional<PSRoundTrip> readSidecar(const std::filesystem::path& url);
// A record that decodes and whose app is exactly "photoshop".
bool hasPhotoshopSidecar(const std::filesystem::path& url);

// Forgets every table entry (tests; the tables otherwise live as long as
// the process).
void resetForTesting();

}  // namespace derodedo::Handoff
