// The live heal's entry: the order of its stages and their checkpoints, the
// cancel token's loop clip, and the switches read at every use.

#include "repair/live/LiveHeal.h"

#include "repair/live/LiveHealDetail.h"
#include "platform/DebugLog.h"
#include "imaging/EnginePixels.h"
#include "platform/UserDefaults.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace derodedo::LiveHeal {
namespace {

// Off only for "0" in the environment; else the defaults' boolean under the
// same key when one is stored; else on.
bool envElseDefaults(const char* key) {
    if (const char* v = std::getenv(key)) return std::string_view(v) != "0";
    const UserDefaults& d = UserDefaults::standard();
    // `has` is asked first so that a stored false switches off, while a missing key falls through
    // to on.
    if (d.has(key)) return d.boolean(key);
    return true;
}

}  // namespace

// Tries the square around the pixel and returns at the first flag found; a rim of 2 looks at up to
// 25 positions, and a negative rim acts as 0.
bool LoopClip::contains(int x, int y, int rim) const {
    if (rim < 0) rim = 0;
    const std::size_t n = static_cast<std::size_t>(std::max(cw, 0)) * static_cast<std::size_t>(std::max(ch, 0));
    for (int dy = -rim; dy <= rim; ++dy)
        for (int dx = -rim; dx <= rim; ++dx) {
            // Widened before adding, so coordinates near int's limits cannot overflow.
            const long long px = static_cast<long long>(x) + dx - x0, py = static_cast<long long>(y) + dy - y0;
            if (px < 0 || py < 0 || px >= cw || py >= ch) continue;
            const std::size_t k = static_cast<std::size_t>(py) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(px);
            // Tested against the flags' real length too: a list shorter than cw × ch reads as
            // outside where it ends.
            if (k < n && k < inside.size() && inside[k]) return true;
        }
    return false;
}

bool freshContextEnabled() { return envElseDefaults("DERODEDO_FRESHCONTEXT"); }
bool edgeContextGuard() { return envElseDefaults("DERODEDO_EDGECONTEXT"); }
bool holeToFootprint() { return envElseDefaults("DERODEDO_HOLE_TO_FOOTPRINT"); }

std::string runsPastStrokeText(long long pixels) {
    return "This speck runs past your stroke—about " + std::to_string(pixels) +
           " px of it. B repairs only what you paint; heal (W) traces the whole thing.";
}

namespace detail {

int count(const Mask& m) {
    // Eight bytes a step: each byte's top bit says whether it is set, and
    // the product gathers the eight bits into the top byte.
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL, ones = 0x0101010101010101ULL;
    // Whole words only; for 19 bytes, two words cover 16 and the last loop takes the other 3.
    const std::size_t words = m.size() / 8;
    int n = 0;
    for (std::size_t k = 0; k < words; ++k) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, which could break alignment and aliasing
        // rules. Byte order does not matter, since all eight bytes are counted alike.
        std::memcpy(&w, m.data() + k * 8, 8);
        // Adding 0x7F to the low seven bits carries into the top bit unless they are zero: 0x01
        // becomes 0x80, 0x00 stays 0x7F and is masked off. The `| w` catches 0x80, whose low bits
        // are empty. No sum exceeds 0xFE, so nothing spills into the next byte.
        const std::uint64_t set = (((w & low7) + low7) | w) & ~low7;
        // Each byte is now 0 or 1 and the total is at most 8, so the top byte holds it without
        // overflow.
        n += static_cast<int>(((set >> 7) * ones) >> 56);
    }
    for (std::size_t i = words * 8; i < m.size(); ++i) n += m[i] != 0;
    return n;
}

Mask dilate(const Heal& heal, const Mask& m, int radius) { return Inpainter::dilate(m, heal.cw, heal.ch, radius); }

// Puts pixel i back to the scan's own value, reading the full image through `imageIndex`. The
// 8-bit and 16-bit working copies are written together so they stay in step.
void Heal::resetToOriginal(std::size_t i) {
    const std::size_t k = static_cast<std::size_t>(imageIndex(i)) * 4;
    for (std::size_t c = 0; c < 4; ++c) workingCrop[i * 4 + c] = (*rgba)[k + c];
    if (working16) {
        // Without a 16-bit scan the byte is widened by 257, which maps the full range exactly: 0
        // stays 0 and 255 becomes 65535.
        for (std::size_t c = 0; c < 4; ++c)
            (*working16)[i * 4 + c] = rgba16 ? (*rgba16)[k + c] : static_cast<std::uint16_t>((*rgba)[k + c] * 257);
    }
}

