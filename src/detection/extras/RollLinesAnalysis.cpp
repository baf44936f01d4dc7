// Roll-wide search for recurring lines and bands: the value types, the
// per-frame profiles and the comparison of the profiles across a roll.

#include "detection/extras/RollLines.h"

#include "platform/Dispatch.h"
#include "platform/LargeMemory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace derodedo::RollLines {

// ---------------------------------------------------------------- values

namespace {

// Checks the number before the cast, because static_cast would accept a 2 and produce an Axis that
// equals neither enumerator. summary() would then print it as columns, since it only compares with
// Axis::rows. A missing key or a non-number throws from the json library, so bad input surfaces as
// a json exception either way.
Axis axisFrom(const nlohmann::json& j) {
    int raw = j.at("axis").get<int>();
    if (raw != 0 && raw != 1)
        throw nlohmann::json::type_error::create(302, "axis must be 0 or 1", &j);
    return static_cast<Axis>(raw);
}

// The buffer holds the longest finite float: 39 digits, a sign, the point, two decimals and the
// terminator make 44 bytes.
std::string fixed2(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", double(v));
    return buf;
}

}  // namespace

void to_json(nlohmann::json& j, const Band& band) {
    j = nlohmann::json{{"axis", static_cast<int>(band.axis)},
                       {"start", band.start},
                       {"end", band.end},
                       {"strength", band.strength}};
}

// Reads into a local and assigns last, so a missing key or a wrong type throws with the caller's
// band unchanged.
void from_json(const nlohmann::json& j, Band& band) {
    Band b;
    b.axis = axisFrom(j);
    b.start = j.at("start").get<int>();
    b.end = j.at("end").get<int>();
    b.strength = j.at("strength").get<float>();
    band = b;
}

void to_json(nlohmann::json& j, const Thin& thin) {
    j = nlohmann::json{{"axis", static_cast<int>(thin.axis)}, {"at", thin.at}, {"strength", thin.strength}};
}

// Same order as for Band: the target changes only after every key has been read.
void from_json(const nlohmann::json& j, Thin& thin) {
    Thin t;
    t.axis = axisFrom(j);
    t.at = j.at("at").get<int>();
    t.strength = j.at("strength").get<float>();
    thin = t;
}

// Bands come first, then thin lines, as in "rows 120-134 (3.20), column ~801 (1.75)".
std::string Model::summary() const {
    if (isEmpty()) return "no lines";
    std::string out;
    // Adds the comma only once there is text before it, so one helper joins the entries across
    // both loops.
    auto sep = [&] {
        if (!out.empty()) out += ", ";
    };
    for (const Band& b : bands) {
        sep();
        out += b.axis == Axis::rows ? "rows" : "columns";
        out += " " + std::to_string(b.start) + "-" + std::to_string(b.end) + " (" + fixed2(b.strength) + ")";
    }
    for (const Thin& t : thin) {
        sep();
        out += t.axis == Axis::rows ? "row" : "column";
        out += " ~" + std::to_string(t.at) + " (" + fixed2(t.strength) + ")";
    }
    return out;
}

std::string Applied::line() const {
    return "rolllines: " + std::to_string(thinFixed) + " thin line(s) and " + std::to_string(bandsFixed) +
           " band(s) corrected, grain restored in " + std::to_string(grainAdded);
}

// Three interleaved floats per pixel, all zero. A negative width or height counts as 0 and gives
// an empty frame.
Frame::Frame(int width, int height) : w(width), h(height) {
    const std::size_t n = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 3;
    // A frame of a full scan is hundreds of megabytes, all written below:
    // its pages are mapped in up front (large pages where offered).
    v.reserve(n);
    // Must stand between reserve and resize: the storage has to exist before its pages can be
    // mapped, and resize is the first to write to it. As the capacity is already there, resize
    // does not move the data to other pages.
    memory::prefault(v.data(), n * sizeof(float));
    v.resize(n, 0.0f);
}

