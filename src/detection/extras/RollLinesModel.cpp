// The roll model (a typical departure per band), its application to one
// frame, and thin lines seeded from a detector's probability map. Changed
// samples go back to the 8-bit buffer and its 16-bit twin together.

#include "detection/extras/RollLines.h"
#include "detection/extras/RollLinesDetail.h"

#include <algorithm>
#include <cmath>

namespace derodedo::RollLines {

// Learns how each band typically departs from the picture, then removes bands and thin lines from
// single frames. The model takes a median over many frames, so what shows in only a few of them
// drops out, and smooths it along the line. Applying it and fixing seeded lines follow the same
// path: build a float Frame from the buffers, change it in place step by step, and write it back
// once at the end. Seeds turn a probability map into thin-line candidates in the form the fixing
// step takes.
Model model(int width, int height, const std::vector<Band>& bands, const std::vector<Thin>& thin, int frames,
            const std::function<std::optional<Frame>(int)>& frame) {
    Model out;
    out.width = width;
    out.height = height;
    out.thin = thin;
    // Without bands no frame is requested at all; the model then carries only the size and the
    // thin lines.
    if (bands.empty()) return out;
    out.bands = bands;

    std::vector<std::vector<std::vector<float>>> departures(bands.size());
    for (int i = 0; i < frames; ++i) {
        std::optional<Frame> f = frame(i);
        // A frame that cannot be supplied is left out, so the medians run over fewer samples
        // rather than over zeros.
        if (!f) continue;
        for (std::size_t b = 0; b < bands.size(); ++b) departures[b].push_back(departure(*f, bands[b]));
    }

    std::vector<float> column;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const Band& band = bands[b];
        const int L = band.axis == Axis::rows ? width : height;
        const int nb = band.end - band.start + 1;
        // Band ends are inclusive: rows 100 to 104 at width 2000 give 5 * 2000 * 3 = 30000 values.
        // An inverted band gives 0.
        const std::size_t n = std::size_t(std::max(nb, 0)) * std::size_t(std::max(L, 0)) * 3;
        std::vector<float> shape(n, 0.0f);
        const auto& deps = departures[b];
        if (!deps.empty()) {
            for (std::size_t j = 0; j < n; ++j) {
                column.clear();
                for (const auto& d : deps) column.push_back(d[j]);
                shape[j] = detail::quickMedian(column);
            }
            // Each row across the band is smoothed on its own, so the profile across the line is
            // not blurred.
            const std::size_t rowSize = std::size_t(L) * 3;
            std::vector<float> row(rowSize);
            for (int r = 0; r < nb; ++r) {
                std::copy_n(shape.begin() + std::ptrdiff_t(std::size_t(r) * rowSize), rowSize, row.begin());
                const std::vector<float> smoothed = boxAlong(row, L, 33);
                std::copy_n(smoothed.begin(), rowSize, shape.begin() + std::ptrdiff_t(std::size_t(r) * rowSize));
            }
        }
        // Pushed even when no frame was available (all zeros then), because shapes are matched to
        // bands by index.
        out.shapes.push_back(std::move(shape));
    }
    return out;
}

namespace {

bool buffersFit(std::span<std::uint8_t> rgba, int width, int height) {
    return width > 0 && height > 0 && rgba.size() >= std::size_t(width) * std::size_t(height) * 4;
}

}  // namespace

// The starting value of each sample is read again from the buffers (exactly
// as the frame was built), so no second copy of the frame is kept. A 16-bit
// twin too short for the frame was not read and is not written.
void writeBack(const Frame& frame, std::span<std::uint8_t> rgba, std::span<std::uint16_t> rgba16) {
    const std::size_t n = std::size_t(frame.w) * std::size_t(frame.h);
    if (rgba.size() < 4 * n || frame.v.size() < 3 * n) return;
    const bool deep = !rgba16.empty() && rgba16.size() >= 4 * n;
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t s = 4 * p + c;
            const float old = deep ? float(rgba16[s]) / 257.0f : float(rgba[s]);
            const float now = frame.v[3 * p + c];
            const float delta = now - old;
            // Untouched samples are skipped, so they keep their exact 16-bit value.
            if (delta == 0) continue;
            rgba[s] = std::uint8_t(std::clamp(std::round(now), 0.0f, 255.0f));
            // The change is added to the 16-bit value instead of replacing it. With 25700 stored,
            // old is 100; if now is 97.5, delta is -2.5 and the result is 25057.5, rounded to
            // 25058, while the 8-bit sample becomes 98.
            if (deep)
                rgba16[s] = std::uint16_t(std::clamp(std::round(delta * 257.0f + float(rgba16[s])), 0.0f, 65535.0f));
        }
}

