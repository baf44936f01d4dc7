// The orphan audit: changed pixels of the repaired picture that nothing the
// application keeps accounts for, a developer's check that every fill and
// hand fix is claimed; the key under which re-drawn places are counted; and
// the developer switches of the live heal with its difference dump.

#include "app/state/AppState.h"

#include "app/workflows/retouch/LocalFill.h"
#include "imaging/EnginePixels.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/ColorSpace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace derodedo {

namespace {

// Read at every audit, so a developer can change it between two.
int dilateRadius() { return LocalFill::intKnobNow("DERODEDO_DILATE", 1); }

}  // namespace

// Works on a copy, so the caller's pixel order is untouched, and nth_element finds the median
// without a full sort. With width 1000 and median index 70100 the pixel is row 70, column 100:
// cell row 2, cell column 3, key 200003.
std::optional<std::int64_t> ContributeFacet::attemptKey(const std::vector<int>& pixels, std::int64_t width) {
    if (pixels.empty() || width < 1) return std::nullopt;
    std::vector<int> sorted(pixels);
    // With an even count this is the upper of the two middle values: for four pixels, the third
    // smallest.
    const std::size_t mid = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid), sorted.end());
    // Indices run row by row, so this gives the median row, with the column of whichever pixel
    // holds that place.
    const std::int64_t i = sorted[mid];
    // Keys of different cells stay apart as long as the cell column is below 100000, that is for
    // widths up to 3.2 million pixels.
    return (i / width / 32) * 100000 + (i % width) / 32;
}