Frame::Frame(std::span<const std::uint8_t> rgba, std::span<const std::uint16_t> rgba16, int width, int height)
    : Frame(width, height) {
    const std::size_t n = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    // The 16-bit samples win only if they cover the whole frame. Dividing by 257 puts them on the
    // 8-bit scale while keeping the fractions: 65535 becomes 255 and 32896 becomes 128. Later
    // thresholds therefore mean the same for both sources.
    if (!rgba16.empty() && rgba16.size() >= 4 * n) {
        for (std::size_t p = 0; p < n; ++p)
            for (int c = 0; c < 3; ++c) v[3 * p + c] = float(rgba16[4 * p + c]) / 257.0f;
    } else {
        // A short 8-bit buffer fills the pixels it has and leaves the rest at the zeros set by the
        // delegated constructor. The fourth sample of each pixel is dropped.
        const std::size_t have = std::min(n, rgba.size() / 4);
        for (std::size_t p = 0; p < have; ++p)
            for (int c = 0; c < 3; ++c) v[3 * p + c] = float(rgba[4 * p + c]);
    }
}

// -------------------------------------------------------------- profiles

namespace {

// The lower median of a 256-level histogram of n samples.
float med(const std::uint32_t* hist, std::uint32_t n) {
    if (n == 0) return 0;
    // Rounds up, so the median is a level that occurs in the data: n = 4 stops at the 2nd smallest
    // sample, n = 5 at the 3rd.
    const std::uint32_t half = (n + 1) / 2;
    std::uint32_t run = 0;
    for (int level = 0; level < 256; ++level) {
        run += hist[level];
        if (run >= half) return float(level);
    }
    return 255;
}

// Three histograms one after another (red, green, blue).
std::array<float, 3> medians(const std::uint32_t* histograms, std::uint32_t count) {
    return {med(histograms, count), med(histograms + 256, count), med(histograms + 512, count)};
}

}  // namespace

// Reduces a frame to one median per channel for each row and each column. With a median, picture
// detail that covers less than half of a line hardly moves its value, while a fault running the
// full length does. Bad sizes or a short buffer give zeros, still in arrays of the full length.
Profile profile(std::span<const std::uint8_t> rgba, int width, int height) {
    Profile out;
    out.width = width;
    out.height = height;
    out.rows.assign(std::size_t(std::max(height, 0)) * 3, 0.0f);
    out.cols.assign(std::size_t(std::max(width, 0)) * 3, 0.0f);
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) return out;
    const std::uint8_t* px = rgba.data();
    const std::size_t stride = std::size_t(width) * 4;

    // Rows, a few per task so the pool is not flooded with tiny jobs.
    constexpr int rowsPerTask = 16;
    // Rounds up so that a remainder gets its own task: height 100 gives 7 tasks, the last with
    // rows 96 to 99.
    const std::size_t rowTasks = std::size_t((height + rowsPerTask - 1) / rowsPerTask);
    // Tasks need no lock because each writes only the entries of its own rows. They capture locals
    // by reference, so this relies on the call returning after all tasks have finished.
    dispatch::concurrentPerform(rowTasks, [&](std::size_t task) {
        std::array<std::uint32_t, 768> hist;
        const int y0 = int(task) * rowsPerTask, y1 = std::min(height, y0 + rowsPerTask);
        for (int y = y0; y < y1; ++y) {
            hist.fill(0);
            const std::uint8_t* row = px + std::size_t(y) * stride;
            std::uint32_t n = 0;
            // Every second pixel is enough for a median. n counts the samples really taken, 3 for
            // a width of 5, and the median needs that count rather than width / 2.
            for (int x = 0; x < width; x += 2, ++n) {
                const std::uint8_t* p = row + std::size_t(x) * 4;
                ++hist[p[0]];
                ++hist[256 + p[1]];
                ++hist[512 + p[2]];
            }
            auto m = medians(hist.data(), n);
            for (int c = 0; c < 3; ++c) out.rows[std::size_t(y) * 3 + c] = m[c];
        }
    });

    // Columns in blocks, walking down the rows so memory is read in order.
    constexpr int colsPerTask = 64;
    const std::size_t colTasks = std::size_t((width + colsPerTask - 1) / colsPerTask);
    dispatch::concurrentPerform(colTasks, [&](std::size_t task) {
        const int x0 = int(task) * colsPerTask, x1 = std::min(width, x0 + colsPerTask);
        const int span = x1 - x0;
        // One set of three histograms per column, up to 64 * 768 counters or about 196 KB, hence
        // on the heap and not on a worker's stack.
        auto hist = std::make_unique<std::uint32_t[]>(std::size_t(span) * 768);
        std::fill_n(hist.get(), std::size_t(span) * 768, 0u);
        std::uint32_t n = 0;
        for (int y = 0; y < height; y += 2, ++n) {
            const std::uint8_t* p = px + std::size_t(y) * stride + std::size_t(x0) * 4;
            std::uint32_t* hx = hist.get();
            for (int i = 0; i < span; ++i, p += 4, hx += 768) {
                ++hx[p[0]];
                ++hx[256 + p[1]];
                ++hx[512 + p[2]];
            }
        }
        for (int i = 0; i < span; ++i) {
            auto m = medians(hist.get() + std::size_t(i) * 768, n);
            for (int c = 0; c < 3; ++c) out.cols[std::size_t(x0 + i) * 3 + c] = m[c];
        }
    });
    return out;
}

