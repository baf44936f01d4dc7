/*
 * Draws pictures into a bitmap, converting colour, resampling and blending on the way, either from
 * a whole picture in memory or from rows handed in one at a time. In both paths a source row is
 * unpacked to 16-bit samples, converted to the target's space, filtered horizontally if it is
 * resampled, gathered with vertical weights, and then blended and packed into the target.
 * drawImage() splits the target rows into chunks that run concurrently, each with its own buffers.
 * RowReducer computes the same kind of weights once, and its bands take source rows in ascending
 * order, writing each target row as soon as its last source row has arrived. Converters come from
 * a small cache shared under a mutex.
 */
#include "platform/graphics/RasterDraw.h"

#include "platform/Dispatch.h"
#include "platform/graphics/PixelLayout.h"

#include <lcms2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <tuple>
#include <vector>

namespace derodedo::gfx::detail {
namespace {

// ---------------------------------------------------------------------------
// Sample arithmetic. Every draw works on 16-bit samples in the target's colour
// model with alpha last and colour premultiplied by alpha ("canonical" rows);
// 8-bit values widen by ×257 and narrow with rounding, so an 8-bit picture
// drawn into an 8-bit target of its own space comes back unchanged.

inline std::uint8_t narrow(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }
// Rounded c × a / 65535. The largest case, 65535 × 65535 + 32767, is 4294868992 and still fits in
// 32 bits. Multiplying by 65535 returns the other factor unchanged.
inline std::uint16_t mul16(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint16_t>((c * a + 32767u) / 65535u);
}
// Undoes mul16(). Capping c at a keeps the quotient within 16 bits and the product within 32; zero
// alpha has no colour to recover and gives 0. For c = 16384 and a = 32768 the result is 32768.
inline std::uint16_t div16(std::uint32_t c, std::uint32_t a) {
    if (a == 0) return 0;
    if (c > a) c = a;
    return static_cast<std::uint16_t>((c * 65535u + a / 2) / a);
}

// B is the bytes per component and Swap asks for a byte swap. Samples go through memcpy because a
// pixel's bytes need not be aligned for 16-bit access.
template <int B, bool Swap>
inline std::uint32_t readSample(const std::uint8_t* p) {
    if constexpr (B == 1) {
        return p[0] * 257u;
    } else {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        if constexpr (Swap) v = __builtin_bswap16(v);
        return v;
    }
}

template <int B, bool Swap>
inline void writeSample(std::uint8_t* p, std::uint32_t v) {
    if constexpr (B == 1) {
        p[0] = narrow(v);
    } else {
        auto x = static_cast<std::uint16_t>(v);
        if constexpr (Swap) x = __builtin_bswap16(x);
        std::memcpy(p, &x, 2);
    }
}

// Pixels of layout L → canonical samples of L's own model, premultiplied or
// straight as asked. Returns whether any pixel is not fully opaque.
template <int B, bool Swap, int NC>
bool unpackT(const PixelLayout& L, const std::uint8_t* src, std::size_t n, std::uint16_t* out, bool wantPremul) {
    const int pb = L.pixelBytes;
    const int ao = L.alphaOffset;
    int off[4];
    for (int c = 0; c < NC; ++c) off[c] = L.colorOffset[c];
    bool translucent = false;
    for (std::size_t i = 0; i < n; ++i, src += pb, out += NC + 1) {
        // A layout without alpha reads as fully opaque, so its padding byte is not looked at.
        const std::uint32_t a = ao >= 0 ? readSample<B, Swap>(src + ao) : 65535u;
        for (int c = 0; c < NC; ++c) out[c] = static_cast<std::uint16_t>(readSample<B, Swap>(src + off[c]));
        out[NC] = static_cast<std::uint16_t>(a);
        // At full alpha, straight and premultiplied values are the same, so opaque pixels skip the
        // arithmetic. Straight input that is wanted straight needs none either and falls through
        // the branches below.
        if (a != 65535u) {
            translucent = true;
            if (L.premultiplied && !wantPremul) {
                for (int c = 0; c < NC; ++c) out[c] = div16(out[c], a);
            } else if (!L.premultiplied && wantPremul) {
                for (int c = 0; c < NC; ++c) out[c] = mul16(out[c], a);
            } else if (L.premultiplied) {
                // Premultiplied input may carry colour above its alpha, which no real colour can
                // produce. It is capped so that blending and filtering start from valid samples.
                for (int c = 0; c < NC; ++c) out[c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(out[c], a));
            }
        }
    }
    return translucent;
}

// Canonical premultiplied samples → pixels of layout L.
template <int B, bool Swap, int NC>
void packT(const PixelLayout& L, const std::uint16_t* in, std::size_t n, std::uint8_t* dst) {
    const int pb = L.pixelBytes;
    const int ao = L.alphaOffset;
    const int po = L.padOffset;
    int off[4];
    for (int c = 0; c < NC; ++c) off[c] = L.colorOffset[c];
    for (std::size_t i = 0; i < n; ++i, dst += pb, in += NC + 1) {
        const std::uint32_t a = in[NC];
        if (ao >= 0) {
            // Straight layouts need the colour divided by alpha again. At full alpha the division
            // would change nothing.
            if (!L.premultiplied && a != 65535u) {
                for (int c = 0; c < NC; ++c) writeSample<B, Swap>(dst + off[c], div16(in[c], a));
            } else {
                for (int c = 0; c < NC; ++c) writeSample<B, Swap>(dst + off[c], in[c]);
            }
            writeSample<B, Swap>(dst + ao, a);
        } else {
            // With no alpha to store, the colour goes out as it is. store() has already blended a
            // translucent row over a target that reads as opaque, so the alpha dropped here is
            // full.
            for (int c = 0; c < NC; ++c) writeSample<B, Swap>(dst + off[c], in[c]);
        }
        // The padding component is written as full scale, so its bytes do not depend on what was
        // in memory before.
        if (po >= 0) writeSample<B, Swap>(dst + po, 65535u);
    }
}

// Picks the template instance once per row, which leaves the per-pixel loops with a constant
// sample size, byte order and component count. F supplies a static run(); Unpack and Pack below
// are the two wrappers used. Component counts other than 1 and 3 take the four-component instance,
// and byte order is ignored for 8-bit samples.
template <template <int, bool, int> class F, typename... Args>
auto dispatchLayout(const PixelLayout& L, Args&&... args) {
    auto byComps = [&]<int B, bool S>() {
        switch (L.colorComps) {
        case 1: return F<B, S, 1>::run(L, std::forward<Args>(args)...);
        case 3: return F<B, S, 3>::run(L, std::forward<Args>(args)...);
        default: return F<B, S, 4>::run(L, std::forward<Args>(args)...);
        }
    };
    if (L.bytesPerComp == 1) return byComps.template operator()<1, false>();
    if (L.swap16) return byComps.template operator()<2, true>();
    return byComps.template operator()<2, false>();
}

template <int B, bool S, int NC>
struct Unpack {
    static bool run(const PixelLayout& L, const std::uint8_t* src, std::size_t n, std::uint16_t* out, bool premul) {
        return unpackT<B, S, NC>(L, src, n, out, premul);
    }
};
template <int B, bool S, int NC>
struct Pack {
    static void run(const PixelLayout& L, const std::uint16_t* in, std::size_t n, std::uint8_t* dst) {
        packT<B, S, NC>(L, in, n, dst);
    }
};

bool unpack(const PixelLayout& L, const std::uint8_t* src, std::size_t n, std::uint16_t* out, bool wantPremul) {
    return dispatchLayout<Unpack>(L, src, n, out, wantPremul);
}
void pack(const PixelLayout& L, const std::uint16_t* in, std::size_t n, std::uint8_t* dst) {
    dispatchLayout<Pack>(L, in, n, dst);
}

// C counts the samples per pixel including alpha, which comes last. The same convention holds in
// blendOver(), horizontalPass() and finish().
void premultiply(std::uint16_t* px, std::size_t n, int C) {
    for (std::size_t i = 0; i < n; ++i, px += C) {
        const std::uint32_t a = px[C - 1];
        if (a == 65535u) continue;
        for (int c = 0; c < C - 1; ++c) px[c] = mul16(px[c], a);
    }
}

// Source-over: src = src + dst × (1 − src alpha), premultiplied.
void blendOver(std::uint16_t* src, const std::uint16_t* dst, std::size_t n, int C) {
    for (std::size_t i = 0; i < n; ++i, src += C, dst += C) {
        const std::uint32_t a = src[C - 1];
        if (a == 65535u) continue;
        const std::uint32_t inv = 65535u - a;
        // The loop takes in alpha as well, since it follows the same formula. Half-covering alpha
        // 32768 over an opaque pixel gives 32768 + 32767 = 65535. The cap catches sums that
        // rounding pushes one past full scale.
        for (int c = 0; c < C; ++c)
            src[c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535u, src[c] + mul16(dst[c], inv)));
    }
}

// ---------------------------------------------------------------------------
// Colour conversion between two spaces, on straight (not premultiplied)
// canonical samples with alpha carried along.

cmsUInt32Number lcmsFormat(ColorModel m) {
    switch (m) {
    // The extra channel is the alpha. LittleCMS does not convert it, but copies it across because
    // make() passes cmsFLAGS_COPY_ALPHA.
    case ColorModel::monochrome: return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(1) | BYTES_SH(2);
    case ColorModel::cmyk: return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(1) | BYTES_SH(2);
    default: return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(2);
    }
}

int compsOf(ColorModel m) { return m == ColorModel::monochrome ? 1 : m == ColorModel::cmyk ? 4 : 3; }

// Turns rows of one colour space into another. make() sets everything up and run() is const with
// caller-supplied scratch, so one converter can serve several chunks at once; cmsFLAGS_NOCACHE
// keeps the LittleCMS transform free of per-call state for the same reason.
class Converter {
public:
    ~Converter() {
        if (xf_) cmsDeleteTransform(xf_);
    }

