// The developer's statistics of one repair: how much was marked, how much
// the fills changed, and which large marks stayed almost untouched, as one
// line of the repair log, with the mask kept as a picture beside it when
// some large mark was left.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/RepairLog.h"
#include "platform/graphics/ColorSpace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace derodedo {

// Counts over the whole mask first, then groups masked pixels into connected marks, and last
// builds the suffix from marks the fills barely touched. An empty line in the result means the
// input was unusable, and logRepairStatistics then logs nothing.
RepairFacet::RepairStatistics RepairFacet::repairStatistics(const StatisticsInput& in) {
    RepairStatistics out;
    const int W = in.width, H = in.height;
    const std::size_t N = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // The 8-bit pictures hold four entries per pixel, so a 10 by 10 image needs 100 mask entries
    // and 400 in each picture. logRepairStatistics leans on this check when it reads the mask
    // again without testing it.
    if (!in.mask || !in.before8 || !in.after8 || in.mask->size() < N || in.before8->size() < 4 * N ||
        in.after8->size() < 4 * N)
        return out;
    const auto& m = *in.mask;
    const auto& a = *in.before8;
    const auto& b = *in.after8;
    // The fourth entry of a pixel is not compared, so a change there alone does not count as
    // written.
    auto written = [&](std::size_t i) {
        return a[4 * i] != b[4 * i] || a[4 * i + 1] != b[4 * i + 1] || a[4 * i + 2] != b[4 * i + 2];
    };
    std::int64_t masked = 0, wrote = 0, w16 = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (m[i]) {
            ++masked;
            if (written(i)) ++wrote;
        }
    // w16 stays 0 when either 16-bit picture is absent or too short, while the line's rgba16 looks
    // at the after picture alone. "present w16=0" therefore does not prove that both were
    // compared.
    if (in.after16 && in.before16 && masked > 0 && in.after16->size() >= 4 * N && in.before16->size() >= 4 * N)
        for (std::size_t i = 0; i < N; ++i)
            if (m[i] && ((*in.after16)[4 * i] != (*in.before16)[4 * i] ||
                         (*in.after16)[4 * i + 1] != (*in.before16)[4 * i + 1] ||
                         (*in.after16)[4 * i + 2] != (*in.before16)[4 * i + 2]))
                ++w16;
    const double pct = masked >= 1 ? static_cast<double>(wrote) * 100.0 / static_cast<double>(masked) : 0.0;

    struct MarkRecord {
        std::int64_t size = 0, changed = 0, cx = 0, cy = 0;
    };
    std::vector<MarkRecord> marks;
    // -1 means not yet visited. A pixel gets its label when pushed, not when popped, so it enters
    // the stack once and is counted once.
    std::vector<int> label(N, -1);
    std::vector<std::size_t> stack;
    int next = 0;
    // Flood fill from each unvisited masked pixel, in row order. Only side neighbours connect, so
    // pixels touching at a corner belong to separate marks. The explicit stack keeps a huge mark
    // from exhausting the call stack.
    for (std::size_t start = 0; start < N; ++start) {
        if (!m[start] || label[start] != -1) continue;
        const int id = ++next;
        label[start] = id;
        stack.push_back(start);
        MarkRecord rec;
        std::int64_t sx = 0, sy = 0;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            ++rec.size;
            // With W = 10, index 23 gives x = 3 and y = 2.
            const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
            sx += x, sy += y;
            if (written(i)) ++rec.changed;
            const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
            for (int k = 0; k < 4; ++k) {
                // Tested on x and y rather than on the index: one step right of a row's last pixel
                // would otherwise land on the next row's first.
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
                const std::size_t j = static_cast<std::size_t>(ny[k]) * W + nx[k];
                if (!m[j] || label[j] != -1) continue;
                label[j] = id;
                stack.push_back(j);
            }
        }
        // Marks under 200 pixels are missing from comps and the unrepaired list, yet their pixels
        // still count in masked and written. Past this line the size cannot be zero in the
        // divisions below.
        if (rec.size < 200) continue;
        rec.cx = sx / rec.size, rec.cy = sy / rec.size;
        marks.push_back(rec);
    }
    std::vector<MarkRecord> unrepaired;
    // Fewer than a tenth of the pixels changed: a mark of 200 is listed with 19 changed, but not
    // with 20.
    for (const auto& r : marks)
        if (static_cast<double>(r.size) * 0.1 > static_cast<double>(r.changed)) unrepaired.push_back(r);
    // Largest first; marks of equal size stay in the order the scan met them.
    std::stable_sort(unrepaired.begin(), unrepaired.end(),
                     [](const MarkRecord& x, const MarkRecord& y) { return x.size > y.size; });

    std::string suffix;
    char buf[160];
    if (!unrepaired.empty()) {
        const auto& big = unrepaired.front();
        std::int64_t n = 0, src = 0, filled = 0;
        // Averages the first channel before and after over the masked pixels within 40 of the
        // largest mark's centre, clipped to the image: cx = 5 gives x from 0 to 45. Pixels of
        // neighbouring marks inside the window count too.
        for (std::int64_t y = std::max<std::int64_t>(0, big.cy - 40); y <= std::min<std::int64_t>(H - 1, big.cy + 40); ++y)
            for (std::int64_t x = std::max<std::int64_t>(0, big.cx - 40); x <= std::min<std::int64_t>(W - 1, big.cx + 40);
                 ++x) {
                const std::size_t i = static_cast<std::size_t>(y * W + x);
                if (!m[i]) continue;
                ++n, src += a[4 * i], filled += b[4 * i];
            }
        // The centre of a ring or a crescent can lie outside the mark, so the window may hold no
        // masked pixel. The averages are then left out.
        if (n > 0) {
            std::snprintf(buf, sizeof buf, " | src=%d filled=%d n=%d", static_cast<int>(src / n),
                          static_cast<int>(filled / n), static_cast<int>(n));
            suffix += buf;
        }
        for (std::size_t k = 0; k < unrepaired.size() && k < 3; ++k) {
            const auto& r = unrepaired[k];
            std::snprintf(buf, sizeof buf, " | UNREPAIRED %dpx at %d,%d wrote %d", static_cast<int>(r.size),
                          static_cast<int>(r.cx), static_cast<int>(r.cy), static_cast<int>(r.changed));
            suffix += buf;
        }
        out.keepMask = true;
    }
    const std::string engine = std::string(in.hadEngine ? "ok" : "NIL") + " rgba16=" +
                               (in.after16 ? "present" : "nil") + " w16=" + std::to_string(w16);
    char line[512];
    std::snprintf(line, sizeof line, "%s  %s  thr=%.3f masked=%d written=%d (%.1f%%) comps=%d lama=%s%s\n",
                  in.stamp.c_str(), in.fileName.c_str(), static_cast<double>(in.threshold), static_cast<int>(masked),
                  static_cast<int>(wrote), pct, static_cast<int>(marks.size()), engine.c_str(), suffix.c_str());
    out.line = line;
    return out;
}