// ------------------------------------------------------------ statistics

float median(std::vector<float>& values) {
    if (values.empty()) return 0;
    // Sorts the caller's vector in place, so pass scratch data whose order no longer matters.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    // Unlike med() above, an even count averages the middle two: 1, 2, 4, 9 gives 3.
    return (values[n / 2 - 1] + values[n / 2]) * 0.5f;
}

// Subtracts from each value the mean of its neighbourhood, which removes slow brightness changes
// and leaves narrow departures. Values are interleaved by channel. The prefix sums make the cost
// independent of the window. The real width is 2 * (window / 2) + 1, so an even window of 10
// averages 11 values.
std::vector<float> highPass(const std::vector<float>& values, int window) {
    std::vector<float> out(values.size(), 0.0f);
    if (values.size() < 3) return out;
    const long n = long(values.size() / 3);
    const long h = window / 2;
    std::vector<double> prefix(std::size_t(n) + 1);
    for (int c = 0; c < 3; ++c) {
        prefix[0] = 0;
        for (long k = 0; k < n; ++k) prefix[std::size_t(k) + 1] = prefix[std::size_t(k)] + double(values[std::size_t(3 * k + c)]);
        const double first = values[std::size_t(c)];
        const double last = values[std::size_t(3 * (n - 1) + c)];
        for (long k = 0; k < n; ++k) {
            // Past either end the first or last value is repeated, so the divisor stays constant.
            // With h = 4 and k = 1 the window is -3 to 5: six real values plus three times the
            // first make nine.
            const long lo = k - h, hi = k + h;
            const long a = std::max(lo, 0L), b = std::min(hi, n - 1);
            double sum = 0;
            if (a <= b) sum = prefix[std::size_t(b) + 1] - prefix[std::size_t(a)];
            if (lo < 0) sum += double(-lo) * first;
            if (hi > n - 1) sum += double(hi - (n - 1)) * last;
            const float mean = float(sum / double(2 * h + 1));
            out[std::size_t(3 * k + c)] = values[std::size_t(3 * k + c)] - mean;
        }
    }
    return out;
}

std::vector<std::pair<int, float>> thinPeaks(const std::vector<float>& line, int length) {
    const std::vector<float> hp = highPass(line, 9);
    std::vector<float> m(std::size_t(std::max(length, 0)), 0.0f);
    for (int i = edge; i <= length - 41; ++i) {
        const std::size_t k = std::size_t(i) * 3;
        // The strongest channel decides, and the sign is dropped, so dark and bright lines count
        // alike.
        m[std::size_t(i)] = std::max({std::fabs(hp[k]), std::fabs(hp[k + 1]), std::fabs(hp[k + 2])});
    }
    std::vector<std::pair<int, float>> peaks;
    // Ends one position before the loop above, so that m[i + 1] has always been filled in.
    for (int i = edge; i <= length - 42; ++i) {
        const float v = m[std::size_t(i)];
        // Two equal neighbours both pass as peaks; cluster() later merges peaks that lie within
        // drift of each other.
        if (v >= thinThreshold && v >= m[std::size_t(i - 1)] && v >= m[std::size_t(i + 1)]) peaks.emplace_back(i, v);
    }
    return peaks;
}

