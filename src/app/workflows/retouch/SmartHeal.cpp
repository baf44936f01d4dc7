// The Heal tool: the detector looks again, at full resolution, at one
// tile-sized crop round a loose stroke; the stroked pixels above a cutoff,
// with small contrast specks the model missed, become one marked step that
// heals at once. = and - move the cutoff of that same stroke.

#include "app/state/AppState.h"

#include "contribute/DevCorpus.h"
#include "detection/DetectionEngine.h"
#include "heal/LintRoller.h"
#include "platform/DustError.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo {

namespace {

constexpr int kMargin = 32;
constexpr int kTileSide = 1024;  // the detector's tile
constexpr int kBlurRadius = 12;
constexpr double kContrastFactor = 2.8, kContrastFloor = 3;
constexpr std::size_t kMinBackground = 65;
constexpr std::size_t kMinSpeck = 10;
constexpr float kStep = 1.4f, kFloor = 0.005f, kCeiling = 0.9f;
// The object a contrast speck belongs to may reach this many times the
// speck's size, and no longer than this ratio, before it counts as picture
// (the same measure as a mark's growth over the rest of its speck).
constexpr std::size_t kObjectFactor = 4, kMinObjectAllowance = 200;
constexpr double kMaxObjectElongation = 4.0;
// The least a speck's core stands out of the blur (luma levels) for it to be
// told from the picture it touches.
constexpr double kCoreContrast = 20;
// A contrast speck whose extreme stands out more than this many times its
// middle holds more than one thing.
constexpr float kMixedRatio = 2;
// How many contrast limits out a pixel stands for the film's level to be
// taken without it.
constexpr double kFarFactor = 3;
// How many contrast limits out a speck stands at its extreme.
constexpr double kClearFactor = 2;

int roundAway(double r) { return static_cast<int>(std::lround(r)); }

std::string fmt(const char* f, auto... v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, v...);
    return buf;
}

}  // namespace

std::pair<int, int> BrushFacet::smartWiden(int lo, int hi, int limit) {
    const int T = std::min(limit, kTileSide);
    if (hi - lo + 1 >= T) return {lo, hi - lo + 1};
    const int pad = (T - (hi - lo + 1)) / 2;
    int start = lo - pad, end = start + T - 1;
    if (start < 0) start = 0, end = T - 1;
    if (end > limit - 1) start = std::max(start - (end - (limit - 1)), 0), end = limit - 1;
    return {start, end - start + 1};
}

float BrushFacet::smartFirstCut(double threshold) {
    const float t = static_cast<float>(0.35 * threshold);
    if (t < 0.02f) return 0.02f;
    if (t >= 0.1f) return 0.1f;
    return t;
}

namespace {

// The 8-connected pixels `joins` accepts, from `seeds` on; stops and answers
// false once more than `cap` are held.
template <class Joins>
bool flood8(std::vector<std::size_t>& held, std::vector<std::uint8_t>& seen, int cw, int ch, std::size_t cap,
            const Joins& joins) {
    for (std::size_t head = 0; head < held.size(); ++head) {
        const std::size_t j = held[head];
        const int x = static_cast<int>(j % cw), y = static_cast<int>(j / cw);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int X = x + dx, Y = y + dy;
                if ((dx == 0 && dy == 0) || X < 0 || Y < 0 || X >= cw || Y >= ch) continue;
                const std::size_t k = static_cast<std::size_t>(Y) * cw + X;
                if (seen[k] || !joins(k)) continue;
                seen[k] = 1;
                held.push_back(k);
                if (held.size() > cap) return false;
            }
    }
    return true;
}

// The film's level about each pixel: the median of its window, which a blot
// or a line does not pull the way a mean is pulled, taken again with what
// stands far out of the first (the blot, the line of a mouth) set to that
// level, so that a large blot leaves no ring round itself that stands out
// the other way.
std::vector<float> filmLevel(const std::vector<float>& luma, const std::vector<bool>& inStroke, int cw, int ch) {
    const std::size_t n = luma.size();
    const auto first = LintRoller::medianBackground(luma, cw, ch, kBlurRadius);
    std::vector<float> spread;
    for (std::size_t i = 0; i < n; ++i)
        if (!inStroke[i]) spread.push_back(std::fabs(luma[i] - first[i]));
    if (spread.empty()) return first;
    const auto middle = spread.begin() + static_cast<std::ptrdiff_t>(spread.size() / 2);
    std::nth_element(spread.begin(), middle, spread.end());
    const float far = static_cast<float>(kFarFactor * std::max(kContrastFactor * *middle, kContrastFloor));
    std::vector<float> film = luma;
    for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(luma[i] - first[i]) > far) film[i] = first[i];
    return LintRoller::medianBackground(film, cw, ch, kBlurRadius);
}