std::int64_t ContributeFacet::auditOrphans(std::optional<gfx::Rect> region, bool announce) {
    auto& s = self();
    auto doc = s.current();
    const ScanImage* scan = nullptr;
    // A scan that cannot be loaded leaves the pointer null, which ends in the same message as
    // having no open image.
    if (doc) try {
            scan = &doc->ensureScan();
        } catch (...) {
        }
    gfx::ImageRef cleaned = scan ? doc->ensureCleaned() : nullptr;
    if (!scan || !cleaned || !scan->rgba) {
        if (announce) s.statusMessage = "Orphan audit: needs an open frame with a repair.";
        return 0;
    }
    const std::int64_t W = static_cast<std::int64_t>(scan->width), H = static_cast<std::int64_t>(scan->height);
    std::int64_t x0 = 0, y0 = 0, x1 = W, y1 = H;
    if (region) {
        const auto rx = static_cast<std::int64_t>(region->x), ry = static_cast<std::int64_t>(region->y);
        x0 = std::max<std::int64_t>(0, rx), y0 = std::max<std::int64_t>(0, ry);
        // The far edge is measured from the region's own origin, not from the clipped one: a
        // region at x = -10 with width 50 covers columns 0 to 39.
        x1 = std::min(rx + static_cast<std::int64_t>(region->width), W);
        y1 = std::min(ry + static_cast<std::int64_t>(region->height), H);
        if (x1 <= x0 || y1 <= y0) return 0;
    }
    const std::int64_t rw = x1 - x0, rh = y1 - y0;
    auto window = cleanedPixels(*cleaned, x0, y0, rw, rh, false);
    if (!window) {
        if (announce) s.statusMessage = "Orphan audit: could not read the cleaned buffer.";
        return 0;
    }
    // The loop below indexes this buffer without further checks, four bytes per pixel, so a short
    // one has to be refused here.
    if (static_cast<std::int64_t>(window->rgba.size()) < rw * rh * 4) {
        if (announce) s.statusMessage = "Orphan audit: buffer size mismatch.";
        return 0;
    }
    const auto& src = *scan->rgba;
    const auto& user = doc->userMask;
    // A mask or map that does not match the scan's size claims nothing, rather than being indexed
    // with wrong or out of range positions.
    const bool userFits = user && static_cast<std::int64_t>(user->size()) == W * H;
    auto map = doc->probMap();
    const bool mapFits = map && static_cast<std::int64_t>(map->size()) == W * H;
    const float T = static_cast<float>(doc->threshold);
    // Read once, so one radius holds for the whole audit and is the one named in the log line.
    const int r = dilateRadius();

    // Tells whether a test holds at the pixel itself or within the radius around it. The search is
    // clipped to the image and not to the audited region, so a mark just outside the region can
    // still claim a pixel at its edge.
    auto near = [&](std::int64_t x, std::int64_t y, auto&& holds) {
        if (holds(y * W + x)) return true;
        if (r < 1) return false;
        for (std::int64_t dy = -r; dy <= r; ++dy)
            for (std::int64_t dx = -r; dx <= r; ++dx) {
                // Keeps the search to a disc: radius 1 covers the pixel and its four direct
                // neighbours, radius 2 covers 13 pixels.
                if (dx * dx + dy * dy > static_cast<std::int64_t>(r) * r) continue;
                const std::int64_t X = x + dx, Y = y + dy;
                if (X < 0 || Y < 0 || X >= W || Y >= H) continue;
                if (holds(Y * W + X)) return true;
            }
        return false;
    };

    // The three size classes add up to changed. The claim counters do not have to, since one pixel
    // may be claimed by several of them.
    std::int64_t changed = 0, by1 = 0, by4 = 0, byMore = 0;
    std::int64_t ledger = 0, marks = 0, detection = 0, bridge = 0, bleed = 0;
    std::int64_t unclaimed = 0, u1 = 0, u4 = 0, uMore = 0;
    // Starts inside out, so the first orphan sets all four edges. by1Box is the lower edge of the
    // box, while by1 is a count.
    std::int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = -1, by1Box = -1;
    std::vector<std::string> samples;
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::int64_t i = y * W + x;
            // The cleaned buffer starts at the region's corner and the scan at the image's, so
            // each needs its own offset for the same pixel.
            const std::size_t w = static_cast<std::size_t>(((y - y0) * rw + (x - x0)) * 4);
            const std::size_t o = static_cast<std::size_t>(i * 4);
            // The largest difference among the three colour channels; alpha is not compared. From
            // (10, 20, 30) to (12, 20, 25) gives 5, which counts as more than 4.
            const int d = std::max({std::abs(src[o] - window->rgba[w]), std::abs(src[o + 1] - window->rgba[w + 1]),
                                    std::abs(src[o + 2] - window->rgba[w + 2])});
            if (d == 0) continue;
            ++changed;
            (d <= 1 ? by1 : d <= 4 ? by4 : byMore)++;
            bool claimed = false;
            // Touch-ups are looked up at the exact pixel, without the radius. The tests after this
            // one run even when it holds, so that every claim counter is complete.
            if (doc->liveTouch8.contains(i) || doc->liveTouch16.contains(i)) ++ledger, claimed = true;
            if (userFits && near(x, y, [&](std::int64_t k) { return (*user)[k] != 0; })) ++marks, claimed = true;
            // A probability has to be above the threshold; one equal to it does not claim the
            // pixel.
            if (mapFits && near(x, y, [&](std::int64_t k) { return (*map)[k] > T; })) ++detection, claimed = true;
            if (near(x, y, [&](std::int64_t k) { return doc->bridgedPixels.contains(k); })) ++bridge, claimed = true;
            if (near(x, y, [&](std::int64_t k) { return doc->absorbedPixels.contains(k); })) ++bleed, claimed = true;
            // Claims the pixel but has no counter of its own, so the claims in the log line need
            // not cover all claimed pixels.
            if (doc->clonePinned.contains(i)) claimed = true;
            if (claimed) continue;
            ++unclaimed;
            (d <= 1 ? u1 : d <= 4 ? u4 : uMore)++;
            bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1Box = std::max(by1Box, y);
            // Takes orphans number 1, 98, 195 and so on up to eight, the last being number 680,
            // which spreads the logged places out instead of listing neighbours.
            if (samples.size() < 8 && unclaimed % 97 == 1)
                samples.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ")");
        }

    // An unannounced audit logs only when it finds orphans; an announced one logs its figures
    // either way.
    if (unclaimed > 0 || announce) {
        std::string line = "orphanaudit " + doc->name();
        if (region)
            line += " crop (" + std::to_string(x0) + "," + std::to_string(y0) + ") " + std::to_string(rw) + "x" +
                    std::to_string(rh);
        line += ": " + std::to_string(changed) + " px differ (" + std::to_string(by1) + " by 1 level, " +
                std::to_string(by4) + " by 2-4, " + std::to_string(byMore) + " by more)\u2014ledger " +
                std::to_string(ledger) + ", marks " + std::to_string(marks) + ", detection " +
                std::to_string(detection) + ", bridge " + std::to_string(bridge) + ", bleed " + std::to_string(bleed) +
                " (dilate " + std::to_string(r) + "), UNCLAIMED " + std::to_string(unclaimed);
        if (!samples.empty()) {
            line += " at";
            for (const auto& p : samples) line += " " + p;
        }
        if (unclaimed > 0)
            line += " [orphans: " + std::to_string(u1) + " by 1 level, " + std::to_string(u4) + " by 2-4, " +
                    std::to_string(uMore) + " by more; box " + std::to_string(bx0) + "," + std::to_string(by0) + "-" +
                    std::to_string(bx1) + "," + std::to_string(by1Box) + "; clone-pinned " +
                    std::to_string(doc->clonePinned.size()) + " px on the frame]";
        dlog(line);
    }
    if (announce)
        s.statusMessage = unclaimed > 0 ? "Orphan audit: " + std::to_string(unclaimed) + " of " +
                                              std::to_string(changed) +
                                              " changed px UNCLAIMED (see the log for coordinates)."
                                        : "Orphan audit: clean\u2014all " + std::to_string(changed) +
                                              " changed px are claimable.";
    return unclaimed;
}