// Merges the peaks of all frames into lines that recur. Candidates are taken strongest first, and
// each accepted one blocks weaker ones within drift. A rejected candidate blocks nothing. The
// result is ordered by position.
std::vector<std::pair<int, float>> cluster(const std::vector<std::vector<std::pair<int, float>>>& peaks, int frames) {
    struct Cand {
        int pos;
        float mag;
    };
    std::vector<Cand> all;
    for (const auto& list : peaks)
        for (const auto& [pos, mag] : list) all.push_back({pos, mag});
    // The stable sort keeps frame order among equal strengths, so the same input gives the same
    // lines.
    std::stable_sort(all.begin(), all.end(), [](const Cand& a, const Cand& b) { return a.mag > b.mag; });

    std::vector<std::pair<int, float>> accepted;
    std::vector<float> contrib;
    for (const Cand& cand : all) {
        bool near = false;
        for (const auto& a : accepted)
            if (std::abs(a.first - cand.pos) <= drift) near = true;
        if (near) continue;
        contrib.clear();
        // Each frame adds at most one value, its strongest peak near the candidate, so the size of
        // contrib is the number of frames that show the line.
        for (const auto& list : peaks) {
            bool any = false;
            float best = 0;
            for (const auto& [pos, mag] : list) {
                if (std::abs(pos - cand.pos) > drift) continue;
                if (!any || mag > best) best = mag;
                any = true;
            }
            if (any) contrib.push_back(best);
        }
        const float need = float(frames) * thinSeen;
        // At least 4 frames must agree even where the required share is smaller. The median keeps
        // one frame with an extreme peak from setting the strength.
        if (float(contrib.size()) >= need && contrib.size() >= 4) accepted.emplace_back(cand.pos, median(contrib));
    }
    std::stable_sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return accepted;
}

// ------------------------------------------------------------------ find

