/*
 * Formats log text, vets a pass's buffers and pixel numbers, splits hole pixels by component, and
 * computes running means and medians. The functions share no state and leave the caller's data
 * unchanged. The argument check has to come first, because the grouping copies pixel numbers
 * without testing them against the frame.
 */
#include "repair/matching/PassSupport.h"

#include "platform/DebugLog.h"

namespace derodedo::Inpainter::detail {

std::string fmt(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    // Bounded by the buffer: text beyond 1023 characters is cut off, not written past the end.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

bool passArgsOk(const char* pass, const Bytes& into, const Words* out16, const Bytes& rgba, int width, int height,
                const Mask& mask, const std::vector<int>& indices, const std::vector<int>* componentOf) {
    const std::size_t n = pixelCount(width, height);
    std::string why;
    // The first failed check supplies the reason; n must be known positive before the sizes are
    // compared with it.
    if (n == 0)
        why = "empty image";
    else if (into.size() != 4 * n || rgba.size() != 4 * n)
        why = "image buffers do not hold the frame";
    else if (out16 && out16->size() != 4 * n)
        why = "16-bit twin does not hold the frame";
    else if (mask.size() != n)
        why = "mask does not hold the frame";
    else if (componentOf && componentOf->size() < indices.size())
        why = "fewer component numbers than hole pixels";
    else
        for (int p : indices)
            if (p < 0 || static_cast<std::size_t>(p) >= n) {
                why = "hole pixel outside the frame";
                break;
            }
    if (why.empty()) return true;
    dlog(std::string(pass) + ": REFUSED—" + why + " (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    return false;
}

std::vector<std::vector<int>> groupByComponent(const std::vector<int>& indices, const std::vector<int>& componentOf,
                                               std::size_t limit) {
    std::vector<std::vector<int>> members;
    const std::size_t m = std::min(indices.size(), componentOf.size());
    for (std::size_t i = 0; i < m; ++i) {
        const int c = componentOf[i];
        if (c < 0 || static_cast<std::size_t>(c) >= limit) continue;
        // Skipped numbers leave empty lists, so the position stays the component number:
        // components 0 and 3 alone give four lists.
        if (static_cast<std::size_t>(c) >= members.size()) members.resize(static_cast<std::size_t>(c) + 1);
        members[static_cast<std::size_t>(c)].push_back(indices[i]);
    }
    return members;
}

std::vector<double> runningMean(const std::vector<double>& v, int h) {
    const int n = static_cast<int>(v.size());
    std::vector<double> prefix(v.size() + 1, 0.0);
    for (int i = 0; i < n; ++i) prefix[static_cast<std::size_t>(i) + 1] = prefix[static_cast<std::size_t>(i)] + v[static_cast<std::size_t>(i)];
    std::vector<double> out(v.size());
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - h), b = std::min(n - 1, i + h);
        // Prefix sums make the cost independent of h. With h = 1 and values 2, 4, 9 the means are
        // 3, 5, 6.5. A non-negative h keeps the divisor at least 1.
        out[static_cast<std::size_t>(i)] = (prefix[static_cast<std::size_t>(b) + 1] - prefix[static_cast<std::size_t>(a)]) / (b - a + 1);
    }
    return out;
}

double upperMedian(std::vector<double> values) {
    if (values.empty()) return 0;
    const std::size_t k = values.size() / 2;
    // Only position k needs its sorted value; for 4, 1, 3, 2 k is 2 and the result 3.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

}  // namespace derodedo::Inpainter::detail
