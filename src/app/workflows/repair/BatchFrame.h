#pragma once
// The repair of one frame in a batch run, off the main thread: detection
// when the frame has no map, the repair mask at the frame's threshold, the
// repair engine, the re-heal of long marks, the hand touch-ups laid again,
// the claims and the repair patch to the store, and, for Repair + Export
// All, the user's file. Repair All and Repair + Export All share it with a
// policy: whether the user file is written (and the picture kept), and
// whether a repair patch that cannot be stored fails the frame.

#include "app/workflows/export/ExportFacet.h"
#include "contribute/CorrectionStore.h"
#include "imaging/EditsPayload.h"
#include "repair/core/RepairMask.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class AppState;
class DetectionEngine;
class ImageDoc;
class LamaEngine;
namespace LiveHeal {
class Cancel;
}

namespace BatchFrame {

// The most a batch run keeps of its frames' freed whole-image blocks for the
// next frames (memory::BlockRecycling): about one frame's worth of a large
// scan's planes, so a frame following another maps little fresh memory.
constexpr std::int64_t recycledBytes = std::int64_t{1} << 30;

struct Snapshot {
    std::string id;
    std::filesystem::path url;
    std::shared_ptr<const std::vector<float>> map;  // null: detect here
    int kind = 1;
    std::shared_ptr<DetectionEngine> film, digital;
    std::shared_ptr<LamaEngine> lama;
    std::shared_ptr<LiveHeal::Cancel> cancel;
    bool cameraScan = false;
    std::optional<bool> fine;
    float threshold = 0.5f;
    std::optional<std::vector<std::uint8_t>> userMask;  // 1 painted as dust, 2 erased by hand
    RepairPixelPatch touchUps;
    std::int64_t ledgerW = 0, ledgerH = 0;
    // The "Second pass" setting: the lane's detector looks again at the
    // repaired frame and what it finds is repaired too, as Repair does; the
    // marks the second look skipped (unanswered, or answered as picture) are
    // left alone there, and a frame detected here uses its fresh ones.
    bool secondPass = false;
    bool slide = false;
    std::vector<VetoedMark> skipped;
    // A census frame: called (on this thread) to start its census export on
    // the main thread; training capture is skipped for it.
    std::function<void()> startCensus;
    // What a frame's hand fixes become a training sample with: a sample for
    // the corrections store while `contribute`, or a pair for the developer
    // corpus when it is set (then `wroteToCorpus` runs once it is written).
    struct Training {
        bool contribute = false;
        std::optional<std::filesystem::path> corpus;
        std::optional<std::vector<std::uint8_t>> examined;
        int examinedW = 0, examinedH = 0;
        std::vector<CorrectionStore::Sweep> sweeps;
        std::vector<std::int64_t> leveled;
        std::vector<VetoedMark> verdicts;
        // No hand marks, levelled pixels and no stored mask file: the frame
        // still teaches, with an all-zero mask.
        bool leveledOnly = false;
        std::function<void()> wroteToCorpus;
    };
    Training training;
};

// The frame's training material from its document, on the main thread.
Snapshot::Training trainingOf(AppState& state, const ImageDoc& doc, bool contribute);
// The frame's second-pass fields from the settings and its document, on the
// main thread.
void secondPassOf(AppState& state, const ImageDoc& doc, Snapshot& snapshot);

struct Policy {
    std::string context;  // "repair all" or "batch", for the engines' logs
    bool patchFatal = true;
    // The user file, for Repair + Export All.
    std::optional<std::filesystem::path> writeTo;
    ExportFacet::UserFileArgs writeArgs;  // grey profile taken from the loaded scan
};

struct Outcome {
    std::optional<std::vector<float>> map;  // when detected here
    std::int64_t width = 0, height = 0;
    std::int64_t masked = 0;
    gfx::ImageRef picture;  // kept only when a user file was written
    bool patchStored = false;
    std::optional<std::filesystem::path> written;
};

// Throws the load, detection or write error, or DustError::save with
// "inpaint failed", "canceled", "image encode failed" or "the repair could
// not be saved".
Outcome repair(const Snapshot& snapshot, const Policy& policy);

// The repair mask: painted pixels and map values strictly above the
// threshold, prepared as Repair prepares its mask (refined and grown over
// the rest of a speck they cover in part when the scan's pixels are given,
// bridged, dilated); every erased pixel cleared.
Inpainter::PreparedMask repairMask(const std::vector<float>& map, const std::optional<std::vector<std::uint8_t>>& user,
                                     float threshold, int width, int height,
                                     const std::vector<std::uint8_t>* rgba = nullptr);

}  // namespace BatchFrame
}  // namespace derodedo
