// Taking a vetoed mark out of the probability map: its own pixels are only
// the values above 0.5; its slopes and faint rim lie around them. The slope
// flood runs down from the mark, the rim flood then zeroes what is left at or
// below the detector's floor next to it. A mark that is a wide plateau just
// above the cut leaves specks of it behind a dip; they are found first and
// cleared with it.

#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

namespace derodedo::Verifier {

namespace {

bool validBox(const std::vector<int>& box) { return box.size() == 4; }

bool validMap(std::span<const float> prob, int width, int height) {
    return width >= 0 && height >= 0 &&
           prob.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

struct PaddedBox {
    int x0, y0, x1, y1;  // inclusive
    bool empty() const { return x0 > x1 || y0 > y1; }
    int w() const { return x1 - x0 + 1; }
    std::size_t size() const { return static_cast<std::size_t>(w()) * static_cast<std::size_t>(y1 - y0 + 1); }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    std::size_t at(int x, int y) const {
        return static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(w()) + static_cast<std::size_t>(x - x0);
    }
};

PaddedBox paddedBox(const std::vector<int>& box, int width, int height) {
    const int pad = rimPad(box);
    return {std::max(0, box[0] - pad), std::max(0, box[1] - pad), std::min(width - 1, box[2] + pad),
            std::min(height - 1, box[3] + pad)};
}

// Visits the 8 neighbours inside the frame: rows y - 1, y, y + 1 in turn,
// columns x - 1, x, x + 1 within a row.
template <typename Fn>
inline void forNeighbours(int p, int width, int height, Fn fn) {
    const int x = p % width, y = p / width;
    for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= height) continue;
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int nx = x + dx;
            if (nx < 0 || nx >= width) continue;
            fn(ny * width + nx, nx, ny);
        }
    }
}

// Hands each seed inside the box to `take` once, setting its place in
// `visited` (one value a box pixel) to `mark`.
template <typename Fn>
void seedsInBox(const std::vector<int>& seeds, const PaddedBox& b, int width, int height,
                std::vector<std::uint8_t>& visited, std::uint8_t mark, Fn take) {
    const long long total = static_cast<long long>(width) * height;
    for (int s : seeds) {
        if (s < 0 || s >= total) continue;
        const int x = s % width, y = s / width;
        if (!b.contains(x, y) || visited[b.at(x, y)]) continue;
        visited[b.at(x, y)] = mark;
        take(s);
    }
}

// v joins a flood that reached its neighbour at `level`.
inline bool joins(float v, float level, float floor) {
    if (!(v > floor)) return false;
    const float limit = level + rise;
    return limit >= faint ? v <= limit : v <= faint;
}

// Open-addressing set of pixel indices, sized for the flood's cap, so the
// open flood costs memory in proportion to what it may visit rather than to
// the whole map.
class IndexSet {
public:
    explicit IndexSet(std::size_t expected) {
        const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
        slots_.assign(size, -1);
        mask_ = size - 1;
    }
    // True when p was not in the set.
    bool insert(int p) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        return place(p);
    }

private:
    bool place(int p) {
        std::size_t i = (static_cast<std::uint32_t>(p) * 2654435769u) & mask_;
        while (slots_[i] != -1) {
            if (slots_[i] == p) return false;
            i = (i + 1) & mask_;
        }
        slots_[i] = p;
        ++count_;
        return true;
    }
    void grow() {
        std::vector<int> old = std::move(slots_);
        slots_.assign(old.size() * 2, -1);
        mask_ = slots_.size() - 1;
        count_ = 0;
        for (int p : old)
            if (p != -1) place(p);
    }
    std::vector<int> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace

int rimPad(const std::vector<int>& box) {
    if (!validBox(box)) return growPad;
    const int side = std::max(box[2] - box[0] + 1, box[3] - box[1] + 1);
    if (side >= 512) return 128;
    if (side >= 64) return side / 4;
    return growPad;
}

namespace {

// Marks the box's pixels the seeds reach through values above the floor
// (1; the seeds themselves 2).
std::vector<std::uint8_t> standing(std::span<const float> prob, const std::vector<int>& seeds, const PaddedBox& b,
                                   int width, int height) {
    const float floor = DetectionEngine::thresholdFloor;
    std::vector<std::uint8_t> reach(b.size(), 0);
    std::vector<int> stack;
    seedsInBox(seeds, b, width, height, reach, 2, [&](int s) { stack.push_back(s); });
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        forNeighbours(p, width, height, [&](int q, int qx, int qy) {
            if (!b.contains(qx, qy) || reach[b.at(qx, qy)] || !(prob[static_cast<std::size_t>(q)] > floor)) return;
            reach[b.at(qx, qy)] = 1;
            stack.push_back(q);
        });
    }
    return reach;
}

}  // namespace

