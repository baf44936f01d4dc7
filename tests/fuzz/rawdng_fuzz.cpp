// The fuzz entry of the raw repair's parsing: one input is read as every
// outside record the raw path takes in — an undo record, a DNGPrivateData
// block, a crop's text form and XMP settings, the view and render-view JSON
// records — and as a raw DNG, which is decoded without a view file, judged
// for polarity, built into its plane, repaired in a few places, carried back,
// written and reverted. Only the layers' own refusals may come out; a round
// trip that does not come back, or a memory error, is a finding.

#include "rawdng/DNGRepair.h"
#include "rawdng/RawUndo.h"

#include "imaging/dng/JXLTile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "Scratch.h"

using derodedo::testing::scratchRemove;

using namespace derodedo;

namespace {

void undoRecord(std::span<const std::uint8_t> data) {
    const auto r = RawUndo::decode(data);
    if (!r) return;
    if (RawUndo::decode(RawUndo::encode(*r)) != r) std::abort();
    if (r->sampleCount <= (1 << 16)) {
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(r->sampleCount), 7);
        if (RawUndo::apply(*r, samples) != r->indices) std::abort();
    }
}

void privateData(std::span<const std::uint8_t> data) {
    const RawUndo::Bytes block(data.begin(), data.end());
    const auto sections = RawUndo::sections(block);
    if (sections && RawUndo::sections(RawUndo::container(*sections)) != sections) std::abort();
    const RawUndo::Bytes record{1, 2, 3};
    const auto with = RawUndo::privateData(block, record);
    if (with) {
        const auto back = RawUndo::sections(*with);
        if (!back || back->empty() || back->back().data != record) std::abort();
        (void)RawUndo::privateData(*with, std::nullopt);
    }
    (void)RawUndo::privateData(block, std::nullopt);
}

void crops(std::span<const std::uint8_t> data) {
    DNGFile::Calibration cal;
    cal.activeW = 640;
    cal.activeH = 480;
    cal.defaultCrop = {0, 0, 640, 480};
    const std::string text(data.begin(), data.end());
    for (const auto& crop : {DNGRepair::Crop::parse(text), DNGRepair::Crop::fromXMP(data)}) {
        if (!crop) continue;
        if (!(crop->left < crop->right) || !(crop->top < crop->bottom)) std::abort();
        const auto box = crop->box(cal, true);
        (void)crop->turnedBox(cal);
        (void)crop->quad(cal);
        const auto region = crop->region(cal);
        for (std::int64_t y = std::max<std::int64_t>(box.y0, 0); y < std::min<std::int64_t>(box.y1, 8); ++y)
            for (std::int64_t x = std::max<std::int64_t>(box.x0, 0); x < std::min<std::int64_t>(box.x1, 8); ++x)
                (void)region.contains(static_cast<double>(x), static_cast<double>(y));
        (void)crop->renderStart(cal, 6, 300, 200);
    }
}

void records(std::span<const std::uint8_t> data) {
    if (const auto v = DNGRepair::View::decode(data)) {
        const std::string again = v->encode();
        if (!DNGRepair::View::decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(again.data()), again.size())))
            std::abort();
        if (v->look) {
            std::vector<std::uint8_t> rgba(16 * 4, 200);
            std::vector<std::uint16_t> rgba16(16 * 4, 51400);
            v->look->apply(rgba, rgba16);
            auto repaired = rgba16;
            repaired[0] = 10;
            (void)v->look->unapply(repaired, rgba16, rgba16, 4, 4, true);
        }
    }
    if (const auto rv = DNGRepair::RenderView::decode(data)) {
        const RenderMap& m = rv->map;
        if (!m.usable()) std::abort();
        (void)m.toRender({12.5, 7.5});
        (void)m.renderBounds();
        (void)m.warpToSensor(std::vector<std::uint16_t>(4 * 4 * 4, 100), 20, 20);
        (void)m.resample(std::vector<float>(std::min<std::size_t>(static_cast<std::size_t>(m.renderW) * static_cast<std::size_t>(m.renderH), 1 << 20), 1.0f), 20, 20);
    }
}

// The fuzzer's own folder, made at the first write and removed at exit
// (never destroyed before the exit handler reads it).
const std::filesystem::path& fuzzFolder() {
    static const auto* folder = [] {
        const auto* made = new std::filesystem::path(derodedo::testing::makeScratchFolder("rawdng-fuzz-"));
        std::atexit([] { derodedo::testing::scratchRemoveAll(fuzzFolder()); });
        return made;
    }();
    return *folder;
}

std::filesystem::path scratch(const char* name) { return fuzzFolder() / name; }

void raw(const std::uint8_t* data, std::size_t size) {
    std::optional<DNGFile> file;
    try {
        file.emplace(DNGFile::Bytes(data, data + size));
        const auto layout = file->layout();
        // Large frames cost time, not coverage.
        if (layout.width * layout.height > (1 << 20)) return;
    } catch (const DNGFile::Failure&) {
        return;
    }
    std::optional<DNGRepair::Decoded> decoded;
    try {
        decoded.emplace(DNGRepair::decode(*file, "fuzz.dng", std::nullopt));
    } catch (const DNGFile::Failure&) {
        return;
    } catch (const LJ92::Failure&) {
        return;
    }
    const RawNegative& neg = decoded->neg;
    (void)DNGRepair::scannerPolarity(decoded->file, decoded->layout, decoded->samples, &neg.cal, "fuzz.dng");
    const auto positive = decoded->positive();
    auto repaired = positive.rgba16;
    const std::size_t pixels = repaired.size() / 4;
    for (std::size_t p = 0; p < pixels; p += std::max<std::size_t>(1, pixels / 7))
        for (std::size_t c = 0; c < 3; ++c) repaired[p * 4 + c] = static_cast<std::uint16_t>(repaired[p * 4 + c] ^ 0x5555);
    std::vector<std::uint16_t> samples = decoded->samples;
    const auto carried = neg.carryBack(positive.rgba16, repaired, samples);
    const auto out = scratch("out.dng"), back = scratch("back.dng");
    try {
        DNGRepair::write(*decoded, samples, carried.tiles, out);
    } catch (const DNGFile::Failure&) {
        return;
    } catch (const LJ92::Failure&) {
        return;
    }
    // What was written leads back to the samples before the first repair: those
    // read, with a record the input already carried put back. A record the
    // input brought may promise values its file cannot hold; then revert
    // refuses it. A record of our own must always lead back.
    std::vector<std::uint16_t> first = decoded->samples;
    const auto earlier = RawUndo::find(decoded->file);
    if (earlier) RawUndo::apply(*earlier, first);
    try {
        DNGRepair::revert(out, back);
        if (DNGFile::open(back).samples().values != first) std::abort();
    } catch (const DNGRepair::Failure&) {
        if (!earlier && RawUndo::find(DNGFile::open(out))) std::abort();
    } catch (const DNGFile::Failure&) {
        if (!earlier) std::abort();
    } catch (const LJ92::Failure&) {
        if (!earlier) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        setenv("DERODEDO_TEST_HOST", "1", 1);  // no debug log
        DNGFile::decodeJXL = decodeJXLTile;
        std::atexit([] {
            std::error_code ec;
            scratchRemove(scratch("out.dng"));
            scratchRemove(scratch("back.dng"));
        });
        return true;
    }();
    (void)installed;
    const std::span<const std::uint8_t> bytes(data, size);
    undoRecord(bytes);
    privateData(bytes);
    crops(bytes);
    records(bytes);
    raw(data, size);
    return 0;
}