Applied apply(const Model& model, std::span<std::uint8_t> rgba, std::span<std::uint16_t> rgba16, int width,
              int height) {
    Applied out;
    // Band and line positions are pixel indices at the model's size, so a frame of another size is
    // left untouched.
    if (model.isEmpty() || width != model.width || height != model.height || !buffersFit(rgba, width, height))
        return out;
    Frame frame(rgba, rgba16, width, height);
    // Thin lines go first, so the bands are then subtracted from a frame that no longer holds
    // them.
    for (const Thin& line : model.thin)
        if (fixThin(frame, line, search, 1.05f)) ++out.thinFixed;
    const std::size_t pairs = std::min(model.bands.size(), model.shapes.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        // The grain step needs the band as placed on this frame, which is what the subtraction
        // returns.
        const Band placed = subtractBand(frame, model.bands[i], model.shapes[i]);
        if (regrain(frame, placed)) ++out.grainAdded;
    }
    out.bandsFixed = int(pairs);
    writeBack(frame, rgba, rgba16);
    return out;
}

std::vector<Thin> seeds(std::span<const float> prob, int width, int height, float threshold, int minSegments) {
    std::vector<Thin> out;
    // Candidates keep 40 positions clear on either side, so 81 is the smallest extent with one
    // left (position 40).
    if (width < 81 || height < 81 || prob.size() != std::size_t(width) * std::size_t(height)) return out;

    for (Axis axis : {Axis::cols, Axis::rows}) {
        const int P = axis == Axis::cols ? width : height;
        const int A = axis == Axis::cols ? height : width;
        const int seg = A / 24;
        // One flag per segment and position.
        std::vector<std::uint8_t> marked(std::size_t(24) * std::size_t(P), 0);
        for (int y = 0; y < height; ++y) {
            const float* row = prob.data() + std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x) {
                if (!(row[x] > threshold)) continue;
                const int a = axis == Axis::cols ? y : x;
                const int p = axis == Axis::cols ? x : y;
                // The last segment takes the remainder: with A = 1000, seg is 41 and positions 984
                // to 999 would give 24, held to 23.
                const int s = seg == 0 ? 0 : std::min(a / seg, 23);
                marked[std::size_t(s) * std::size_t(P) + std::size_t(p)] = 1;
            }
        }
        std::vector<int> count(std::size_t(P), 0);
        for (int p = 40; p <= P - 41; ++p) {
            int n = 0;
            for (int s = 0; s < 24; ++s) {
                const std::uint8_t* m = &marked[std::size_t(s) * std::size_t(P)];
                // A mark up to 2 positions away counts, so a slightly slanted or wavering line
                // still collects its segments; the break counts each segment once.
                for (int q = p - 2; q <= std::min(p + 2, P - 1); ++q)
                    if (m[q]) {
                        ++n;
                        break;
                    }
            }
            count[std::size_t(p)] = n;
        }
        // Rows need at least 10 segments whatever the caller asks: a minimum of 6 stays 6 for
        // columns but becomes 10 for rows.
        const int least = axis == Axis::rows ? (minSegments <= 10 ? 10 : minSegments) : minSegments;

        std::vector<Thin> lines;
        int p = 40;
        while (p < P - 40) {
            if (count[std::size_t(p)] < least) {
                ++p;
                continue;
            }
            const int first = p;
            int last = p;
            while (last + 1 <= P - 41 && count[std::size_t(last) + 1] >= least) ++last;
            // A run of more than 25 adjacent positions is too broad for a thin line and is dropped
            // whole.
            if (last - first <= 24) {
                for (int j = first; j <= last; ++j) {
                    const int cj = count[std::size_t(j)];
                    // Only local peaks within the run pass, and equal neighbours all do: counts
                    // 12, 15, 15, 13 let both 15s through.
                    if (cj < count[std::size_t(std::max(j - 1, first))] || cj < count[std::size_t(std::min(j + 1, last))])
                        continue;
                    // Peaks within 3 positions merge into the stronger one; on a tie the earlier
                    // stays. The last line may come from a previous run.
                    if (!lines.empty() && j - lines.back().at <= 3) {
                        if (float(cj) > lines.back().strength) lines.back() = Thin{axis, j, float(cj)};
                    } else {
                        lines.push_back(Thin{axis, j, float(cj)});
                    }
                }
            }
            p = last + 1;
        }
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

std::vector<FixedLine> fix(const std::vector<Thin>& seedLines, std::span<std::uint8_t> rgba,
                           std::span<std::uint16_t> rgba16, int width, int height, int radius) {
    std::vector<FixedLine> out;
    if (seedLines.empty() || !buffersFit(rgba, width, height)) return out;
    Frame frame(rgba, rgba16, width, height);
    for (const Thin& seed : seedLines) {
        std::optional<FixedLine> first = fixThin(frame, seed, radius, 1.05f);
        if (!first) continue;
        out.push_back(std::move(*first));
        // The second pass measures the frame as the first left it and asks for a stronger peak
        // (2.0), so only a clear remainder is subtracted again. One seed can therefore yield two
        // entries.
        if (std::optional<FixedLine> second = fixThin(frame, seed, radius, 2.0f)) out.push_back(std::move(*second));
    }
    writeBack(frame, rgba, rgba16);
    return out;
}

}  // namespace derodedo::RollLines