    // Returns null when a space other than CMYK has no profile or when LittleCMS cannot build the
    // transform. Callers then draw nothing.
    static std::shared_ptr<const Converter> make(const ColorSpaceRef& src, const ColorSpaceRef& dst) {
        auto conv = std::make_shared<Converter>();
        conv->srcComps_ = compsOf(src->model());
        conv->dstComps_ = compsOf(dst->model());
        // Device CMYK has no profile: it goes to and comes from sRGB by the
        // naive formula.
        ColorSpaceRef from = src, to = dst;
        if (!src->lcmsProfile()) {
            if (src->model() != ColorModel::cmyk) return nullptr;
            conv->fromNaiveCMYK_ = true;
            from = ColorSpace::sRGB();
        }
        if (!dst->lcmsProfile()) {
            if (dst->model() != ColorModel::cmyk) return nullptr;
            conv->toNaiveCMYK_ = true;
            to = ColorSpace::sRGB();
        }
        // Relative colorimetric with black-point compensation: what image
        // editors use to convert pictures between spaces.
        if (!(from->model() == to->model() && from->sameAs(*to))) {
            // Reached only when the two profiled ends differ. Device CMYK to sRGB, for example,
            // has sRGB at both ends after the substitution above and works by formula alone, with
            // xf_ left null.
            conv->xf_ = cmsCreateTransform(static_cast<cmsHPROFILE>(from->lcmsProfile()), lcmsFormat(from->model()),
                                           static_cast<cmsHPROFILE>(to->lcmsProfile()), lcmsFormat(to->model()),
                                           INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA | cmsFLAGS_BLACKPOINTCOMPENSATION);
            if (!conv->xf_) return nullptr;
        }
        // This comes last because the table is filled by running the stages that were just set up.
        if (src->model() == ColorModel::monochrome) conv->buildGrayTable(dst->model() == ColorModel::rgb);
        return conv;
    }

