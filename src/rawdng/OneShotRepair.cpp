/*
 * Takes a raw from detection to a repaired DNG in one call. The decoded negative gives a soft
 * positive; detection turns its 8-bit form into a probability map, which is thresholded into a
 * mask, cut to the crop and inpainted. The 16-bit result is compared with the same positive to
 * carry the change onto a copy of the sensor samples, and write() stores them with the undo
 * record. The stages run in this order because each edits or reads what the one before left.
 * Cancelling before the output stage throws and leaves no file.
 */
#include "rawdng/OneShotRepair.h"

#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "detection/extras/CatchlightGuard.h"
#include "imaging/InpaintModel.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "rawdng/DNGRepairDetail.h"
#include "repair/core/Inpainter.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/RepairMask.h"
#include "repair/matching/SectionReheal.h"

#include <chrono>

namespace derodedo::DNGRepair {

using detail::format;
using detail::nameOf;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An empty callback means that the work cannot be cancelled.
bool keepGoing(const ShouldContinue& shouldContinue) { return !shouldContinue || shouldContinue(); }

}  // namespace

void writePositive(std::span<const std::uint16_t> rgba16, int width, int height, const fs::path& to) {
    const std::vector<std::uint16_t> words(rgba16.begin(), rgba16.end());
    // Negative sizes are clamped to 0 first, since the cast to size_t would turn them into huge
    // ones.
    const gfx::ImageRef image = ScanImage::makeCGImage16(words, static_cast<std::size_t>(std::max(width, 0)),
                                                         static_cast<std::size_t>(std::max(height, 0)),
                                                         gfx::ColorSpace::sRGB());
    if (!image) throw DustError::save(nameOf(to));
    ScanImage::write(image, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

Result repair(const fs::path& input, const fs::path& output, DetectionEngine& detection, InpaintModel* lama,
              float threshold, bool look, const std::optional<Crop>& crop, const std::optional<fs::path>& positiveOut,
              const ShouldContinue& shouldContinue) {
    // Neither the repaired raw nor the positive may land on the original.
    if (isSameFile(output, input)) throw Failure::save(nameOf(output) + "\u2014a raw original is never written over");
    if (positiveOut && isSameFile(*positiveOut, input))
        throw Failure::save(nameOf(*positiveOut) + "\u2014a raw original is never written over");

    const Clock::time_point start = Clock::now();
    const Decoded decoded = decode(input, std::nullopt, false, true);
    const Calibration cal = decoded.file.calibration(decoded.layout);
    const RawNegative& neg = decoded.neg;
    const RawNegative::Positive positive = neg.softPositive();
    const int w = neg.width, h = neg.height;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    dlog("dng: " + nameOf(input) + " " + std::to_string(w) + "x" + std::to_string(h) + " active, " +
         std::to_string(decoded.layout.across * decoded.layout.down) + " tiles, decoded in " +
         format("%.1f", since(start)) + "s");

    std::vector<float> prob = detection.probabilityMap(positive.rgba, w, h, std::nullopt, true, nullptr, shouldContinue,
                                                       [](double) {});
    // The guard and the gate work on the map itself, so they have to run before the threshold
    // turns it into a mask.
    CatchlightGuard::protect(prob, positive.rgba, w, h);
    // In this function the look flag decides just whether the verifier runs. It does not change
    // the positive or the carry-back.
    if (look) Verifier::gate(prob, positive.rgba, w, h, true, shouldContinue);

    const Inpainter::Mask detected = Inpainter::repairSeed(w, h, {.map = &prob, .threshold = threshold});
    Inpainter::Mask mask =
        Inpainter::prepareRepairMask(detected, w, h,
                                     {.rgba = &positive.rgba, .map = &prob, .shouldContinue = shouldContinue})
            .mask;

    // The crop is applied to the mask before inpainting, so marks outside it are not filled at
    // all. render() receives a finished repair and has to reset such pixels afterwards.
    if (crop && !crop->isWholeFrame()) {
        const IntBox box = crop->box(cal, true);
        const Crop::Region region = crop->region(cal);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t& m = mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
                if (m && !(x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1 && region.contains(x, y))) m = 0;
            }
        dlog("dng: repairs kept inside the crop, x " + std::to_string(box.x0) + "-" + std::to_string(box.x1) + ", y " +
             std::to_string(box.y0) + "-" + std::to_string(box.y1) +
             (crop->angle != 0 ? format(", straightened %.2f deg", crop->straighten()) : std::string()));
    }
    std::int64_t masked = 0;
    for (const std::uint8_t m : mask) masked += m ? 1 : 0;

    // No pixel counts as brushed, because the mask here comes from detection alone.
    const Inpainter::Mask noBrush(n, 0);
    auto filled = Inpainter::inpaint(positive.rgba, &positive.rgba16, w, h, mask,
                                     {.brushMask = &noBrush, .lama = lama, .shouldContinue = shouldContinue});
    // No result is treated as a cancelled run.
    if (!filled) throw DetectionCancelled();
    Inpainter::Bytes repaired = std::move(filled->rgba);
    Inpainter::Words repaired16;
    if (filled->rgba16) {
        repaired16 = std::move(*filled->rgba16);
    } else {
        repaired16.resize(repaired.size());
        // Widens 8 bits to the full 16-bit range: 0 stays 0, 128 becomes 32896 and 255 becomes
        // 65535. Multiplying by 256 would end at 65280, short of white.
        for (std::size_t i = 0; i < repaired.size(); ++i) repaired16[i] = static_cast<std::uint16_t>(repaired[i] * 257);
    }
    // Takes both depths of the repair, so the 16-bit array must be filled by now. The mask is
    // already cut to the crop.
    Inpainter::rehealLongMarksIfOn(repaired, &repaired16, positive.rgba, &positive.rgba16, w, h, mask, "dng",
                                   {.lama = lama, .shouldContinue = shouldContinue});
    // The last point at which cancelling takes effect. It comes before the first file is written.
    if (!keepGoing(shouldContinue)) throw DetectionCancelled();

    if (positiveOut) writePositive(repaired16, w, h, *positiveOut);

    std::int64_t outside = 0;
    // This loop counts and changes nothing: pixels altered outside the mask stay in the repair and
    // are carried back with the rest.
    for (std::size_t p = 0; p < n; ++p) {
        if (mask[p]) continue;
        const std::size_t k = p * 4;
        if (repaired16[k] != positive.rgba16[k] || repaired16[k + 1] != positive.rgba16[k + 1] ||
            repaired16[k + 2] != positive.rgba16[k + 2])
            ++outside;
    }
    dlog("dng: " + std::to_string(outside) + " repaired px fall outside the mask (written too)");

    // Copied, because write() compares the altered samples with the decoded ones to build the undo
    // record.
    std::vector<std::uint16_t> samples = decoded.samples;
    // The reference must be the very positive the inpainter started from, or untouched pixels
    // would look repaired.
    const RawNegative::Carried carried = neg.carryBack(positive.rgba16, repaired16, samples);
    const std::int64_t bytesOut = write(decoded, samples, carried.tiles, output);

    Result r;
    // Counted after the crop was applied, so masked pixels outside it are not included.
    r.maskedPixels = masked;
    r.sitesWritten = carried.sites;
    r.tilesWritten = static_cast<std::int64_t>(carried.tiles.size());
    r.bytesIn = static_cast<std::int64_t>(decoded.file.data().size());
    r.bytesOut = bytesOut;
    r.seconds = since(start);
    dlog("dng: " + std::to_string(r.maskedPixels) + " px masked, " + std::to_string(r.sitesWritten) +
         " sensor sites in " + std::to_string(r.tilesWritten) + " tiles, " + std::to_string(r.bytesIn) + " -> " +
         std::to_string(r.bytesOut) + " bytes, " + format("%.1f", r.seconds) + "s");
    return r;
}

}  // namespace derodedo::DNGRepair