namespace {

// "1" or "yes" in any case is on, anything else off; unset, the user
// default of the same name decides.
bool diagnosticSwitch(const char* name) {
    if (const char* v = std::getenv(name)) {
        std::string t(v);
        // The unsigned char parameter matters: tolower is undefined for negative char values.
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return t == "1" || t == "yes";
    }
    return UserDefaults::standard().boolean(name);
}

}  // namespace

bool ContributeFacet::realizeComposite() { return diagnosticSwitch("DERODEDO_REALIZE"); }

bool ContributeFacet::diffDump() { return diagnosticSwitch("DERODEDO_DIFFDUMP"); }

void ContributeFacet::dumpCleanedDiff(const gfx::ImageRef& before, const gfx::ImageRef& after,
                                      const std::vector<int>& marks, std::int64_t width) {
    std::optional<std::vector<std::uint8_t>> a, b;
    // Images of different sizes are not compared; both buffers then stay unset and the check below
    // logs it and returns.
    if (before && after && before->width() == after->width() && before->height() == after->height())
        a = ViewFacet::rgbaBytes(*before), b = ViewFacet::rgbaBytes(*after);
    const std::size_t w = before ? before->width() : 0, h = before ? before->height() : 0, n = w * h;
    if (!a || !b || a->size() < n * 4 || b->size() < n * 4 || width < 1) {
        dlog("diffdump: could not read both images");
        return;
    }
    std::vector<bool> inMarks(n, false);
    // Indices outside the picture are passed over instead of being written past the end of the
    // table.
    for (int i : marks)
        if (i >= 0 && static_cast<std::size_t>(i) < n) inMarks[static_cast<std::size_t>(i)] = true;
    std::vector<std::uint8_t> picture(n * 4, 255);
    std::int64_t outside = 0, sum = 0;
    int maxOutside = 0, maxInside = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t o = 4 * i;
        const int d = std::max({std::abs((*a)[o] - (*b)[o]), std::abs((*a)[o + 1] - (*b)[o + 1]),
                                std::abs((*a)[o + 2] - (*b)[o + 2])});
        // Changes inside the marks are expected, so only their largest value is kept; outside, the
        // number and the sum are kept too.
        if (inMarks[i]) {
            maxInside = std::max(maxInside, d);
        } else if (d > 0) {
            ++outside, sum += d;
            maxOutside = std::max(maxOutside, d);
        }
        // Every pixel is drawn, inside the marks or not: a difference of 3 becomes grey 48, and
        // from 16 on it is full white. Alpha keeps the 255 the buffer was filled with.
        picture[o] = picture[o + 1] = picture[o + 2] = static_cast<std::uint8_t>(std::min(16 * d, 255));
    }
    char line[256];
    // The mean is taken over the changed pixels outside the marks, not over the image: three
    // pixels with a sum of 12 give 4.00. With none changed it is given as 0, which avoids a
    // division by zero.
    std::snprintf(line, sizeof line,
                  "diffdump: THIS heal changed %lld px outside its marks (%.1f%% of image), max %d, mean %.2f \u00b7 "
                  "inside the marks max %d",
                  static_cast<long long>(outside), double(outside) * 100.0 / double(n), maxOutside,
                  outside ? double(sum) / double(outside) : 0.0, maxInside);
    dlog(line);
    // No picture is written when the heal stayed within its marks, however much it changed there.
    if (outside == 0) return;
    // In the user's own Logs folder, not a shared and guessable /tmp name.
    const auto folder = paths::logs();
    paths::ensureDirectory(folder);
    const auto to = folder / ("derodedo-diff-" + std::to_string(std::time(nullptr)) + ".png");
    try {
        ScanImage::write(ScanImage::makeCGImage(picture, w, h), to, std::nullopt, nullptr, std::nullopt, std::nullopt,
                         std::nullopt);
    } catch (...) {
        // The line below still says where it was meant to go.
    }
    dlog("diffdump: wrote " + to.string() + " (amplified x16)");
}

}  // namespace derodedo