// The log line goes first, so it is kept even if the picture cannot be made or written.
void RepairFacet::logRepairStatistics(const StatisticsInput& in) {
    auto stats = repairStatistics(in);
    if (stats.line.empty()) return;
    RepairLog::appendRepairLog(stats.line);
    if (!stats.keepMask) return;
    const std::size_t N = static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height);
    std::vector<std::uint8_t> grey(N);
    for (std::size_t i = 0; i < N; ++i) grey[i] = (*in.mask)[i] ? 255 : 0;
    auto picture = CorrectionStore::grayCGImage(grey, in.width, in.height);
    if (!picture) return;
    // Written beside the log under a temporary name and renamed, so a reader
    // never sees half a picture.
    const auto to = RepairLog::repairLogPath().parent_path() / "derodedo-lastmask.png";
    // The process id keeps two running copies from sharing a temporary file, and staying in the
    // same folder lets the rename replace the picture in one step.
    const auto tmp = to.parent_path() / (".derodedo-lastmask-" + std::to_string(::getpid()) + ".png");
    try {
        ScanImage::write(picture, tmp, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        std::filesystem::rename(tmp, to);
    } catch (...) {
        guarded::removeFileByName(tmp);
    }
}

std::string RepairFacet::isoStampNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // UTC, to match the literal Z in the format; the result goes into a local tm, not a buffer
    // shared between threads.
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

}  // namespace derodedo