    // in: n × (srcComps + 1) straight samples; out: n × (dstComps + 1).
    // scratch holds at least n × 10 samples.
    void run(const std::uint16_t* in, std::uint16_t* out, std::size_t n, std::uint16_t* scratch) const {
        // Gray input is a lookup: sample g selects dstComps_ entries starting at g × dstComps_,
        // and alpha is copied beside them.
        if (!grayTable_.empty()) {
            const int dc = dstComps_;
            for (std::size_t i = 0; i < n; ++i, in += 2, out += dc + 1) {
                const std::uint16_t* e = &grayTable_[static_cast<std::size_t>(in[0]) * dc];
                for (int c = 0; c < dc; ++c) out[c] = e[c];
                out[dc] = in[1];
            }
            return;
        }
        runStages(in, out, n, scratch);
    }

    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

private:
    // Runs up to three stages: CMYK to sRGB by formula, the profile transform, and sRGB to CMYK by
    // formula. Each stage reads what the one before it wrote, and the last one that applies writes
    // straight to out.
    void runStages(const std::uint16_t* in, std::uint16_t* out, std::size_t n, std::uint16_t* scratch) const {
        const std::uint16_t* cur = in;
        std::uint16_t* bufA = scratch;
        // An intermediate row is RGB with alpha, n × 4 samples. Splitting the scratch at n × 5
        // therefore keeps the two buffers apart within the n × 10 that callers provide.
        std::uint16_t* bufB = scratch + n * 5;
        if (fromNaiveCMYK_) {
            std::uint16_t* dst = (!xf_ && !toNaiveCMYK_) ? out : bufA;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint16_t* p = cur + i * 5;
                std::uint16_t* q = dst + i * 4;
                // Each channel is (1 − ink) × (1 − black). With no cyan and black at 32768, k is
                // 32767 and red comes out as 32767.
                const std::uint32_t k = 65535u - p[3];
                q[0] = mul16(65535u - p[0], k);
                q[1] = mul16(65535u - p[1], k);
                q[2] = mul16(65535u - p[2], k);
                q[3] = p[4];
            }
            cur = dst;
        }
        if (xf_) {
            std::uint16_t* dst = toNaiveCMYK_ ? bufB : out;
            cmsDoTransform(xf_, cur, dst, static_cast<cmsUInt32Number>(n));
            cur = dst;
        }
        if (toNaiveCMYK_) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint16_t* p = cur + i * 4;
                std::uint16_t* q = out + i * 5;
                const std::uint32_t mx = std::max({p[0], p[1], p[2]});
                const std::uint16_t alpha = p[3];
                // Pure black would divide by zero below, so it becomes black ink alone.
                if (mx == 0) {
                    q[0] = q[1] = q[2] = 0;
                    q[3] = 65535;
                } else {
                    // Black takes what the brightest channel lacks, and the other inks are
                    // measured relative to that channel. RGB 65535, 32768, 0 gives cyan 0, magenta
                    // 32767, yellow 65535 and black 0.
                    q[0] = static_cast<std::uint16_t>(((mx - p[0]) * 65535u + mx / 2) / mx);
                    q[1] = static_cast<std::uint16_t>(((mx - p[1]) * 65535u + mx / 2) / mx);
                    q[2] = static_cast<std::uint16_t>(((mx - p[2]) * 65535u + mx / 2) / mx);
                    q[3] = static_cast<std::uint16_t>(65535u - mx);
                }
                q[4] = alpha;
            }
        } else if (!xf_ && !fromNaiveCMYK_) {
            // No stage applies when both ends are the same space. The component counts then agree,
            // and the samples are copied with their alpha.
            std::memcpy(out, in, n * (srcComps_ + 1) * sizeof(std::uint16_t));
        }
    }

    // A gray source has one input sample: its whole conversion fits a table.
    // The neutral axis of a gray profile lands on equal red, green and blue;
    // the table holds them exactly equal so neutral files stay neutral.
    void buildGrayTable(bool snapNeutral) {
        constexpr std::size_t N = 65536;
        // Converts each of the 65536 gray levels once, at full alpha, through the stages a row
        // would otherwise go through.
        std::vector<std::uint16_t> in(N * 2), out(N * (dstComps_ + 1)), scratch(N * 10);
        for (std::size_t g = 0; g < N; ++g) {
            in[2 * g] = static_cast<std::uint16_t>(g);
            in[2 * g + 1] = 65535;
        }
        runStages(in.data(), out.data(), N, scratch.data());
        grayTable_.resize(N * dstComps_);
        for (std::size_t g = 0; g < N; ++g) {
            const std::uint16_t* p = &out[g * (dstComps_ + 1)];
            std::uint16_t* q = &grayTable_[g * dstComps_];
            for (int c = 0; c < dstComps_; ++c) q[c] = p[c];
            if (snapNeutral) {
                const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
                // A spread up to 655, about one percent of full scale, is treated as neutral and
                // replaced by the mean: 32000, 32010, 32005 becomes 32005 three times. A wider
                // spread is a real tint and stays.
                if (hi - lo <= 655) {
                    const auto mean = static_cast<std::uint16_t>((p[0] + p[1] + p[2] + 1) / 3);
                    q[0] = q[1] = q[2] = mean;
                }
            }
        }
    }

    int srcComps_ = 3, dstComps_ = 3;
    bool fromNaiveCMYK_ = false, toNaiveCMYK_ = false;
    cmsHTRANSFORM xf_ = nullptr;
    std::vector<std::uint16_t> grayTable_;
};

// Converters are costly to build (a LittleCMS transform, a gray table) and
// the program draws between the same few spaces again and again.
std::shared_ptr<const Converter> converterFor(const ColorSpaceRef& src, const ColorSpaceRef& dst) {
    // Weak references let the cache remember spaces without keeping them alive. The raw pointers
    // give a quick first comparison, but a freed address can be reused by a new space, so a match
    // also has to lock to the same objects.
    struct Entry {
        std::weak_ptr<const ColorSpace> src, dst;
        const ColorSpace* srcRaw;
        const ColorSpace* dstRaw;
        std::shared_ptr<const Converter> conv;
    };
    static std::mutex mutex;
    static std::vector<Entry> cache;
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < cache.size(); ++i) {
            Entry& e = cache[i];
            if (e.srcRaw != src.get() || e.dstRaw != dst.get()) continue;
            auto s = e.src.lock();
            auto d = e.dst.lock();
            if (s.get() != src.get() || d.get() != dst.get()) continue;
            // The converter is copied out before the rotation, because e names a slot and the slot
            // holds another entry afterwards. Moving the hit to the front keeps the list in order
            // of last use.
            auto conv = e.conv;
            std::rotate(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(i),
                        cache.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return conv;
        }
    }
    // Built outside the lock, so a slow build does not hold up draws that find theirs in the
    // cache. Two threads that miss at the same time each build one, and the entry inserted later
    // is the one found from then on.
    auto conv = Converter::make(src, dst);
    if (!conv) return nullptr;
    std::lock_guard lock(mutex);
    // Entries whose spaces are gone can never match again.
    std::erase_if(cache, [](const Entry& e) { return e.src.expired() || e.dst.expired(); });
    cache.insert(cache.begin(), Entry{src, dst, src.get(), dst.get(), conv});
    // The last entry is the one unused for longest. Draws still running with it hold their own
    // shared pointer.
    if (cache.size() > 16) cache.pop_back();
    return conv;
}

// ---------------------------------------------------------------------------
// Resampling weights along one axis.

