// Decoding a raw DNG into its display view: the plane, its polarity and
// window, the host editor's crop and learned look, the map of a host render,
// and the view record that keeps the display mapping fixed while work on it
// exists.

#include "rawdng/DNGRepair.h"

#include "platform/DebugLog.h"
#include "rawdng/DNGRepairDetail.h"
#include "rawdng/RawFiles.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace derodedo::DNGRepair {

using detail::format;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The file name comes first in every line, so texts passed here begin with a space.
void note(const std::string& name, const std::string& text) { dlog("dng: " + name + text); }

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

RawNegative::Region regionOf(const IntBox& b) { return {b.x0, b.y0, b.x1, b.y1}; }

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

// The look is laid over the rendered positive in place, in both of its buffers. Without a look the
// caller gets the plain rendering, which the log lines call the neutral view.
RawNegative::Positive Decoded::positive() const {
    RawNegative::Positive p = neg.softPositive();
    if (look) look->apply(p.rgba, p.rgba16);
    return p;
}

// Joins the preview's time and its settings digest into one text, which decode stores in the view
// record and compares at a later opening. Digest bytes 0x0a and 0xff after a time T give "T|0aff";
// a missing half leaves its side of the bar empty, and only when both are missing is there no
// stamp.
std::optional<std::string> previewStamp(const DNGFile& file) {
    std::string time;
    if (const auto t = file.string(50971)) {
        std::size_t a = 0, b = t->size();
        // Control characters count as blank, so a NUL or line end around the time does not alter
        // the stamp.
        auto blank = [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); };
        while (a < b && blank(static_cast<unsigned char>((*t)[a]))) ++a;
        while (b > a && blank(static_cast<unsigned char>((*t)[b - 1]))) --b;
        time = t->substr(a, b - a);
    }
    std::string digest;
    if (const auto e = file.ifd0()[50969]) {
        for (const std::uint8_t byte : file.bytes(*e)) digest += format("%02x", byte);
    }
    if (time.empty() && digest.empty()) return std::nullopt;
    return time + "|" + digest;
}

