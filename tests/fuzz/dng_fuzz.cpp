// The fuzz entry of the raw container and codecs: one input is read as a
// lossless JPEG stream and as a DNG, and everything the file allows is done
// with it (values, preview, layout, calibration, every tile, a rewrite and a
// re-read). Only the layer's own refusals may come out; anything else, or a
// memory error, is a finding.

#include "imaging/dng/DNGFile.h"
#include "imaging/dng/JXLTile.h"
#include "imaging/dng/LJ92.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

using namespace derodedo;

namespace {

void codec(std::span<const std::uint8_t> bytes) {
    LJ92::Decoded d;
    try {
        d = LJ92::decode(bytes);
    } catch (const LJ92::Failure&) {
        return;
    }
    const LJ92::Frame& f = d.frame;
    if (f.precision < 1 || f.precision > 16 || f.width < 1 || f.height < 1 || f.components < 1 ||
        d.samples.size() != f.sampleCount() || d.samples.size() > (std::size_t{1} << 20))
        return;
    // Whatever decoded must come back through the encoder, clamped.
    const auto stream = LJ92::encode(d.samples, f);
    const auto back = LJ92::decode(stream);
    const auto maxv = static_cast<std::uint16_t>((1u << f.precision) - 1u);
    if (!(back.frame == f)) std::abort();
    for (std::size_t i = 0; i < d.samples.size(); ++i)
        if (back.samples[i] != std::min(d.samples[i], maxv)) std::abort();
}

void container(const std::uint8_t* data, std::size_t size) {
    std::optional<DNGFile> file;
    try {
        file.emplace(DNGFile::Bytes(data, data + size));
    } catch (const DNGFile::Failure&) {
        return;
    }
    const DNGFile& f = *file;
    for (const auto& ifd : f.ifds()) {
        for (const auto& e : ifd.entries) {
            (void)f.ints(e);
            (void)f.doubles(e);
            (void)f.bytes(e);
        }
        (void)f.string(271, &ifd);
    }
    (void)f.previewJPEG();

    DNGFile::Layout layout;
    try {
        layout = f.layout();
    } catch (const DNGFile::Failure&) {
        return;
    }
    try {
        const auto cal = f.calibration(layout);
        for (std::int64_t r = 0; r < 3; ++r)
            for (std::int64_t c = 0; c < 3; ++c)
                for (std::int64_t s = 0; s < layout.samples; ++s) (void)cal.blackAt(r, c, s, layout.samples);
    } catch (const DNGFile::Failure&) {
    }
    DNGFile::Samples samples;
    try {
        samples = f.samples();
    } catch (const DNGFile::Failure&) {
        return;
    } catch (const LJ92::Failure&) {
        return;
    }
    try {
        std::set<std::int64_t> tiles;
        if (samples.layout.tileCount() > 0) tiles.insert(0);
        if (samples.layout.tileCount() > 1) tiles.insert(samples.layout.tileCount() - 1);
        auto changed = samples.values;
        if (!changed.empty()) changed[0] = static_cast<std::uint16_t>(changed[0] ^ 1);
        const std::map<int, DNGFile::TagValue> set = {{50740, DNGFile::TagValue::byte({1, 2, 3, 4, 5})}};
        const auto out = f.patched(changed, samples.layout, samples.frames, tiles, DNGFile::Bytes(16, 7), set, {274});
        const DNGFile g(out);
        (void)g.samples();
    } catch (const DNGFile::Failure&) {
    } catch (const LJ92::Failure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        DNGFile::decodeJXL = decodeJXLTile;
        return true;
    }();
    (void)installed;
    codec(std::span<const std::uint8_t>(data, size));
    container(data, size);
    return 0;
}
