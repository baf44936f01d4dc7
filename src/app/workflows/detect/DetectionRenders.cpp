// The map of one frame when a host raw editor rendered a picture of the raw:
// detected on that picture and joined with the map of the raw's own
// positive, so a defect seen in either survives. Any thread; no state.

#include "app/workflows/detect/DetectionFacet.h"

#include "app/workflows/opening/Handoff.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/RenderMap.h"
#include "storage/VetoedMark.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// The request for one picture of the frame, reporting its progress in the
// share [a, b] of the caller's.
DetectionFacet::MapRequest pictureRequest(const DetectionFacet::MapRequest& r, std::span<const std::uint8_t> rgba,
                                          int w, int h, const gfx::ColorSpaceRef& space, double a, double b) {
    // Starts from a full copy, so the kind, the detectors, the slide flag and the stop test carry
    // over; only the picture, its colour space, the camera-scan flag and the progress are
    // replaced.
    DetectionFacet::MapRequest q = r;
    q.rgba = rgba;
    q.w = w;
    q.h = h;
    q.space = space;
    q.cameraScan = true;
    // The caller's callback is captured by value, so this request does not depend on the original
    // staying alive for it. For the share 0.55 to 1, a detector at 0.5 reports 0.775.
    q.progress = r.progress ? DetectionFacet::Progress([p = r.progress, a, b](double x) { p(a + (b - a) * x); })
                            : DetectionFacet::Progress();
    return q;
}

// The second look on one picture's map, except for digital frames.
std::optional<std::vector<VetoedMark>> gated(std::vector<float>& map, const DetectionFacet::MapRequest& q) {
    // An empty result covers both a picture that gets no look and a look that gave no result; the
    // callers treat the two alike, as no skipped marks.
    if (q.kind == 2) return std::nullopt;
    if (auto stats = Verifier::gate(map, q.rgba, q.w, q.h, false, q.shouldContinue)) return VetoedMark::from(*stats);
    return std::nullopt;
}

// A request without a stop test is never stopped.
bool goingOn(const DetectionFacet::MapRequest& r) { return !r.shouldContinue || r.shouldContinue(); }

std::string format(const char* f, auto... args) {
    // Text beyond 1023 characters is cut off. The arguments go through C varargs, so strings must
    // be passed as character pointers.
    char line[1024];
    std::snprintf(line, sizeof line, f, args...);
    return line;
}

}  // namespace