// Like `resetToOriginal`, but reads the source crop, which shares the working crop's indices, so
// no translation to image indices is needed.
void Heal::restoreFromSource(std::size_t i) {
    for (std::size_t c = 0; c < 4; ++c) workingCrop[i * 4 + c] = sourceCrop[i * 4 + c];
    if (working16) {
        for (std::size_t c = 0; c < 4; ++c)
            (*working16)[i * 4 + c] =
                source16 ? (*source16)[i * 4 + c] : static_cast<std::uint16_t>(sourceCrop[i * 4 + c] * 257);
    }
}

FillResult stoppedBeforeTheFill() {
    dlog("healcancel: stopped before the fill");
    // The true marks the failure as a cancel, which lets a caller tell it from a heal that could
    // not be done.
    return FillResult::failed(true);
}

}  // namespace detail

UserMarks wholeUserMarks(const std::vector<std::uint8_t>& user, int w, int h) {
    // Multiplied in 64 bits, so a very large scan cannot overflow. The result only views `user`,
    // which must outlive it.
    const bool whole = static_cast<long long>(user.size()) >= static_cast<long long>(w) * h;
    return UserMarks{whole ? std::span<const std::uint8_t>(user) : std::span<const std::uint8_t>(), 0};
}

FillResult fill(int x0, int y0, int cw, int ch, int w, int h, const Bytes& rgba, const Words* rgba16,
                const std::vector<int>& idxs, const FillOptions& options) {
    const UserMarks* user = options.user;
    using namespace detail;
    // The crop must lie inside the scan and the buffers must hold it: a heal
    // that cannot read its pixels fails instead of reading out of bounds.
    const long long n = static_cast<long long>(w) * h;
    // Positive sizes are checked first and the sums are made in 64 bits. The user marks are one
    // unbroken stretch, so holding the crop's first and last pixel is enough: a 10 × 5 crop at
    // (20, 30) of a scan 100 wide needs indices 3020 to 3429.
    if (w < 1 || h < 1 || cw < 1 || ch < 1 || x0 < 0 || y0 < 0 || static_cast<long long>(x0) + cw > w ||
        static_cast<long long>(y0) + ch > h || static_cast<long long>(rgba.size()) < 4 * n ||
        (rgba16 && static_cast<long long>(rgba16->size()) < 4 * n) ||
        (user && !user->covers(static_cast<long long>(y0) * w + x0,
                               static_cast<long long>(y0 + ch - 1) * w + x0 + cw - 1))) {
        dlog("healcrop: REFUSED—crop " + std::to_string(cw) + "x" + std::to_string(ch) + " at " + std::to_string(x0) +
             "," + std::to_string(y0) + " of a " + std::to_string(w) + "x" + std::to_string(h) + " scan (" +
             std::to_string(rgba.size()) + " bytes)");
        return FillResult::failed(false);
    }
    Heal heal;
    heal.x0 = x0;
    heal.y0 = y0;
    heal.cw = cw;
    heal.ch = ch;
    heal.w = w;
    heal.h = h;
    heal.len = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    heal.rgba = &rgba;
    heal.rgba16 = rgba16;
    heal.deep = options.deep;
    heal.user = user;
    heal.clonePinned = options.clonePinned;
    // A detector map of another size is ignored and the heal goes on without one, since its
    // indices would not match the crop's.
    if (options.detected && options.detected->size() == heal.len) heal.detected = options.detected;
    heal.traceConnected = options.traceConnected;
    heal.clip = options.clip;
    heal.cancel = options.cancelToken;
    // `heal` keeps pointers into the caller's buffers and options, so it must not outlive this
    // call.
    heal.status = &options.status;
    heal.reclaim = options.reclaim;

    // ---- 1, 2.
    if (!readCrop(heal, options.cleaned, idxs, options.touch8)) return FillResult::failed(false);
    // ---- 3 … 6.
    if (!buildHole(heal)) return stoppedBeforeTheFill();
    // ---- 7.
    if (heal.stopped()) return stoppedBeforeTheFill();
    // A false from this stage, as from `buildHole` and `sameSide`, is reported as a cancel; a
    // false from `readCrop` is a plain failure.
    if (!edgeContext(heal)) return stoppedBeforeTheFill();
    // ---- 8.
    if (!Inpainter::envIs("DERODEDO_NOSIDE", "1") && !sameSide(heal)) return stoppedBeforeTheFill();
    // ---- 9 … 15.
    std::chrono::system_clock::time_point unread;
    // `unread` takes the fill's start time when the caller gave no place for it, so the last stage
    // always has somewhere to write.
    return fillAndWrite(heal, options.lama, options.healAttempt, options.brushFootprint,
                        options.tFill ? *options.tFill : unread);
}

}  // namespace derodedo::LiveHeal