std::vector<int> plateauRemnants(std::span<const float> prob, const std::vector<int>& seeds,
                                 const std::vector<int>& box, int width, int height) {
    std::vector<int> out;
    if (!validBox(box) || !validMap(prob, width, height)) return out;
    const PaddedBox b = paddedBox(box, width, height);
    if (b.empty()) return out;
    std::vector<std::uint8_t> reach = standing(prob, seeds, b, width, height);

    std::vector<int> piece, stack;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            const int start = y * width + x;
            if (reach[b.at(x, y)] != 1 || !(prob[static_cast<std::size_t>(start)] > proposalThreshold)) continue;
            // One component above the cut; 3 marks it taken.
            piece.clear();
            float peak = 0.0f;
            bool stays = false;
            reach[b.at(x, y)] = 3;
            stack.push_back(start);
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                piece.push_back(p);
                peak = std::max(peak, prob[static_cast<std::size_t>(p)]);
                forNeighbours(p, width, height, [&](int q, int qx, int qy) {
                    if (!(prob[static_cast<std::size_t>(q)] > proposalThreshold)) return;
                    // Running out of the box, its size is unknown: it stays.
                    if (!b.contains(qx, qy)) {
                        stays = true;
                        return;
                    }
                    std::uint8_t& r = reach[b.at(qx, qy)];
                    if (r >= 2) return;  // the seeds, or taken
                    r = 3;
                    stack.push_back(q);
                });
            }
            if (!stays && static_cast<int>(piece.size()) < minArea && peak <= remnantPeak)
                out.insert(out.end(), piece.begin(), piece.end());
        }
    return out;
}

int clearMark(std::span<float> prob, const std::vector<int>& seeds, const std::vector<int>& box, int width,
              int height) {
    if (!validBox(box) || !validMap(prob, width, height)) return 0;
    const long long total = static_cast<long long>(width) * height;
    const std::size_t n = seeds.size();
    const std::size_t cap = n + 4 * std::max<std::size_t>(n, 500);
    const float floor = DetectionEngine::thresholdFloor;

    std::vector<int> region;
    std::vector<std::pair<int, float>> stack;
    bool passedCap = false;
    {
        // Open flood: no box, but no more than `cap` pixels.
        IndexSet visited(cap + 16);
        for (int s : seeds) {
            if (s < 0 || s >= total || !visited.insert(s)) continue;
            region.push_back(s);
            stack.emplace_back(s, prob[static_cast<std::size_t>(s)]);
        }
        while (!stack.empty()) {
            const auto [p, level] = stack.back();
            stack.pop_back();
            if (region.size() > cap) {
                passedCap = true;
                break;
            }
            forNeighbours(p, width, height, [&](int q, int, int) {
                const float v = prob[static_cast<std::size_t>(q)];
                if (!joins(v, level, floor) || !visited.insert(q)) return;
                region.push_back(q);
                stack.emplace_back(q, std::min(v, level));
            });
        }
    }
    if (passedCap) {
        // It is leaking over a large soft area: start again inside the padded box.
        region.clear();
        stack.clear();
        const PaddedBox b = paddedBox(box, width, height);
        if (!b.empty()) {
            std::vector<std::uint8_t> visited(b.size(), 0);
            seedsInBox(seeds, b, width, height, visited, 1, [&](int s) {
                region.push_back(s);
                stack.emplace_back(s, prob[static_cast<std::size_t>(s)]);
            });
            while (!stack.empty()) {
                const auto [p, level] = stack.back();
                stack.pop_back();
                forNeighbours(p, width, height, [&](int q, int qx, int qy) {
                    if (!b.contains(qx, qy)) return;
                    const float v = prob[static_cast<std::size_t>(q)];
                    if (visited[b.at(qx, qy)] || !joins(v, level, floor)) return;
                    visited[b.at(qx, qy)] = 1;
                    region.push_back(q);
                    stack.emplace_back(q, std::min(v, level));
                });
            }
        }
    }
    int cleared = 0;
    for (int p : region) {
        float& v = prob[static_cast<std::size_t>(p)];
        if (v != 0.0f) {
            v = 0.0f;
            ++cleared;
        }
    }
    return cleared;
}

int clearFaintRim(std::span<float> prob, const std::vector<int>& seeds, const std::vector<int>& box, int width,
                  int height) {
    if (!validBox(box) || !validMap(prob, width, height)) return 0;
    const PaddedBox b = paddedBox(box, width, height);
    if (b.empty()) return 0;
    const float floor = DetectionEngine::thresholdFloor;

    std::vector<std::uint8_t> visited(b.size(), 0);
    std::vector<int> stack;
    seedsInBox(seeds, b, width, height, visited, 1, [&](int s) { stack.push_back(s); });
    int cleared = 0;
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        float& v = prob[static_cast<std::size_t>(p)];
        if (v != 0.0f && v <= floor) {
            v = 0.0f;
            ++cleared;
        }
        forNeighbours(p, width, height, [&](int q, int qx, int qy) {
            if (!b.contains(qx, qy) || visited[b.at(qx, qy)] || !(prob[static_cast<std::size_t>(q)] <= floor)) return;
            visited[b.at(qx, qy)] = 1;
            stack.push_back(q);
        });
    }
    return cleared;
}

}  // namespace derodedo::Verifier