// A contrast speck under the stroke is dust only when what it belongs to is
// a compact speck too: a blade, a stem or an edge that the stroke crosses
// stands out from the blur as much, but runs on past the stroke. A speck
// that touches such picture (a blot on the line of a mouth) is found by its
// core, where it stands out further than the picture does. The pixels to
// mark: the speck's own under the stroke, or its core's.
std::vector<int> dustOf(const std::vector<std::size_t>& speck, const std::vector<float>& departs,
                        const std::vector<bool>& inStroke, double limit, int cw, int ch) {
    LintRoller::Departures d{.plane = departs,
                             .width = cw,
                             .height = ch,
                             .eightConnected = true,
                             .growFactor = kObjectFactor,
                             .minAllowance = kMinObjectAllowance,
                             .maxObject = departs.size(),
                             .maxElongation = kMaxObjectElongation};
    const std::vector<int> seeds(speck.begin(), speck.end());
    std::vector<float> levels;
    for (int p : seeds) levels.push_back(departs[static_cast<std::size_t>(p)]);
    const auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
    std::nth_element(levels.begin(), middle, levels.end());
    const float typical = *middle;
    const auto tail = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * 49 / 50);
    std::nth_element(levels.begin(), tail, levels.end());
    // Grain that a step of the picture lifts a little past the limit is no
    // speck: dust stands out well past it somewhere.
    if (*tail < kClearFactor * limit) return {};
    // A speck stands out about as far all over; one whose darkest part
    // stands out far more than the rest is a speck in picture that stands
    // out too (a blot on a lip), and is looked for by its core.
    if (*tail <= kMixedRatio * typical && LintRoller::compactObject(d, seeds, static_cast<float>(limit))) return seeds;
    // Only dirt that stands well clear of the film is looked for in picture
    // it touches; a faint rise there is the picture's own.
    if (*tail < std::max(kCoreContrast, 4 * limit)) return {};
    std::vector<int> marks, own;
    for (const auto& core : LintRoller::compactObjects(d, seeds, *tail, static_cast<float>(limit))) {
        own.clear();
        for (int p : core)
            if (inStroke[static_cast<std::size_t>(p)]) own.push_back(p);
        // The darkest few pixels of a line are no speck.
        if (own.size() >= kMinSpeck) marks.insert(marks.end(), own.begin(), own.end());
    }
    return marks;
}

}  // namespace