// Returns nothing both when the render cannot be used and when the run was stopped. The caller
// tells the two apart by asking the stop test again.
std::optional<DetectionFacet::RenderDetection> DetectionFacet::detectOnRender(const fs::path& render, const fs::path& url,
                                                                              const MapRequest& r) {
    const auto started = std::chrono::steady_clock::now();
    const std::string name = url.filename().string();
    ScanImage picture;
    try {
        picture = ScanImage::load(render);
    } catch (const std::exception&) {
        dlog("rendermap: " + name + ": the host's render " + render.filename().string() +
             " could not be read; detecting on the positive");
        return std::nullopt;
    }
    const int rw = static_cast<int>(picture.width), rh = static_cast<int>(picture.height);
    // A value above 1 means the stored pixels are turned or mirrored against the upright picture,
    // and nothing here turns them before the fit.
    if (picture.exifOrientation > 1) {
        dlog("rendermap: " + name + ": the host's render carries orientation " +
             std::to_string(picture.exifOrientation) + "; detecting on the positive");
        return std::nullopt;
    }
    // Four bytes a pixel are required for the render, and below for the positive too, since the
    // fit and the detectors take these sizes on trust from here on.
    if (!picture.rgba || rw <= 0 || rh <= 0 || picture.rgba->size() < static_cast<std::size_t>(rw) * rh * 4)
        return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h);
    if (r.w <= 0 || r.h <= 0 || r.rgba.size() < n * 4) return std::nullopt;

    std::optional<RenderMap::Affine> start;
    try {
        // The raw is decoded here only for its geometry, to give the fit a starting point. A crop
        // handed over by the host goes before the one found in the raw, and a default crop serves
        // when there is neither.
        const auto decoded = DNGRepair::decode(url, DNGRepair::viewFile(url), true, false);
        const auto cal = decoded.file.calibration(decoded.layout);
        const DNGRepair::Crop crop = Handoff::crop(url).value_or(decoded.cameraRawCrop.value_or(DNGRepair::Crop{}));
        start = crop.renderStart(cal, decoded.orientation, rw, rh);
    } catch (const std::exception&) {
        return std::nullopt;
    }

    // The costly fit between the two pictures' brightness runs only when no alignment is
    // remembered for this file at this render size.
    std::optional<RenderMap> map = RenderMap::remembered(url, rw, rh);
    if (!map)
        map = RenderMap::fit(RenderMap::Lum::fromRGBA(*picture.rgba, rw, rh), RenderMap::Lum::fromRGBA(r.rgba, r.w, r.h),
                             *start, r.shouldContinue);
    if (!map) {
        // A fit that ended because of a stop is not logged as a failed alignment.
        if (goingOn(r)) dlog("rendermap: " + name + ": the host's render could not be lined up with the sensor; detecting on the positive");
        return std::nullopt;
    }
    // Asked again because a remembered alignment skips the fit and with it the fit's own stop
    // test.
    if (!goingOn(r)) return std::nullopt;

    const auto onRender = pictureRequest(r, *picture.rgba, rw, rh, picture.colorSpace, 0, 0.55);
    auto renderMap = detectMap(onRender);
    std::optional<std::vector<float>> there;
    // The look compares the map with the pixels it came from, so it runs in the render's grid
    // before anything is resampled. Its scores are then carried to the sensor grid to be weighed
    // against the positive's.
    if (auto marks = gated(renderMap, onRender))
        if (auto scores = vetoScores(*marks, static_cast<std::size_t>(rw) * rh)) there = map->resample(*scores, r.w, r.h);
    if (!goingOn(r)) return std::nullopt;
    RenderDetection out;
    out.map = map->resample(renderMap, r.w, r.h);

    const auto onPositive = pictureRequest(r, r.rgba, r.w, r.h, nullptr, 0.55, 1);
    auto positiveMap = detectMap(onPositive);
    const auto here = gated(positiveMap, onPositive).value_or(std::vector<VetoedMark>{});
    if (!goingOn(r)) return std::nullopt;
    // Brings the map to exactly one value per sensor pixel, with zeros for missing ones, so that
    // the loop below can index it freely.
    out.map.resize(n, 0.0f);
    // The larger value wins, so a defect at 0.9 in one picture and 0.1 in the other stays at 0.9.
    for (std::size_t i = 0; i < n && i < positiveMap.size(); ++i) out.map[i] = std::max(out.map[i], positiveMap[i]);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    dlog(format("rendermap: %s detected on the host's render %dx%d, laid onto the sensor (%s) and joined with the "
                "positive's own, %.1f s",
                name.c_str(), rw, rh, map->summary().c_str(), seconds));
    // Stored as origin and size in fractions of the sensor picture: edges at 400 and 3600 of a
    // width of 4000 give x = 0.1 and width 0.8.
    if (const auto b = map->renderBounds())
        out.bounds = gfx::Rect{b->x0 / r.w, b->y0 / r.h, (b->x1 - b->x0) / r.w, (b->y1 - b->y0) / r.h};
    // Scores of the wrong size are dropped here because standingVetoes would otherwise return
    // nothing at all, and the positive's own marks would be lost with them.
    if (there && there->size() != n) there.reset();
    // Has to follow the join: a mark skipped in one picture may have been put back by the other,
    // which only the joined map shows.
    out.vetoes = standingVetoes(out.map, r.w, r.h, here, there, name);
    return out;
}