// Judges whether a linear DNG shows a negative or a positive. The page name decides first, and the
// measured colors and densities only after it. None means undecided: decode then treats the
// capture as a negative, but may still try it as a positive against a host's preview.
std::optional<Polarity> scannerPolarity(const DNGFile& file, const DNGFile::Layout& layout,
                                        std::span<const std::uint16_t> samples, const Calibration* cal,
                                        const std::string& name) {
    const auto photometric = file.raw()[262];
    const auto pv = photometric ? file.ints(*photometric) : std::vector<std::int64_t>{};
    // The statistics below read three neighboring samples as one pixel's red, green and blue, so a
    // raw of another photometric kind or with fewer samples leaves here.
    if (pv.empty() || pv[0] != 34892 || layout.samples < 3) return std::nullopt;
    const std::string software = lowered(file.string(305).value_or(""));
    const std::string page = lowered(file.string(285).value_or(""));
    // Looked for before the words of the loop, so a page named "negative print" counts as a
    // negative.
    if (contains(page, "negative")) {
        note(name, " is a scanner's negative (PageName '" + page + "')");
        return Polarity::negative;
    }
    for (const char* word : {"slide", "positive", "reflective", "print"}) {
        if (contains(page, word)) {
            note(name, " is a scanner's positive (PageName '" + page + "'): shown as it is, not inverted");
            return Polarity::positive;
        }
    }
    // An absent tag passes, since unsigned integers are TIFF's default; a tag that is there must
    // say so with a 1.
    if (const auto sf = file.raw()[339]) {
        const auto v = file.ints(*sf);
        if (v.empty() || v[0] != 1) return std::nullopt;
    }
    const std::int64_t W = layout.width, H = layout.height, S = layout.samples;
    // The sample count is held against the layout here, which lets the loop below index any pixel
    // without a test of its own.
    if ((layout.bits != 8 && layout.bits != 16) || W <= 32 || H <= 32 ||
        static_cast<std::int64_t>(samples.size()) < W * H * S)
        return std::nullopt;

    double black[3] = {0, 0, 0}, white[3] = {65535, 65535, 65535};
    const std::vector<std::uint16_t>* table = nullptr;
    if (cal) {
        // A channel without its own level takes the first of the list, and an empty list means 0
        // or 65535: a black list of just 256 gives 256 for all three channels.
        for (std::size_t c = 0; c < 3; ++c) {
            black[c] = cal->black.size() > c ? cal->black[c] : (cal->black.empty() ? 0 : cal->black[0]);
            white[c] = cal->white.size() > c ? cal->white[c] : (cal->white.empty() ? 65535 : cal->white[0]);
        }
        // Borrowed from the calibration, not copied. An empty table counts as none, which keeps
        // table->size() - 1 from wrapping around below.
        if (cal->linearization && !cal->linearization->empty()) table = &*cal->linearization;
    }
    const std::int64_t shorter = std::min(W, H);
    // From 200 pixels up, the shorter side yields 200 to 399 sample positions: a frame of 6000 by
    // 4000 steps by 20 and gives 300 by 200 points.
    const std::int64_t step = shorter < 200 ? 1 : shorter / 200;
    // The border is 3 percent of each side, but at least 2 pixels: W = 4000 gives 120, while W =
    // 50 gives 3 * 50 = 150, under 200, and so 2.
    const std::int64_t mx = 3 * W < 200 ? 2 : 3 * W / 100;
    const std::int64_t my = 3 * H < 200 ? 2 : 3 * H / 100;
    std::vector<double> all, edge, mid[3];
    for (std::int64_t y = 0; y < H; y += step)
        for (std::int64_t x = 0; x < W; x += step) {
            double v[3];
            for (std::size_t c = 0; c < 3; ++c) {
                std::uint16_t s = samples[static_cast<std::size_t>((y * W + x) * S) + c];
                // A sample beyond the table's end takes the last entry, so a short table is not
                // read out of bounds.
                if (table) s = (*table)[std::min<std::size_t>(s, table->size() - 1)];
                const double span = white[c] - black[c];
                // Scales black to 0 and white to 1: black 1000, white 5000 and a sample of 2000
                // give 0.25. A span of 1 or less is not divided by, which rules out a zero divisor
                // and a flipped sign.
                double n = span > 1 ? (s - black[c]) / span : s - black[c];
                // The negated test turns a NaN into 0 as well; one left in the lists would break
                // the ordering that nth_element and sort rely on.
                if (!(n > 0)) n = 0;
                v[c] = n;
            }
            const double mean = (v[0] + v[1] + v[2]) / 3;
            all.push_back(mean);
            if (x >= mx && x < W - mx && y >= my && y < H - my) {
                for (std::size_t c = 0; c < 3; ++c) mid[c].push_back(v[c]);
            } else {
                edge.push_back(mean);
            }
        }
    // Reorders the list it is given and takes the upper of two middle values: 1, 2, 3, 4 gives 3.
    // An empty list has no element to point at and gives 0.
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double edgeLevel = median(edge);
    const double R = median(mid[0]), G = median(mid[1]), B = median(mid[2]);
    const double middle = (R + G + B) / 3;
    // With almost no blue the ratio would mean nothing; as 0 it cannot trip the first test below.
    const double rb = B > 0.001 ? R / B : 0;
    double range = 0;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        const std::size_t n = all.size();
        // The range is the base 10 logarithm of the 99th over the first percentile: 0.8 over 0.002
        // is 400, or about 2.6. The floor of 0.0005 keeps a black first percentile from becoming a
        // zero divisor.
        const double p1 = all[n / 100], p99 = all[99 * n / 100];
        range = p99 > 0 ? std::log10(p99 / std::max(p1, 0.0005)) : 0;
    }
    std::optional<Polarity> verdict;
    // The first test that holds decides, so their order matters. With a low ratio and range, an
    // edge of 0.04 and a middle of 0.2 make a positive, since 3 * 0.04 = 0.12 is below 0.2. When
    // none holds the verdict stays empty.
    if (rb > 1.8)
        verdict = Polarity::negative;
    else if (range >= 2.4)
        verdict = Polarity::positive;
    else if (edgeLevel > 0.75)
        verdict = Polarity::negative;
    else if (edgeLevel < 0.06 && middle > 0.02 && 3 * edgeLevel < middle)
        verdict = Polarity::positive;
    const char* said = !verdict ? "unclear, left a negative"
                                : (*verdict == Polarity::negative ? "a negative" : "a positive, shown as it is");
    dlog(format("dng: %s linear DNG (%s, PageName '%s'), edge %.3f, middle %.3f, R/B %.2f, density range %.2f: %s",
                name.c_str(), software.empty() ? "no software tag" : software.c_str(), page.c_str(), edgeLevel, middle,
                rb, range, said));
    return verdict;
}