BrushFacet::SmartLook BrushFacet::smartLook(std::span<const std::uint8_t> crop, int x0, int y0, int cw, int ch,
                                           std::vector<float> map, const Stamps& stamps, float cut) {
    SmartLook out;
    const std::size_t n = static_cast<std::size_t>(cw) * ch;
    out.inStroke.assign(n, false);
    std::vector<bool> modelMark(n, false);
    std::vector<std::uint8_t> under(n, 0);
    for (const auto& st : stamps) {
        const int R = roundAway(st.r), cx = static_cast<int>(st.p.x), cy = static_cast<int>(st.p.y);
        for (int row = std::max(y0, cy - R); row <= std::min(cy + R, y0 + ch - 1); ++row)
            for (int col = std::max(x0, cx - R); col <= std::min(cx + R, x0 + cw - 1); ++col)
                if ((row - cy) * (row - cy) + (col - cx) * (col - cx) <= R * R)
                    under[static_cast<std::size_t>(row - y0) * cw + (col - x0)] = 1;
    }
    // A stroke drawn round a blot asks about what it rings too: the blot
    // inside a loop is what the loop was drawn for.
    LintRoller::fillHoles(under, cw, ch);
    for (std::size_t i = 0; i < n; ++i) {
        if (!under[i]) continue;
        out.inStroke[i] = true;
        ++out.strokePixels;
        out.maxProb = std::max(out.maxProb, map[i]);
        if (map[i] > cut) modelMark[i] = true, ++out.modelCount;
    }
    std::vector<float> luma(n);
    for (std::size_t i = 0; i < n; ++i) luma[i] = static_cast<float>(DevCorpus::lumaAt(crop, i));
    const auto ground = filmLevel(luma, out.inStroke, cw, ch);
    std::vector<double> deviation(n), background;
    for (std::size_t i = 0; i < n; ++i) {
        deviation[i] = static_cast<double>(luma[i]) - ground[i];
        if (!out.inStroke[i]) background.push_back(std::fabs(deviation[i]));
    }
    std::vector<bool> marked = modelMark;
    if (background.size() >= kMinBackground) {
        std::sort(background.begin(), background.end());
        const double limit = std::max(kContrastFactor * background[background.size() / 2], kContrastFloor);
        std::vector<std::uint8_t> seen(n, 0);
        // A speck is darker or brighter than the film round it, not both: a
        // dark speck and the light rim the blur leaves beside a dark blade
        // are two things.
        const auto contrast = [&](std::size_t k, double sign) {
            return out.inStroke[k] && sign * deviation[k] > limit;
        };
        // How far each pixel stands out darker, and brighter.
        std::vector<float> darker(n), brighter(n);
        for (std::size_t i = 0; i < n; ++i) brighter[i] = static_cast<float>(deviation[i]), darker[i] = -brighter[i];
        std::vector<std::size_t> comp;
        for (std::size_t i = 0; i < n; ++i) {
            const double sign = deviation[i] < 0 ? -1 : 1;
            if (!contrast(i, sign) || seen[i]) continue;
            seen[i] = 1;
            comp.assign(1, i);
            flood8(comp, seen, cw, ch, n, [&](std::size_t k) { return contrast(k, sign); });
            if (comp.size() >= kMinSpeck)
                for (int j : dustOf(comp, sign < 0 ? darker : brighter, out.inStroke, limit, cw, ch))
                    marked[static_cast<std::size_t>(j)] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (marked[i]) out.marks.push_back(static_cast<int>(i));
    out.byContrast = static_cast<int>(out.marks.size()) > out.modelCount;
    out.prob = std::move(map);
    return out;
}

void BrushFacet::smartResolve(const Stamps& stamps) {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !doc->scan || stamps.empty()) return;
    const int W = static_cast<int>(doc->width), H = static_cast<int>(doc->height);
    int minX = W, maxX = 0, minY = H, maxY = 0;
    for (const auto& st : stamps) {
        const int R = roundAway(st.r), cx = static_cast<int>(st.p.x), cy = static_cast<int>(st.p.y);
        minX = std::min(minX, cx - R), maxX = std::max(maxX, cx + R);
        minY = std::min(minY, cy - R), maxY = std::max(maxY, cy + R);
    }
    const int x0m = std::max(minX - kMargin, 0), x1m = std::min(maxX + kMargin, W - 1);
    const int y0m = std::max(minY - kMargin, 0), y1m = std::min(maxY + kMargin, H - 1);
    if (x0m >= x1m || y0m >= y1m) return s.scheduleOverlayRefresh("SmartHeal", __LINE__);
    const auto [x0, cw] = smartWiden(x0m, x1m, W);
    const auto [y0, ch] = smartWiden(y0m, y1m, H);
    const float cut = smartFirstCut(doc->threshold);
    s.statusMessage = "Heal: looking closely\u2026";
    const bool slide = DetectionFacet::detectsAsSlide(doc->url);
    const int kind = s.effectiveKind(*doc);
    auto digital = s.digitalEngine;
    std::weak_ptr<AppState> weak = s.shared_from_this();
    s.ensureEngineAsync([weak, doc, stamps, x0, y0, cw, ch, cut, slide, kind, digital](
                            std::shared_ptr<DetectionEngine> film, std::exception_ptr error) {
        auto st = weak.lock();
        if (!st) return;
        if (!film) {
            st->statusMessage = errorText(error, "The detection model could not be loaded.");
            return st->scheduleOverlayRefresh("SmartHeal", __LINE__);
        }
        if (!doc->scan) return;
        auto rgba = doc->scan->rgba;
        auto space = doc->scan->colorSpace;
        const std::int64_t W = doc->width, H = doc->height;
        dispatch::async(dispatch::Priority::userInitiated, [weak, doc, film, digital, rgba, space, stamps, x0, y0, cw,
                                                            ch, cut, slide, kind, W, H] {
            std::vector<std::uint8_t> crop(static_cast<std::size_t>(cw) * ch * 4);
            for (int i = 0; i < ch; ++i)
                std::copy_n(rgba->begin() + ((static_cast<std::ptrdiff_t>(y0) + i) * W + x0) * 4, cw * 4,
                            crop.begin() + static_cast<std::ptrdiff_t>(i) * cw * 4);
            std::optional<SmartLook> look;
            try {
                DetectionFacet::MapRequest r;
                r.kind = digital ? 3 : kind;
                r.film = film.get();
                r.digital = digital.get();
                r.rgba = crop;
                r.w = cw, r.h = ch;
                r.space = space;
                r.fine = std::nullopt;
                r.slide = slide;
                r.shouldContinue = [] { return true; };
                r.progress = [](double) {};
                r.pictureSide = static_cast<int>(std::max(W, H));
                auto map = DetectionFacet::detectMap(r);
                if (map.size() == static_cast<std::size_t>(cw) * ch) {
                    look = smartLook(crop, x0, y0, cw, ch, std::move(map), stamps, cut);
                    dlog(fmt("heallook: %d px under the stroke; the model marks %d (max p %.3f, cut %.3f); contrast "
                             "brings it to %d; crop (%d,%d) %dx%d",
                             look->strokePixels, look->modelCount, look->maxProb, cut,
                             static_cast<int>(look->marks.size()), x0, y0, cw, ch));
                }
            } catch (...) {
                look.reset();
            }
            mainloop::post([weak, doc, look = std::move(look), x0, y0, cw, ch, cut, W, H]() mutable {
                auto st = weak.lock();
                if (!st) return;
                const auto& docs = st->docs.get();
                if (std::find(docs.begin(), docs.end(), doc) == docs.end() || doc->width != W || doc->height != H)
                    return;
                auto finish = [&] {
                    if (st->currentID.get() == doc->id) st->scheduleOverlayRefresh("SmartHeal", __LINE__);
                };
                if (!look) {
                    st->statusMessage = "Heal: detection failed on the cropped area.";
                    return finish();
                }
                if (look->marks.empty()) {
                    st->smartSession = SmartSession{doc->id, x0, y0, cw, ch, std::move(look->prob),
                                                    std::move(look->inStroke), cut, std::nullopt};
                    st->statusMessage =
                        look->maxProb <= 0.005f
                            ? std::string("Heal: even at full resolution the model sees nothing dust-like "
                                          "there\u2014Brush (B) it and commit for training.")
                            : fmt("Heal: strongest full-res score was %.2f, cutoff %.2f\u2014press = to loosen the "
                                  "cutoff, or Brush (B) it.",
                                  look->maxProb, cut);
                    return finish();
                }
                if (!doc->userMask) {
                    doc->userMask.emplace(static_cast<std::size_t>(W * H), 0);
                    doc->displayUser.emplace(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
                }
                if (!doc->displayUser)
                    doc->displayUser.emplace(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
                auto& mask = *doc->userMask;
                auto& disp = *doc->displayUser;
                const std::int64_t scale = std::max<std::int64_t>(doc->displayScale, 1);
                ImageDoc::MaskBytes full, display;
                for (int i : look->marks) {
                    const std::int64_t p = (y0 + i / cw) * W + x0 + i % cw;
                    if (mask[static_cast<std::size_t>(p)] != 1) {
                        full.push_back({p, mask[static_cast<std::size_t>(p)]});
                        mask[static_cast<std::size_t>(p)] = 1;
                    }
                    const std::int64_t d = (p / W / scale) * doc->displayW + (p % W) / scale;
                    if (d < static_cast<std::int64_t>(disp.size()) && disp[static_cast<std::size_t>(d)] != 1) {
                        display.push_back({d, disp[static_cast<std::size_t>(d)]});
                        disp[static_cast<std::size_t>(d)] = 1;
                    }
                }
                if (full.empty()) {
                    st->statusMessage = "Heal: already marked.";
                    return finish();
                }
                doc->hasEdits = true;
                ++doc->maskVersion;
                dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (lasso edit)");
                doc->editsCommitted = false;
                const int count = static_cast<int>(full.size());
                ImageDoc::MaskBytes changed = full;
                pushTrimmed(*doc, ImageDoc::Undo::Stroke{1, std::move(full), std::move(display), std::nullopt});
                st->objectWillChange();
                st->persistMask(doc);
                st->smartSession = SmartSession{doc->id, x0, y0, cw, ch, std::move(look->prob),
                                                std::move(look->inStroke), cut,
                                                static_cast<int>(doc->undoStack.size())};
                st->maybeLiveHeal(doc, changed, 1, true, false, {}, std::nullopt, std::nullopt);
                st->statusMessage =
                    look->byContrast
                        ? fmt("Heal: marked %d px by contrast\u2014the model scored only %.3f here, so this one is "
                              "worth committing for training.",
                              count, look->maxProb)
                        : fmt("Heal: marked %d px (full-res look, max %.2f)\u2014= grabs more, - fewer.", count,
                              look->maxProb);
                finish();
            });
        });
    });
}

void BrushFacet::adjustSmartCut(bool looser) {
    auto& s = self();
    auto doc = s.current();
    if (!s.smartSession || !doc || doc->id != s.smartSession->docID) return;
    auto session = *s.smartSession;
    const auto depth = session.undoDepth.value_or(static_cast<int>(doc->undoStack.size()));
    if (depth != static_cast<int>(doc->undoStack.size())) {
        s.smartSession.reset();
        return;
    }
    if (session.undoDepth && depth > 0 && std::holds_alternative<ImageDoc::Undo::Stroke>(doc->undoStack.back())) {
        auto entry = std::get<ImageDoc::Undo::Stroke>(std::move(doc->undoStack.back()));
        doc->undoStack.pop_back();
        if (doc->userMask)
            for (auto it = entry.full.rbegin(); it != entry.full.rend(); ++it)
                if (it->first >= 0 && it->first < static_cast<std::int64_t>(doc->userMask->size()))
                    (*doc->userMask)[static_cast<std::size_t>(it->first)] = it->second;
        if (doc->displayUser)
            for (auto it = entry.display.rbegin(); it != entry.display.rend(); ++it)
                if (it->first >= 0 && it->first < static_cast<std::int64_t>(doc->displayUser->size()))
                    (*doc->displayUser)[static_cast<std::size_t>(it->first)] = it->second;
        if (entry.heal) {
            s.applyPixelPatch(doc, entry.heal->before, false);
            s.removeTouchUps(doc, entry.heal->after);
        }
    }
    const float cut = looser ? std::max(session.cut / kStep, kFloor) : std::min(session.cut * kStep, kCeiling);
    const std::int64_t W = doc->width, H = doc->height;
    if (!doc->userMask) {
        doc->userMask.emplace(static_cast<std::size_t>(W * H), 0);
        doc->displayUser.emplace(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
    }
    if (!doc->displayUser) doc->displayUser.emplace(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
    auto& mask = *doc->userMask;
    auto& disp = *doc->displayUser;
    const std::int64_t scale = std::max<std::int64_t>(doc->displayScale, 1);
    ImageDoc::MaskBytes full, display;
    const std::size_t n = std::min(session.prob.size(), session.inStroke.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!session.inStroke[i] || !(session.prob[i] > cut)) continue;
        const std::int64_t p = (session.y0 + static_cast<std::int64_t>(i) / session.cw) * W + session.x0 +
                               static_cast<std::int64_t>(i) % session.cw;
        if (p < 0 || p >= W * H) continue;
        if (mask[static_cast<std::size_t>(p)] != 1) {
            full.push_back({p, mask[static_cast<std::size_t>(p)]});
            mask[static_cast<std::size_t>(p)] = 1;
        }
        const std::int64_t d = (p / W / scale) * doc->displayW + (p % W) / scale;
        if (d < static_cast<std::int64_t>(disp.size()) && disp[static_cast<std::size_t>(d)] != 1) {
            display.push_back({d, disp[static_cast<std::size_t>(d)]});
            disp[static_cast<std::size_t>(d)] = 1;
        }
    }
    const bool marked = !full.empty();
    if (marked) {
        const int count = static_cast<int>(full.size());
        pushTrimmed(*doc, ImageDoc::Undo::Stroke{1, std::move(full), std::move(display), std::nullopt});
        s.objectWillChange();
        session.undoDepth = static_cast<int>(doc->undoStack.size());
        s.statusMessage = fmt("Smart tolerance %.2f: %d px. = loosens, - tightens.", cut, count);
    } else {
        session.undoDepth = std::nullopt;
        s.statusMessage = fmt("Smart tolerance %.2f\u2014nothing above it here. = loosens, - tightens.", cut);
    }
    refreshEditState(doc);
    if (marked) doc->editsCommitted = false;
    session.cut = cut;
    s.smartSession = std::move(session);
    s.persistMask(doc);
    s.scheduleOverlayRefresh("SmartHeal", __LINE__);
}

}  // namespace derodedo