struct AxisWeights {
    // The taps of all target indices lie end to end in w. Entry i uses count[i] weights from
    // offset[i], applied to the source samples from start[i] on. start is absolute, while i counts
    // from the first target index asked for.
    std::vector<std::int64_t> start;     // first source index of each target index
    std::vector<std::uint32_t> count;    // number of taps
    std::vector<std::size_t> offset;     // into w
    std::vector<float> w;
    // The span of source indices that some target index uses, both ends included. The starting
    // values give way to the first entry added.
    std::int64_t minSrc = LLONG_MAX, maxSrc = -1;
};

enum class Kernel { box, triangle, catmullRom, lanczos3 };

double kernelAt(Kernel k, double x) {
    x = std::fabs(x);
    switch (k) {
    case Kernel::triangle: return x < 1 ? 1 - x : 0;
    case Kernel::catmullRom:
        if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
        if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
        return 0;
    case Kernel::lanczos3: {
        // The sine quotient is 0 / 0 at the centre, where its limit is 1.
        if (x < 1e-9) return 1;
        if (x >= 3) return 0;
        const double px = std::numbers::pi * x;
        return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
    }
    case Kernel::box: return x <= 0.5 ? 1 : 0;
    }
    return 0;
}

// Half the width of each kernel, in the units kernelAt() takes. Weights outside it are zero.
double kernelRadius(Kernel k) {
    switch (k) {
    case Kernel::triangle: return 1;
    case Kernel::catmullRom: return 2;
    case Kernel::lanczos3: return 3;
    case Kernel::box: return 0.5;
    }
    return 1;
}

// Target index d covers [d, d + 1); the picture spans [origin, origin + extent)
// of the target and srcN samples. Taps outside the picture fold onto its edge.
AxisWeights axisWeights(std::size_t srcN, double origin, double extent, std::size_t d0, std::size_t d1, bool high) {
    AxisWeights aw;
    const double scale = extent / static_cast<double>(srcN);  // target pixels per source pixel
    const bool down = scale < 1;
    // Reducing and enlarging use different kernels. When reducing, the kernel is widened by 1 /
    // scale so that each source sample contributes; when enlarging, it keeps its own width in
    // source samples.
    const Kernel kernel = high ? (down ? Kernel::lanczos3 : Kernel::catmullRom) : (down ? Kernel::box : Kernel::triangle);
    const double f = down ? scale : 1.0;
    const double radius = kernelRadius(kernel) / f;
    const std::int64_t last = static_cast<std::int64_t>(srcN) - 1;
    const std::size_t n = d1 - d0;
    aw.start.resize(n);
    aw.count.resize(n);
    aw.offset.resize(n);
    std::vector<double> taps;
    for (std::size_t i = 0; i < n; ++i) {
        // The centre of the target pixel in source coordinates, where sample k covers [k, k + 1).
        // Four targets over two samples have scale 2, so target 0 lands at 0.25.
        const double u = (static_cast<double>(d0 + i) + 0.5 - origin) / scale;
        std::int64_t lo, hi;
        if (kernel == Kernel::box) {
            // The box takes each sample it touches, however slightly. The other kernels take the
            // samples whose centres k + 0.5 lie within the radius.
            lo = static_cast<std::int64_t>(std::floor(u - radius));
            hi = static_cast<std::int64_t>(std::ceil(u + radius)) - 1;
        } else {
            lo = static_cast<std::int64_t>(std::ceil(u - radius - 0.5));
            hi = static_cast<std::int64_t>(std::floor(u + radius - 0.5));
        }
        const std::int64_t clo = std::clamp<std::int64_t>(lo, 0, last);
        const std::int64_t chi = std::clamp<std::int64_t>(hi, 0, last);
        taps.assign(static_cast<std::size_t>(chi - clo + 1), 0.0);
        double sum = 0;
        for (std::int64_t k = lo; k <= hi; ++k) {
            double w;
            if (kernel == Kernel::box) {
                // The weight is the exact overlap of the sample with the box. Reducing 5 samples
                // to 2 gives a radius of 1.25, so target 0 covers 0 to 2.5 with weights 1, 1 and
                // 0.5, which become 0.4, 0.4 and 0.2.
                const double a = std::max(static_cast<double>(k), u - radius);
                const double b = std::min(static_cast<double>(k + 1), u + radius);
                w = b > a ? b - a : 0;
            } else {
                w = kernelAt(kernel, (static_cast<double>(k) + 0.5 - u) * f);
            }
            // Folding adds an outside tap to the edge sample. In the enlargement from 2 to 4,
            // target 0 has weight 0.25 at sample −1 and 0.75 at sample 0; both end up on sample 0,
            // so the edge does not darken.
            taps[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, last) - clo)] += w;
            sum += w;
        }
        // With no usable weight, the division below would fail, so the sample under the centre is
        // taken whole.
        if (std::fabs(sum) < 1e-12) {
            const std::int64_t nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(u)), 0, last);
            aw.start[i] = nearest;
            aw.count[i] = 1;
            aw.offset[i] = aw.w.size();
            aw.w.push_back(1.0f);
        } else {
            // Trim zero taps at both ends.
            std::size_t a = 0, b = taps.size();
            while (a + 1 < b && taps[a] == 0) ++a;
            while (b > a + 1 && taps[b - 1] == 0) --b;
            // The trimming loops leave at least one tap, so count is not 0 and start stays within
            // the picture.
            aw.start[i] = clo + static_cast<std::int64_t>(a);
            aw.count[i] = static_cast<std::uint32_t>(b - a);
            aw.offset[i] = aw.w.size();
            // Dividing by the sum makes the weights add up to 1, so an area of one colour keeps
            // that colour.
            for (std::size_t t = a; t < b; ++t) aw.w.push_back(static_cast<float>(taps[t] / sum));
        }
        aw.minSrc = std::min(aw.minSrc, aw.start[i]);
        aw.maxSrc = std::max(aw.maxSrc, aw.start[i] + static_cast<std::int64_t>(aw.count[i]) - 1);
    }
    return aw;
}

// src begins at source index cmin, not at column 0, hence the subtraction from start. Filtering
// premultiplied samples stops the hidden colour of transparent pixels from bleeding into their
// neighbours.
template <int C>
void horizontalPass(const AxisWeights& hw, std::int64_t cmin, const std::uint16_t* src, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i, out += C) {
        float acc[C] = {};
        const std::uint16_t* p = src + static_cast<std::size_t>(hw.start[i] - cmin) * C;
        const float* w = &hw.w[hw.offset[i]];
        for (std::uint32_t t = 0; t < hw.count[i]; ++t, p += C)
            for (int c = 0; c < C; ++c) acc[c] += w[t] * static_cast<float>(p[c]);
        for (int c = 0; c < C; ++c) out[c] = acc[c];
    }
}