Found find(const std::vector<Profile>& profiles) {
    Found found;
    const int N = int(profiles.size());
    bool mixed = false;
    for (const Profile& p : profiles)
        if (p.width != profiles.front().width || p.height != profiles.front().height) mixed = true;
    // Positions are compared index by index across frames, so a single frame of another size rules
    // out the whole search.
    if (N < minFrames || mixed) {
        found.note = "too few frames of one size for a roll (" + std::to_string(N) + ")";
        return found;
    }
    std::vector<std::string> notes;
    std::vector<float> column(static_cast<std::size_t>(N));

    for (Axis axis : {Axis::rows, Axis::cols}) {
        const int L = profiles.front().length(axis);
        if (L < 91) continue;
        // A profile shorter than its frame says is not one this code made.
        bool shortLine = false;
        for (const Profile& p : profiles)
            if (p.line(axis).size() < std::size_t(L) * 3) shortLine = true;
        if (shortLine) continue;

        std::vector<std::vector<float>> hp;
        hp.reserve(std::size_t(N));
        for (const Profile& p : profiles) hp.push_back(highPass(p.line(axis), smooth));

        std::vector<float> G(std::size_t(L) * 3);
        // The median across frames suppresses picture content, which differs from frame to frame,
        // and keeps what sits at the same place on most of them. column is refilled for each entry
        // because median() sorts it.
        for (std::size_t j = 0; j < G.size(); ++j) {
            for (int k = 0; k < N; ++k) column[std::size_t(k)] = hp[std::size_t(k)][j];
            G[j] = median(column);
        }

        // Band candidates.
        std::vector<int> candidates;
        std::vector<int> channelOf(std::size_t(L), 0);
        for (int i = edge; i <= L - 41; ++i) {
            const std::size_t b = std::size_t(i) * 3;
            int c = 0;
            // Picks the channel with the largest departure; on a tie the earlier one stays.
            if (std::fabs(G[b + 1]) > std::fabs(G[b + 0])) c = 1;
            if (std::fabs(G[b + 2]) > std::fabs(G[b + std::size_t(c)])) c = 2;
            const float M = G[b + std::size_t(c)];
            if (std::fabs(M) < bandThreshold) continue;
            int agree = 0;
            // Counts the frames that depart in the same direction as the median. A value of
            // exactly 0 counts as not positive, so it agrees only with a negative M.
            for (int k = 0; k < N; ++k)
                if ((hp[std::size_t(k)][b + std::size_t(c)] > 0) == (M > 0)) ++agree;
            if (float(agree) >= float(N) * bandAgree) candidates.push_back(i);
        }

        // Groups of candidates, then bands and narrow lines.
        std::vector<Band> bands;
        std::vector<Thin> narrow;
        std::size_t gi = 0;
        while (gi < candidates.size()) {
            // Joins candidates up to 4 positions apart, so small gaps do not split a band: 100,
            // 101, 104, 109 gives the groups 100-104 and 109.
            std::size_t gj = gi;
            while (gj + 1 < candidates.size() && candidates[gj + 1] - candidates[gj] <= 4) ++gj;
            const int a = candidates[gi], b = candidates[gj];
            float s = 0;
            for (int p = a; p <= b; ++p)
                for (int c = 0; c < 3; ++c) s = std::max(s, std::fabs(G[std::size_t(p) * 3 + c]));
            // A wide group becomes a band with 3 lines of margin on each side, kept inside the
            // frame: 100-111 becomes 97-114. A narrow one becomes a thin line at its centre,
            // rounded down, so 100-103 gives 101.
            if (b - a + 1 > narrowBand) {
                bands.push_back(Band{axis, std::max(a - 3, 0), std::min(b + 3, L - 1), s});
            } else {
                const int centre = (a + b) / 2;
                bool near = false;
                for (const Thin& t : narrow)
                    if (std::abs(t.at - centre) <= drift) near = true;
                if (!near) narrow.push_back(Thin{axis, centre, s});
            }
            gi = gj + 1;
        }

        // Thin lines that recur across the frames.
        std::vector<std::vector<std::pair<int, float>>> peaks;
        peaks.reserve(std::size_t(N));
        for (const Profile& p : profiles) peaks.push_back(thinPeaks(p.line(axis), L));
        std::vector<std::pair<int, float>> lines = cluster(peaks, N);

        // Drops recurring lines already covered by a band or a narrow line from above, which would
        // otherwise be reported twice.
        std::erase_if(lines, [&](const auto& line) {
            for (const Band& b : bands)
                if (b.start - drift <= line.first && line.first <= b.end + drift) return true;
            for (const Thin& t : narrow)
                if (std::abs(t.at - line.first) <= search) return true;
            return false;
        });

        if (lines.size() >= 13) {
            std::vector<float> strengths;
            for (const auto& l : lines) strengths.push_back(l.second);
            const float X = median(strengths);
            const std::size_t remaining = lines.size();
            // Compares each line with the median strength of them all, so only those that stand
            // out from the many remain. The negated test also removes a NaN strength.
            std::erase_if(lines, [&](const auto& l) { return !(l.second >= bandThreshold * X); });
            notes.push_back(std::to_string(remaining) + " thin " + (axis == Axis::rows ? "rows" : "columns") +
                            " recur (the scan's own texture); " + std::to_string(lines.size()) + " stand above it");
            // If too many still stand out, none is reported for this axis. The note has been
            // written by then and keeps the count.
            if (lines.size() > std::size_t(maxThin)) lines.clear();
        }

        for (const auto& [at, strength] : lines) found.thin.push_back(Thin{axis, at, strength});
        for (const Thin& t : narrow) found.thin.push_back(t);
        for (const Band& b : bands) found.bands.push_back(b);
    }

    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) found.note += "; ";
        found.note += notes[i];
    }
    return found;
}

}  // namespace derodedo::RollLines