// Learns the display look from a picture already rendered from this raw: first through a map
// fitted between the host's render and the sensor, then by laying the preview on the crop box. If
// a host's picture fails both ways, the function calls itself once without it and works from the
// file's own preview and crop. A caller that only tries a look passes null for mapOut.
std::optional<RawLook> learnLook(const DNGFile& file, const RawNegative& neg, const Calibration& cal,
                                 const std::optional<Crop>& crop, const std::optional<Bytes>& xmp, int o,
                                 const std::string& name, const std::optional<Bytes>& hostPreview, MapBox* mapOut) {
    const std::string text = xmp ? std::string(xmp->begin(), xmp->end()) : std::string();
    // The file's own preview counts only when the XMP says that settings exist, written as an
    // attribute or as an element. A host's render needs no such sign.
    if (!hostPreview && !contains(text, "crs:HasSettings=\"True\"") && !contains(text, "<crs:HasSettings>True<")) {
        note(name, " has no Camera Raw settings; neutral view");
        return std::nullopt;
    }
    std::optional<RawLook::Decoded> preview;
    if (const auto decodeJPEG = RawLook::decodeJPEG.get()) {
        std::optional<Bytes> bytes = hostPreview ? hostPreview : file.previewJPEG();
        if (bytes) preview = decodeJPEG(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
    }
    if (!preview) {
        note(name, " carries no preview to learn Camera Raw's look from");
        return std::nullopt;
    }
    const int w = preview->width, h = preview->height;
    const Crop boxCrop = crop.value_or(Crop{});
    IntBox box;
    bool turned = false;
    // A straightened crop gets a box of its unturned size around its turned center; the box fit
    // further down receives the angle separately.
    if (!crop || crop->angle == 0) {
        box = boxCrop.box(cal, false);
    } else {
        box = crop->turnedBox(cal);
        turned = true;
    }
    const double bw = static_cast<double>(box.x1 - box.x0);
    const double bh = static_cast<double>(std::max<std::int64_t>(box.y1 - box.y0, 1));
    const Clock::time_point clock = Clock::now();
    const RawLook::Preview pv{preview->rgb, w, h};

    // The host's own render, lined up with the sensor through a map.
    std::optional<RawLook::Decoded> render;
    if (const auto decodeFullRender = RawLook::decodeFullRender.get(); hostPreview && decodeFullRender)
        render = decodeFullRender(std::span<const std::uint8_t>(hostPreview->data(), hostPreview->size()));
    if (render && render->width >= 256 && render->height >= 256) {
        const int W = render->width, H = render->height;
        const RenderMap::Lum renderLum = RenderMap::Lum::fromRGB(render->rgb, W, H);
        const RenderMap::Lum sensorLum = RenderMap::Lum::fromNegative(neg);
        // Orientations 5 to 8 swap width and height, so the box's shape is inverted before it is
        // compared with the render's.
        const bool quarter = o >= 5 && o <= 8;
        double a = bw / bh;
        if (quarter) a = 1 / a;
        const double r = static_cast<double>(W) / H;
        std::vector<int> candidates{o};
        // The render's shape is nearer to the box turned by a quarter, so the host may have
        // rotated the picture. For an upright file with a box of 1.5 and a render of 0.67,
        // orientations 6 and 8 are tried after the file's own.
        if (std::fabs(r - 1 / a) < std::fabs(r - a)) {
            if (!quarter) candidates.insert(candidates.end(), {6, 8});
            else candidates.insert(candidates.end(), {1, 3});
        }
        bool lined = false;
        for (const int c : candidates) {
            const RenderMap::Affine start = boxCrop.renderStart(cal, c, W, H);
            // A candidate without a map is passed over. The first one that lines up is also the
            // last one tried: its look is returned, or the loop ends and the box takes over.
            const auto map = RenderMap::fit(renderLum, sensorLum, start);
            if (!map) continue;
            lined = true;
            // Handed out before the look is fitted, so the caller keeps the map and the changed
            // orientation even when the look then fails.
            if (mapOut) {
                mapOut->map = map;
                if (c != o) mapOut->orientation = c;
            }
            if (c != o)
                note(name, " the host's render is turned from the file (Orientation " + std::to_string(o) +
                               "); shown as the host has it (" + std::to_string(c) + ")");
            RawLook::Box fitBox{box.x0, box.y0, box.x1, box.y1};
            // The fit covers the part of the sensor that the render shows, clipped to the
            // negative; if the map gives no bounds, the crop box serves.
            if (const auto b = map->renderBounds()) {
                fitBox = {static_cast<std::int64_t>(std::max(b->x0, 0.0)), static_cast<std::int64_t>(std::max(b->y0, 0.0)),
                          static_cast<std::int64_t>(std::min(b->x1, static_cast<double>(neg.width))),
                          static_cast<std::int64_t>(std::min(b->y1, static_cast<double>(neg.height)))};
            }
            const RenderMap m = *map;
            // Turns fractions of the render into sensor positions: u = 0.5 with W = 3000 asks the
            // map about x = 1500. The map is captured by value, so the function does not depend on
            // the loop's own copy.
            const RawLook::Place place = [m, W, H](double u, double v) {
                const RenderPoint p = m.toSensor({u * W, v * H});
                return std::pair<double, double>{p.x, p.y};
            };
            // The angle is 0 because the map already leads from the render to the sensor, turn
            // included.
            if (const auto fit = RawLook::fit(neg, fitBox, c, pv, 0, place)) {
                dlog(format("dng: %s takes Camera Raw's look from the host's render through its map (%s, %.1f s)",
                            name.c_str(), map->summary().c_str(), since(clock)));
                return fit->look;
            }
            note(name, " the host's render lined up (" + map->summary() + ") but its look did not fit; trying the box");
            break;
        }
        if (!lined) note(name, " the host's render could not be lined up with the sensor; trying the box");
    }

    // The box.
    std::vector<int> candidates;
    // The preview of a quarter-turned file may be stored unrotated, and its shape decides which
    // reading goes first. A box of 1.5 with a preview of 1000 by 1500 has p = 0.67, nearer to 1 /
    // a, so the file's orientation is tried before 1.
    if (o >= 5 && o <= 8) {
        const double p = static_cast<double>(w) / std::max(h, 1);
        const double a = bw / bh;
        candidates = std::fabs(p - a) < std::fabs(p - 1 / a) ? std::vector<int>{1, o} : std::vector<int>{o, 1};
    } else {
        candidates = {o};
    }
    if (const char* knob = std::getenv("DERODEDO_LOOK_ORIENT")) {
        char* end = nullptr;
        const long v = std::strtol(knob, &end, 10);
        // The whole text must be a number: "6" forces that one orientation for the box, while "6x"
        // or an empty value changes nothing. The range check comes before the cast to int.
        if (end != knob && *end == 0 && v > -1000000 && v < 1000000) candidates = {static_cast<int>(v)};
    }
    const double angle = crop ? crop->angle : 0;
    const std::string source = hostPreview ? "the host's render" : "its preview";
    for (const int c : candidates) {
        const auto fit = RawLook::fit(neg, {box.x0, box.y0, box.x1, box.y1}, c, pv, angle);
        if (!fit) continue;
        const std::string U = c != o ? ", preview read unrotated" : "";
        const std::string S = turned ? format(", straightened %.2f deg", -angle) : "";
        dlog("dng: " + name + " " +
             format("takes Camera Raw's look from %s (%dx%d, %.1f s%s%s)", source.c_str(), w, h, since(clock), U.c_str(),
                    S.c_str()));
        return fit->look;
    }
    note(name, " Camera Raw's look could not be learned from " + source + " (" + std::to_string(w) + "x" +
                   std::to_string(h) + "); neutral view");
    // This also ends the recursion: the second round has no host's picture and stops here.
    if (!hostPreview) return std::nullopt;
    if (contains(text, "PerspectiveUpright=\"") && !contains(text, "PerspectiveUpright=\"0\""))
        note(name, " uses Upright in Lightroom: the render is warped past what the fit follows");
    // Read anew from the XMP, because the crop passed in may be the host's and need not match the
    // file's own preview. The null for mapOut leaves a map found above as it is.
    std::optional<Crop> fileCrop;
    if (xmp) fileCrop = Crop::fromXMP(*xmp);
    return learnLook(file, neg, cal, fileCrop, xmp, o, name, std::nullopt, nullptr);
}

Decoded decode(const fs::path& url, const std::optional<fs::path>& viewFile, bool priorWork, bool saveView,
               const std::optional<Bytes>& hostPreview, const std::optional<Crop>& hostCrop,
               const std::optional<Polarity>& userPolarity) {
    return decode(DNGFile::open(url), url, viewFile, priorWork, saveView, hostPreview, hostCrop, userPolarity);
}

// Settles the polarity, builds the negative, then restores the stored view or makes a new one.
// With priorWork a usable record is kept even if the preview changed or a host offers its render,
// since the work was done on that display mapping. Without a viewFile no view is read or made.
Decoded decode(DNGFile file, const fs::path& url, const std::optional<fs::path>& viewFile, bool priorWork,
               bool saveView, const std::optional<Bytes>& hostPreview, const std::optional<Crop>& hostCrop,
               const std::optional<Polarity>& userPolarity) {
    const std::string name = detail::nameOf(url);
    DNGFile::Samples s = file.samples();
    const Calibration cal = file.calibration(s.layout);

    std::optional<Polarity> polarity = userPolarity;
    // The user's choice outranks the measurement, which is then not run at all.
    if (!polarity) polarity = scannerPolarity(file, s.layout, s.values, &cal, name);

    RawNegative neg(s.values, s.layout, cal);

    int fileOrientation = 1;
    if (const auto e = file.ifd0()[274]) {
        const auto v = file.ints(*e);
        if (!v.empty()) fileOrientation = v[0] >= 1 && v[0] <= 8 ? static_cast<int>(v[0]) : 1;
    }
    std::optional<Bytes> xmp;
    if (const auto e = file.ifd0()[700]) xmp = file.bytes(*e);
    const std::optional<Crop> xmpCrop = xmp ? Crop::fromXMP(*xmp) : std::nullopt;
    // The host's crop goes before the file's own, and window, balance and look all follow the one
    // chosen here.
    const std::optional<Crop> crop = hostCrop ? hostCrop : xmpCrop;

    MapBox box;
    const std::optional<std::string> stamp = previewStamp(file);
    std::optional<RawLook> look;
    bool made = false;
    bool previewChanged = false;

    // Works on neg, look and box of the enclosing function, and sets made so that the flags of the
    // result tell a new view from a restored one.
    auto makeView = [&] {
        made = true;
        std::string source;
        // Here neither window nor look is fitted: the negative stays as it was constructed, so
        // earlier work keeps the picture it was done on.
        if (priorWork) {
            source = "the middle half (worked on before views)";
        } else {
            std::optional<RawNegative::Region> region;
            if (crop) {
                region = regionOf(crop->box(cal, false));
                neg.setWindow(region);
            }
            // The flag is set before the window is set again, and balance follows both; the trial
            // below keeps the same order.
            if (polarity == Polarity::positive) {
                neg.positiveCapture = true;
                neg.setWindow(region);
            }
            neg.balance(region);
            look = learnLook(file, neg, cal, crop, xmp, fileOrientation, name, hostPreview, &box);
            // With the polarity still open, a host's picture that fits no negative may belong to a
            // positive. The trial runs on a copy and without a MapBox, so a failure leaves neg,
            // and the map of the first try, untouched.
            if (!look && hostPreview && !polarity) {
                RawNegative tried = neg;
                tried.positiveCapture = true;
                tried.setWindow(region);
                tried.balance(region);
                if (auto positiveLook = learnLook(file, tried, cal, crop, xmp, fileOrientation, name, hostPreview, nullptr)) {
                    neg = std::move(tried);
                    look = std::move(positiveLook);
                    note(name, " is a positive capture (a slide or a print): shown as it is, not inverted");
                }
            }
            source = crop ? "inside Camera Raw's crop" : "the middle half (no crop)";
        }
        if (saveView && viewFile) {
            View v;
            v.window = neg.window();
            v.look = look;
            if (neg.positiveCapture) v.positive = true;
            v.version = View::current;
            v.stamp = stamp;
            v.write(*viewFile);
        }
        note(name, " view made from " + source + (saveView ? "" : ", not kept"));
    };

    if (viewFile) {
        // A missing record and one that does not parse look alike here; both lead to a new view.
        const std::optional<View> record = View::read(*viewFile);
        if (!record) {
            makeView();
        } else {
            const bool hostFirst = hostPreview && !priorWork;
            // Only two stamps can differ: when either side has none, the preview counts as
            // unchanged.
            const bool bothStamps = record->stamp && stamp;
            const bool different = bothStamps && *record->stamp != *stamp;
            const char* changedLine =
                " the file's preview changed since its view was made (Update DNG Preview in the raw editor): view made "
                "again, with the file's crop";
            bool goOn = true;
            // Without prior work, a changed preview or any host's render replaces the record. With
            // it, goOn stays true and the record is examined below.
            if (different && (hostFirst || !priorWork)) {
                note(name, changedLine);
                previewChanged = true;
                goOn = false;
                makeView();
            } else if (hostFirst) {
                goOn = false;
                makeView();
            } else if (different) {
                note(name, " keeps its view under hand work, although the file's preview changed since it was made");
            }
            if (goOn) {
                // The window's length is checked even under prior work, version and polarity only
                // without it. A record that does not mention positive reads as a negative, so it
                // fails once the polarity above says positive.
                bool pass = record->window.size() == 9 || record->window.size() == 6;
                if (pass && !priorWork) {
                    pass = record->version && *record->version >= View::current;
                    if (pass && polarity) pass = record->positive.value_or(false) == (*polarity == Polarity::positive);
                }
                if (!pass) {
                    if (different) {
                        note(name, changedLine);
                        previewChanged = true;
                    }
                    makeView();
                } else {
                    // Taken over as stored instead of measured again, so the picture looks the
                    // same at each opening.
                    neg.assignWindow(record->window);
                    neg.positiveCapture = record->positive.value_or(false);
                    look = record->look;
                    if (hostPreview) note(name, " keeps its view under hand work; the host's render is not used");
                    // A usable record without a stamp gets the present one, so that a later change
                    // of the preview can be noticed.
                    if (!record->stamp && stamp && saveView) {
                        View again = *record;
                        again.stamp = stamp;
                        again.write(*viewFile);
                    }
                }
            }
        }
    }

    // The samples, the file, the negative and the look are moved, so from here on only d may be
    // used for them. Orientation, view flags and map are filled in by the lines that follow.
    Decoded d{std::move(file), s.layout, std::move(s.values), std::move(s.frames), std::move(neg), 1, crop,
              false, false, std::move(look), std::nullopt, previewChanged};
    // A host's render that lined up in another orientation overrides the file's own.
    d.orientation = box.orientation.value_or(fileOrientation);
    d.firstView = made && saveView;
    d.freshView = made;
    d.renderMap = box.map;
    if (d.renderMap) RenderMap::remember(*d.renderMap, url);
    return d;
}

}  // namespace derodedo::DNGRepair