void horizontal(int C, const AxisWeights& hw, std::int64_t cmin, const std::uint16_t* src, std::size_t n, float* out) {
    // Two, four and five samples stand for gray, RGB and CMYK, each with alpha. The switch gives
    // the inner loops a fixed size.
    switch (C) {
    case 2: horizontalPass<2>(hw, cmin, src, n, out); break;
    case 4: horizontalPass<4>(hw, cmin, src, n, out); break;
    default: horizontalPass<5>(hw, cmin, src, n, out); break;
    }
}

// Filtered sums back to valid premultiplied samples. Returns whether any
// pixel is not fully opaque.
bool finish(const float* acc, std::size_t n, int C, std::uint16_t* out) {
    bool translucent = false;
    for (std::size_t i = 0; i < n; ++i, acc += C, out += C) {
        // Adding 0.5 and truncating rounds to nearest. The clamp is needed because the Catmull-Rom
        // and Lanczos kernels have negative weights and can overshoot near sharp edges.
        const float av = std::clamp(acc[C - 1] + 0.5f, 0.0f, 65535.0f);
        const auto a = static_cast<std::uint16_t>(av);
        out[C - 1] = a;
        if (a != 65535) translucent = true;
        for (int c = 0; c < C - 1; ++c) {
            // Colour is held to the rounded alpha of its own pixel, so the row stays validly
            // premultiplied: alpha 30000 with a colour sum of 30400 stores 30000.
            const float v = std::clamp(acc[c] + 0.5f, 0.0f, static_cast<float>(a));
            out[c] = static_cast<std::uint16_t>(v);
        }
    }
    return translucent;
}

// ---------------------------------------------------------------------------

struct Pipeline {
    // What a draw needs to turn source pixels into target pixels. A null conv means both share a
    // colour space. Cs and Cd are the samples per pixel of source and target, alpha included.
    const Image* image = nullptr;
    PixelLayout srcL, dstL;
    const Converter* conv = nullptr;
    int Cs = 4, Cd = 4;

    // n source pixels (in the source's layout) → canonical target samples.
    bool convert(const std::uint8_t* px, std::size_t n, std::uint16_t* out, std::vector<std::uint16_t>& scratch) const {
        if (!conv) return unpack(srcL, px, n, out, true);
        // The first n × Cs samples hold the straight row and the n × 10 after them are the
        // converter's scratch. RowReducer::band() sizes its buffer by the same sum.
        if (scratch.size() < n * (static_cast<std::size_t>(Cs) + 10)) scratch.resize(n * (static_cast<std::size_t>(Cs) + 10));
        std::uint16_t* straight = scratch.data();
        // Profiles and the CMYK formulas work on real colour values, so alpha is divided out first
        // and multiplied back in after the conversion. Opaque rows skip the second step.
        const bool translucent = unpack(srcL, px, n, straight, false);
        conv->run(straight, out, n, straight + n * static_cast<std::size_t>(Cs));
        if (translucent) premultiply(out, n, Cd);
        return translucent;
    }

    void store(std::uint8_t* dst, std::uint16_t* canon, std::size_t n, bool translucent,
               std::vector<std::uint16_t>& scratch) const {
        // An opaque row simply replaces the target. A translucent one reads the target back in
        // canonical form and is blended over it, which overwrites canon.
        if (translucent) {
            if (scratch.size() < n * static_cast<std::size_t>(Cd)) scratch.resize(n * static_cast<std::size_t>(Cd));
            unpack(dstL, dst, n, scratch.data(), true);
            blendOver(canon, scratch.data(), n, Cd);
        }
        pack(dstL, canon, n, dst);
    }
};

bool pixelSpan(double origin, double extent, std::size_t limit, std::size_t& d0, std::size_t& d1) {
    // A pixel belongs to the span when its centre lies in [origin, origin + extent), so two
    // rectangles that share an edge do not both claim a pixel. Origin 1.5 with extent 2 gives
    // pixels 1 and 2, whose centres are 1.5 and 2.5.
    double lo = std::ceil(origin - 0.5);
    double hi = std::ceil(origin + extent - 0.5);
    lo = std::max(lo, 0.0);
    // Clamping happens while the values are still doubles, because converting one that is negative
    // or too large to size_t is undefined.
    hi = std::min(hi, static_cast<double>(limit));
    if (!(hi > lo)) return false;
    d0 = static_cast<std::size_t>(lo);
    d1 = static_cast<std::size_t>(hi);
    return true;
}

// Small draws run as one piece. Larger ones get up to four chunks per worker, which evens out
// chunks of unequal cost, but no more chunks than rows.
std::size_t chunkCount(std::size_t rows, std::size_t pixels) {
    if (pixels < 65536 || rows < 2) return 1;
    return std::min(rows, dispatch::workerCount() * 4);
}

}  // namespace

// The target needs memory, a colour space, a format this layer can write, and rows long enough for
// its width. The drawing code relies on this and does not check again.
bool validTarget(const DrawTarget& t) {
    if (!t.data || !t.space) return false;
    if (!describe(t.format, t.space->model())) return false;
    return fits(t.width, t.height, t.bytesPerRow, t.format, t.bytesPerRow * t.height);
}

