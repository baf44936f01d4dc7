#pragma once
// What the repair workflow hands to the corrections side (the training
// store, the developer corpus, the usage signals, the upload) and asks of
// it. The application installs its own store; until one is installed the
// inert default answers: contributing off, no corpus, nothing stored.

#include "app/state/StateTypes.h"
#include "platform/graphics/Image.h"
#include "storage/VetoedMark.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace derodedo {

class CorrectionStore {
public:
    enum class Saved { saved, skippedTooLarge, skippedLowDisk, noSignal, failed };
    struct SaveResult {
        Saved kind = Saved::failed;
        double coverage = 0;  // skippedTooLarge: the fraction that was exceeded
        bool operator==(const SaveResult&) const = default;
    };
    // One image and its masks as a training sample.
    struct Sample {
        std::filesystem::path sourceURL;
        const std::vector<std::uint8_t>* rgba = nullptr;
        int width = 0, height = 0;
        const std::vector<float>* prob = nullptr;
        const std::vector<std::uint8_t>* userMask = nullptr;
        float threshold = 0.5f;
        std::string kind = "correction";
        const std::vector<std::uint8_t>* examined = nullptr;
        int examinedW = 0, examinedH = 0;
        std::vector<CorrectionSweep> sweeps;
        std::vector<std::int64_t> leveled;
        std::vector<VetoedMark> verdicts;
    };

    virtual ~CorrectionStore() = default;
    // Whether the user contributes corrections.
    virtual bool contributing() const { return false; }
    // The samples in the training store.
    virtual std::int64_t count() const { return 0; }
    virtual SaveResult save(const Sample&) { return {}; }
    // Writes the pair into the developer corpus; true when written.
    virtual bool writeDevPair(const std::filesystem::path& /*corpus*/, const Sample&, bool /*digital*/) {
        return false;
    }
    // One usage signal of a repair for the contribution reports.
    virtual void recordSignal(float /*threshold*/, bool /*hadEdits*/, double /*uncertainFrac*/) {}
    // Starts sending the collected samples; `manual` false is the automatic start.
    virtual void upload(bool /*manual*/) {}

    // An 8-bit grey picture from one byte a pixel; none when the sizes do
    // not fit.
    static gfx::ImageRef grayCGImage(const std::vector<std::uint8_t>& bytes, int width, int height);
};

}  // namespace derodedo