DetectionFacet::FrameMap DetectionFacet::detectMapForFrame(const fs::path& url, MapRequest r) {
    // Set from the file, whatever the caller put in, before any road copies the request.
    r.slide = detectsAsSlide(url);
    const std::string name = url.filename().string();
    // Negative sizes count as zero; cast straight to an unsigned type they would turn into huge
    // counts.
    const std::size_t n = static_cast<std::size_t>(std::max(r.w, 0)) * static_cast<std::size_t>(std::max(r.h, 0));

    // A: the raw's view is the host's render, at the size of these pixels.
    if (ScanImage::isRaw(url))
        if (const auto view = DNGRepair::RenderView::read(url);
            view && view->map.renderSize() == std::pair{r.w, r.h} && n > 0 && r.rgba.size() >= n * 4) {
            const auto onRender = pictureRequest(r, r.rgba, r.w, r.h, r.space, 0, 0.55);
            FrameMap out;
            out.map = detectMap(onRender);
            // Here the render is the grid of the result, so its marks are the local ones and the
            // positive's are carried over, the reverse of road B.
            const auto here = gated(out.map, onRender).value_or(std::vector<VetoedMark>{});
            // Throwing keeps a map that was only half joined from being taken for a finished one.
            if (!goingOn(r)) throw DetectionCancelled();
            std::optional<std::vector<float>> there;
            std::optional<DNGRepair::Decoded> decoded;
            try {
                // A failed decode does not end the road: the render's map then stands alone, with
                // its own skipped marks.
                decoded = DNGRepair::decode(url, DNGRepair::viewFile(url), true, false);
            } catch (const std::exception&) {
                dlog("rendermap: " + name +
                     " detected on the render as the picture; the positive could not be decoded for its own");
            }
            if (decoded) {
                // The request below only views these pixels, so this object must live until both
                // the detection and the second look on them are done.
                const auto positive = decoded->positive();
                const int pw = decoded->neg.width, ph = decoded->neg.height;
                const std::size_t pn = static_cast<std::size_t>(std::max(pw, 0)) * static_cast<std::size_t>(std::max(ph, 0));
                if (pn > 0 && positive.rgba.size() >= pn * 4) {
                    const auto onPositive = pictureRequest(r, positive.rgba, pw, ph, nullptr, 0.55, 1);
                    auto positiveMap = detectMap(onPositive);
                    // The positive's scores are moved from its own grid into the render's, where
                    // the joined map lies.
                    if (auto marks = gated(positiveMap, onPositive))
                        if (auto scores = vetoScores(*marks, pn)) there = view->map.resampleToRender(*scores, pw, ph);
                    if (!goingOn(r)) throw DetectionCancelled();
                    const auto laid = view->map.resampleToRender(positiveMap, pw, ph);
                    std::int64_t onlyIt = 0;
                    for (std::size_t i = 0; i < n && i < laid.size(); ++i) {
                        // Counted before the join raises the value; afterwards no such pixel would
                        // be found below 0.5. A pixel at 0.3 on the render and 0.7 on the positive
                        // counts.
                        if (out.map[i] < 0.5f && laid[i] >= 0.5f) ++onlyIt;
                        out.map[i] = std::max(out.map[i], laid[i]);
                    }
                    dlog("rendermap: " + name + " detected on the render as the picture, joined with the positive's own (" +
                         std::to_string(onlyIt) + " px only it saw)");
                }
            }
            if (there && there->size() != n) there.reset();
            out.vetoes = standingVetoes(out.map, r.w, r.h, here, there, name);
            // Keeps judgedMapForFrame from running a second look over the joined map. It is set
            // for kind 2 as well, whose pictures get no look here.
            out.gated = true;
            return out;
        }

    // B: a render handed over beside the positive.
    if (ScanImage::isRaw(url))
        if (const auto render = Handoff::render(url)) {
            // An empty answer without a stop falls through to road C, which reads the caller's
            // pixels.
            if (auto found = detectOnRender(*render, url, r)) {
                FrameMap out;
                out.map = std::move(found->map);
                out.gated = true;
                out.renderBounds = found->bounds;
                out.vetoes = std::move(found->vetoes);
                return out;
            }
            // A stop must not turn into a detection of the positive alone.
            if (!goingOn(r)) throw DetectionCancelled();
        }

    // C: the pixels alone.
    FrameMap out;
    // Neither judged nor checked for a stop: the flag stays false, so judgedMapForFrame asks the
    // stop test and runs the second look itself.
    out.map = detectMap(r);
    return out;
}

}  // namespace derodedo