namespace {

void drawImageUnchecked(const DrawTarget& t, const Image& image, const Rect& r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height)) return;
    if (r.width <= 0 || r.height <= 0) return;
    const std::size_t srcW = image.width(), srcH = image.height();
    if (srcW == 0 || srcH == 0) return;

    auto srcModel = modelFor(image.format(), image.colorSpace().get());
    if (!srcModel) return;
    const ColorSpaceRef srcSpace = image.colorSpace() ? image.colorSpace() : defaultSpace(*srcModel);
    Pipeline pl;
    pl.image = &image;
    auto sl = describe(image.format(), *srcModel);
    auto dl = describe(t.format, t.space->model());
    if (!sl || !dl) return;
    pl.srcL = *sl;
    pl.dstL = *dl;
    pl.Cs = pl.srcL.colorComps + 1;
    pl.Cd = pl.dstL.colorComps + 1;
    // Holds the converter for the length of the draw. pl keeps a bare pointer, and the cache may
    // drop its entry meanwhile.
    std::shared_ptr<const Converter> conv;
    if (!(srcSpace->model() == t.space->model() && srcSpace->sameAs(*t.space))) {
        conv = converterFor(srcSpace, t.space);
        if (!conv) return;
        pl.conv = conv.get();
    }

    // Target memory has its first row at the top; the rectangle's y points up.
    const double left = r.x;
    // In a target 100 rows high, a rectangle at y 10 with height 30 starts at row 60.
    const double top = static_cast<double>(t.height) - (r.y + r.height);
    std::size_t i0, i1, j0, j1;
    if (!pixelSpan(left, r.width, t.width, i0, i1) || !pixelSpan(top, r.height, t.height, j0, j1)) return;
    const std::size_t cols = i1 - i0, rows = j1 - j0;
    const std::size_t srcPB = static_cast<std::size_t>(pl.srcL.pixelBytes);
    const std::size_t dstPB = static_cast<std::size_t>(pl.dstL.pixelBytes);
    // A picture that declines interpolation is drawn with nearest samples whatever the target asks
    // for.
    const Interpolation quality = image.shouldInterpolate() ? t.interpolation : Interpolation::none;
    // At original size and on whole pixel positions, filtering would change nothing, so the
    // samples are taken straight across.
    const bool exact = r.width == static_cast<double>(srcW) && r.height == static_cast<double>(srcH) &&
                       left == std::floor(left) && top == std::floor(top);

    if (exact || quality == Interpolation::none) {
        // One source pixel per target pixel.
        std::vector<std::size_t> colIndex;
        auto nearest = [](std::size_t d, double origin, double extent, std::size_t n) {
            // Maps the target pixel's centre into the source and takes the sample it falls in.
            // With 3 samples over 6 pixels, pixel 2 gives 2.5 × 3 / 6 = 1.25, so sample 1.
            const double u = (static_cast<double>(d) + 0.5 - origin) * static_cast<double>(n) / extent;
            return static_cast<std::size_t>(std::clamp(std::floor(u), 0.0, static_cast<double>(n - 1)));
        };
        if (!exact) {
            colIndex.resize(cols);
            for (std::size_t i = 0; i < cols; ++i) colIndex[i] = nearest(i0 + i, left, r.width, srcW);
        }
        const std::size_t chunks = chunkCount(rows, rows * cols);
        dispatch::concurrentPerform(chunks, [&](std::size_t chunk) {
            // Consecutive chunks share their boundary, so each row belongs to one chunk: 10 rows
            // in 4 chunks split at 0, 2, 5, 7 and 10. Chunks therefore write to separate target
            // rows and need no lock.
            const std::size_t ja = j0 + rows * chunk / chunks, jb = j0 + rows * (chunk + 1) / chunks;
            std::vector<std::uint16_t> canon(cols * static_cast<std::size_t>(pl.Cd)), scratch, dstScratch;
            std::vector<std::uint8_t> gathered(exact ? 0 : cols * srcPB);
            for (std::size_t j = ja; j < jb; ++j) {
                const std::size_t sy = exact ? j - static_cast<std::size_t>(top) : nearest(j, top, r.height, srcH);
                const std::uint8_t* srcRow = image.bytes() + sy * image.bytesPerRow();
                const std::uint8_t* px;
                if (exact) {
                    px = srcRow + (i0 - static_cast<std::size_t>(left)) * srcPB;
                } else {
                    // Gathers the chosen pixels side by side, still in the source format, so that
                    // convert() can treat them as an ordinary row.
                    for (std::size_t i = 0; i < cols; ++i)
                        std::memcpy(&gathered[i * srcPB], srcRow + colIndex[i] * srcPB, srcPB);
                    px = gathered.data();
                }
                const bool translucent = pl.convert(px, cols, canon.data(), scratch);
                pl.store(t.data + j * t.bytesPerRow + i0 * dstPB, canon.data(), cols, translucent, dstScratch);
            }
        });
        return;
    }

    // Separable filtering: each chunk of target rows converts the source rows
    // it needs, filters them horizontally, and accumulates them into its rows.
    const bool high = quality == Interpolation::high;
    const AxisWeights hw = axisWeights(srcW, left, r.width, i0, i1, high);
    const AxisWeights vw = axisWeights(srcH, top, r.height, j0, j1, high);
    // Columns outside the filter's reach are not converted. When a rectangle is mostly off the
    // target, this saves most of each source row.
    const std::int64_t cmin = hw.minSrc;
    const std::size_t srcCols = static_cast<std::size_t>(hw.maxSrc - hw.minSrc + 1);
    const std::size_t C = static_cast<std::size_t>(pl.Cd);
    const std::size_t rowFloats = cols * C;
    // Caps a chunk's accumulator at about 8 MiB. A thousand RGB columns take 4000 floats, or 16000
    // bytes, per row, which allows 524 rows.
    const std::size_t maxRowsPerChunk = std::max<std::size_t>(1, (8u << 20) / (rowFloats * sizeof(float)));
    std::size_t chunks = chunkCount(rows, rows * cols);
    // Large targets may need more chunks than the worker count suggests to stay within that cap.
    chunks = std::max(chunks, (rows + maxRowsPerChunk - 1) / maxRowsPerChunk);
    dispatch::concurrentPerform(chunks, [&](std::size_t chunk) {
        const std::size_t ja = rows * chunk / chunks, jb = rows * (chunk + 1) / chunks;  // offsets from j0
        if (ja >= jb) return;
        // The union of the source rows this chunk's targets use. Neighbouring chunks can overlap
        // here and each convert the shared rows for themselves, which keeps them independent.
        std::int64_t rmin = LLONG_MAX, rmax = -1;
        for (std::size_t j = ja; j < jb; ++j) {
            rmin = std::min(rmin, vw.start[j]);
            rmax = std::max(rmax, vw.start[j] + static_cast<std::int64_t>(vw.count[j]) - 1);
        }
        std::vector<float> acc((jb - ja) * rowFloats, 0.0f), hrow(rowFloats);
        std::vector<std::uint16_t> canonSrc(srcCols * C), canon(rowFloats), scratch, dstScratch;
        for (std::int64_t sy = rmin; sy <= rmax; ++sy) {
            const std::uint8_t* px = image.bytes() + static_cast<std::size_t>(sy) * image.bytesPerRow() +
                                     static_cast<std::size_t>(cmin) * srcPB;
            pl.convert(px, srcCols, canonSrc.data(), scratch);
            // Each source row is filtered horizontally once per chunk and then added, with its
            // vertical weight, to the target rows that use it.
            horizontal(pl.Cd, hw, cmin, canonSrc.data(), cols, hrow.data());
            for (std::size_t j = ja; j < jb; ++j) {
                const std::int64_t k = sy - vw.start[j];
                if (k < 0 || k >= static_cast<std::int64_t>(vw.count[j])) continue;
                const float w = vw.w[vw.offset[j] + static_cast<std::size_t>(k)];
                float* a = &acc[(j - ja) * rowFloats];
                for (std::size_t q = 0; q < rowFloats; ++q) a[q] += w * hrow[q];
            }
        }
        for (std::size_t j = ja; j < jb; ++j) {
            // Whether blending is needed is decided from the filtered alpha, so the result of
            // convert() is not used above.
            const bool translucent = finish(&acc[(j - ja) * rowFloats], cols, pl.Cd, canon.data());
            pl.store(t.data + (j0 + j) * t.bytesPerRow + i0 * dstPB, canon.data(), cols, translucent, dstScratch);
        }
    });
}

}  // namespace

void drawImage(const DrawTarget& t, const Image& image, const Rect& r) {
    if (!validTarget(t)) return;
    // A draw has no way to report failure: when its working memory cannot be
    // had, the target is left as far as it got.
    try {
        drawImageUnchecked(t, image, r);
    } catch (const std::bad_alloc&) {
    }
}

// Draws a picture into a large target in bands of source rows, so that one call does not work
// through the whole source. Targets below bandThreshold bytes and pictures of a single row are
// drawn in one go.
void drawWholeImage(const DrawTarget& t, const Image& image, const Rect& rect, std::size_t bandThreshold) {
    const std::size_t H = image.height();
    const std::size_t contextBytes = t.bytesPerRow * t.height;
    if (contextBytes < bandThreshold || H < 2) {
        drawImage(t, image, rect);
        return;
    }
    const std::size_t rowBytes = std::max<std::size_t>(image.bytesPerRow(), 1);
    // A band covers about 256 MiB of source rows. Rows above 32 MiB would come out at fewer than
    // eight per band, so eight is used for them.
    std::size_t rowsPerBand = (std::size_t{1} << 28) / rowBytes;
    if (image.bytesPerRow() > (std::size_t{1} << 25)) rowsPerBand = 8;
    rowsPerBand = std::max<std::size_t>(rowsPerBand, 1);
    const double h = static_cast<double>(H);
    std::size_t m = 0;
    while (m < H) {
        const std::size_t o = m + std::min(rowsPerBand, H - m);
        // Each piece takes up to two extra rows on either side, which gives the filter real
        // neighbours at a seam instead of a folded edge. m moves on by the band without these
        // extras.
        const std::size_t s = m >= 2 ? m - 2 : 0;
        const std::size_t e = std::min(o + 2, H);
        ImageRef piece = image.croppingRows(s, e);
        if (!piece) {
            drawImage(t, image, rect);
            return;
        }
        // Places the piece where its rows fall in the full picture, with y pointing up. For a
        // rectangle 100 high at y 0 and 50 source rows, rows 0 to 10 go to y 80 with height 20.
        Rect slice{rect.x, rect.y + rect.height * (h - static_cast<double>(e)) / h, rect.width,
                   rect.height * static_cast<double>(e - s) / h};
        drawImage(t, *piece, slice);
        m = o;
    }
}

}  // namespace derodedo::gfx::detail

namespace derodedo::gfx::detail {

// Everything create() works out. The bands read it through a plain pointer, so the reducer must
// outlive them, and nothing here changes once a band exists.
struct RowReducer::State {
    DrawTarget target;
    Pipeline pl;
    std::shared_ptr<const Converter> conv;
    AxisWeights hw, vw;
    std::size_t srcW = 0, srcH = 0;
    std::size_t cols = 0, rows = 0, srcCols = 0;
    std::int64_t cmin = 0;
    // The first and the last source row of a target row never go down from
    // one target row to the next: finished rows free their accumulator.
    bool monotone = true;
};

// One run of target rows being built up. The accumulator rows form a ring: target row j uses slot
// (j − j0) % ring, which is free again once the row has been written.
struct RowReducer::Band::State {
    const RowReducer::State* r = nullptr;
    std::size_t j0 = 0, j1 = 0, next = 0;  // next: the first target row not yet written
    std::size_t first = 0, last = 0;        // the source rows the band uses
    std::size_t ring = 1;                   // accumulator rows in use at most
    std::vector<float> acc, hrow;
    std::vector<std::uint16_t> canonSrc, canon, scratch, dstScratch;

    void write(std::size_t j) {
        const std::size_t rowFloats = r->cols * static_cast<std::size_t>(r->pl.Cd);
        float* a = &acc[((j - j0) % ring) * rowFloats];
        const bool translucent = finish(a, r->cols, r->pl.Cd, canon.data());
        r->pl.store(r->target.data + j * r->target.bytesPerRow, canon.data(), r->cols, translucent, dstScratch);
        // The slot passes to target row j + ring, whose sum has to start at zero.
        std::fill(a, a + rowFloats, 0.0f);
    }
};

RowReducer::RowReducer(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The destructors are defined here, where State is complete, because unique_ptr needs the full
// type to delete it.
RowReducer::~RowReducer() = default;
RowReducer::Band::Band(std::unique_ptr<State> s) : s_(std::move(s)) {}
RowReducer::Band::~Band() = default;

// Prepares the reduction of a whole picture to the whole target, with the same choice of spaces
// and layouts as a direct draw but without needing the pixels yet. Returns null for an invalid
// target, an empty source, a format and space that do not fit, or a conversion that cannot be
// built.
std::unique_ptr<RowReducer> RowReducer::create(const DrawTarget& target, std::size_t srcWidth, std::size_t srcHeight,
                                               const PixelFormat& format, const ColorSpaceRef& space) {
    if (!validTarget(target) || srcWidth == 0 || srcHeight == 0) return nullptr;
    auto srcModel = modelFor(format, space.get());
    if (!srcModel) return nullptr;
    const ColorSpaceRef srcSpace = space ? space : defaultSpace(*srcModel);
    auto sl = describe(format, *srcModel);
    auto dl = describe(target.format, target.space->model());
    if (!sl || !dl) return nullptr;
    auto s = std::make_unique<State>();
    s->target = target;
    s->pl.srcL = *sl;
    s->pl.dstL = *dl;
    s->pl.Cs = s->pl.srcL.colorComps + 1;
    s->pl.Cd = s->pl.dstL.colorComps + 1;
    if (!(srcSpace->model() == target.space->model() && srcSpace->sameAs(*target.space))) {
        s->conv = converterFor(srcSpace, target.space);
        if (!s->conv) return nullptr;
        s->pl.conv = s->conv.get();
    }
    s->srcW = srcWidth;
    s->srcH = srcHeight;
    s->cols = target.width;
    s->rows = target.height;
    // The last argument selects the simpler kernels: a box average when reducing, linear
    // interpolation when enlarging.
    s->hw = axisWeights(srcWidth, 0, static_cast<double>(target.width), 0, target.width, false);
    s->vw = axisWeights(srcHeight, 0, static_cast<double>(target.height), 0, target.height, false);
    s->cmin = s->hw.minSrc;
    s->srcCols = static_cast<std::size_t>(s->hw.maxSrc - s->hw.minSrc + 1);
    // Compares each target row's first source row and end with those of the row before. band() and
    // add() take shortcuts that hold only while neither goes back.
    for (std::size_t j = 1; j < s->rows; ++j) {
        const auto end = [&](std::size_t k) { return s->vw.start[k] + static_cast<std::int64_t>(s->vw.count[k]); };
        if (s->vw.start[j] < s->vw.start[j - 1] || end(j) < end(j - 1)) s->monotone = false;
    }
    return std::unique_ptr<RowReducer>(new RowReducer(std::move(s)));
}

std::size_t RowReducer::targetRows() const { return s_->rows; }

// The half-open range of source rows that target rows j0 to j1 draw on, or {0, 0} for an empty
// range. Reducing 400 rows to 100, target rows 10 and 11 need source rows 40 up to but not
// including 48.
std::pair<std::size_t, std::size_t> RowReducer::sourceRows(std::size_t j0, std::size_t j1) const {
    j1 = std::min(j1, s_->rows);
    std::int64_t lo = LLONG_MAX, hi = 0;
    for (std::size_t j = j0; j < j1; ++j) {
        lo = std::min(lo, s_->vw.start[j]);
        hi = std::max(hi, s_->vw.start[j] + static_cast<std::int64_t>(s_->vw.count[j]));
    }
    if (j0 >= j1) return {0, 0};
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

// Starts a band for target rows j0 up to but not including j1. Null means the range is empty or
// its buffers could not be allocated.
std::unique_ptr<RowReducer::Band> RowReducer::band(std::size_t j0, std::size_t j1) const {
    const State& r = *s_;
    j1 = std::min(j1, r.rows);
    if (j0 >= j1) return nullptr;
    try {
        auto b = std::make_unique<Band::State>();
        b->r = &r;
        b->j0 = b->next = j0;
        b->j1 = j1;
        std::tie(b->first, b->last) = sourceRows(j0, j1);
        // Rows open at once: those that start before the first open one ends.
        b->ring = j1 - j0;
        if (r.monotone) {
            std::size_t most = 1;
            // k only moves forward, so the scan is linear. Reducing 5 rows to 2, target 0 ends at
            // row 3 while target 1 starts at row 2: both are open at once and the ring needs 2
            // slots. A clean 4 to 1 reduction needs 1.
            for (std::size_t j = j0, k = j0; j < j1; ++j) {
                const std::int64_t end = r.vw.start[j] + static_cast<std::int64_t>(r.vw.count[j]);
                k = std::max(k, j);
                while (k < j1 && r.vw.start[k] < end) ++k;
                most = std::max(most, k - j);
            }
            b->ring = std::min(most, j1 - j0);
        }
        const auto C = static_cast<std::size_t>(r.pl.Cd);
        b->acc.assign(b->ring * r.cols * C, 0.0f);
        b->hrow.resize(r.cols * C);
        b->canonSrc.resize(r.srcCols * C);
        b->canon.resize(r.cols * C);
        // Sized to what convert() and store() ask for, so neither has to grow a buffer and add()
        // allocates nothing.
        b->scratch.resize(r.srcCols * (static_cast<std::size_t>(r.pl.Cs) + 10));
        b->dstScratch.resize(r.cols * C);
        return std::unique_ptr<Band>(new Band(std::move(b)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Takes source row sy, given from its first column. Rows have to arrive in ascending order, each
// one once, because a target row is written as soon as its last source row comes in, whether or
// not earlier ones were seen. Rows the band does not use are ignored, so a caller may pass more
// than sourceRows() names.
void RowReducer::Band::add(std::size_t sy, const std::uint8_t* row) {
    State& b = *s_;
    const RowReducer::State& r = *b.r;
    if (sy < b.first || sy >= b.last || b.next >= b.j1) return;
    const std::size_t C = static_cast<std::size_t>(r.pl.Cd);
    const std::uint8_t* px = row + static_cast<std::size_t>(r.cmin) * static_cast<std::size_t>(r.pl.srcL.pixelBytes);
    r.pl.convert(px, r.srcCols, b.canonSrc.data(), b.scratch);
    horizontal(r.pl.Cd, r.hw, r.cmin, b.canonSrc.data(), r.cols, b.hrow.data());
    const std::size_t rowFloats = r.cols * C;
    const auto y = static_cast<std::int64_t>(sy);
    for (std::size_t j = b.next; j < b.j1; ++j) {
        const std::int64_t k = y - r.vw.start[j];
        if (k < 0) {
            // When starts do not go back, no later target row can use this source row either.
            // Otherwise the rest still has to be looked at.
            if (r.monotone) break;
            continue;
        }
        if (k >= static_cast<std::int64_t>(r.vw.count[j])) continue;
        const float w = r.vw.w[r.vw.offset[j] + static_cast<std::size_t>(k)];
        float* a = &b.acc[((j - b.j0) % b.ring) * rowFloats];
        const float* h = b.hrow.data();
        for (std::size_t q = 0; q < rowFloats; ++q) a[q] += w * h[q];
    }
    // Writes the target rows whose last source row has now been reached. In the 5 to 2 reduction,
    // source row 2 completes target 0 after also adding its share to target 1, which waits in the
    // other slot until row 4.
    while (b.next < b.j1 && r.vw.start[b.next] + static_cast<std::int64_t>(r.vw.count[b.next]) - 1 <= y) {
        b.write(b.next);
        ++b.next;
    }
}

}  // namespace derodedo::gfx::detail
