// Carrying a repair back onto the sensor samples and writing the repaired
// DNG with its undo record; and undoing a written repair.

#include "rawdng/DNGRepair.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/DustError.h"
#include "rawdng/BigArrays.h"
#include "rawdng/DNGRepairDetail.h"
#include "rawdng/RawFiles.h"
#include "rawdng/RawUndo.h"

#include <atomic>
#include <chrono>

namespace derodedo::DNGRepair {

using detail::format;
using detail::nameOf;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void report(const Progress& progress, const char* text, double fraction) {
    if (progress) progress(text, fraction);
}

// Both render paths call this before decoding, so a wrong target fails before any heavy work.
// write() does not repeat the check, so code that calls write() directly has to make it first, as
// repair() does.
void refuseOriginal(const fs::path& to, const fs::path& original) {
    if (isSameFile(to, original)) throw Failure::save(nameOf(to) + "\u2014a raw original is never written over");
}

// The decode a carry-back runs: the view the repair was made on when its
// record exists, nothing written beside the original.
Decoded decodeForRender(const fs::path& original, const std::optional<fs::path>& viewFile) {
    std::optional<fs::path> view;
    // A path whose file does not exist is treated like no path at all, and decode() then gets an
    // empty optional.
    if (viewFile && rawfiles::exists(*viewFile)) view = viewFile;
    return decode(original, view, true, false);
}

DNGFile::Bytes tagBytes(const DNGFile& file, int tag) {
    const auto e = file.ifd0()[tag];
    // A missing tag gives empty bytes rather than an error, and the undo record is then built with
    // an empty value for it.
    return e ? file.bytes(*e) : DNGFile::Bytes{};
}

void writeBytes(const DNGFile::Bytes& bytes, const fs::path& to) {
    // The bool becomes an exception here, so write() and revert() cannot reach their success log
    // after a failed write.
    if (!rawfiles::writeAtomically(to, bytes)) throw DustError::save(nameOf(to));
}

// Whether the tiles written again read back as the samples they were made
// from: the undo record may only describe a file that holds what it says.
bool readsBackAs(const std::shared_ptr<const DNGFile::Bytes>& bytes, const std::vector<std::uint16_t>& samples,
                 std::set<std::int64_t> tiles, bool wholeImage) {
    // A file that cannot be parsed counts as a mismatch. The callers then raise their own error
    // instead of passing on the parser's.
    try {
        const DNGFile file(bytes);
        const DNGFile::Layout L = file.layout();
        // The size must match before the tiles are compared, because the sample pointer below is
        // computed from this layout without a bounds check.
        if (static_cast<std::int64_t>(samples.size()) != L.width * L.height * L.samples) return false;
        // When the image is stored again whole, a tile outside the set may have changed too, so
        // all are compared. The set is taken by value, and the caller's copy stays as it was.
        if (wholeImage)
            for (std::int64_t t = 0; t < L.tileCount(); ++t) tiles.insert(t);
        const std::vector<std::int64_t> list(tiles.begin(), tiles.end());
        // Shared by the workers. Once one finds a difference, tiles not yet started return at
        // once, while those already running finish or find their own difference.
        std::atomic<bool> same{true};
        dispatch::concurrentPerform(list.size(), [&](std::size_t k) {
            if (!same) return;
            const std::int64_t t = list[k];
            try {
                const DNGFile::Tile tile = file.tile(t, L);
                // Tiles are numbered row by row. With 4 across and tiles of 256x256, tile 6 lies
                // in tile row 6 / 4 = 1 and column 6 % 4 = 2, so r0 = 256 and c0 = 512.
                const std::int64_t r0 = (t / L.across) * L.tileH, c0 = (t % L.across) * L.tileW;
                // A tile at the right edge may reach past the image. With a width of 1000 and c0 =
                // 768, 232 of its 256 columns are compared and the padding is ignored.
                const std::int64_t cols = std::min(L.tileW, L.width - c0) * L.samples;
                for (std::int64_t r = r0; r < std::min(L.height, r0 + L.tileH); ++r) {
                    // The two buffers have different strides: a decoded tile keeps its full tile
                    // width in each row, even at the edge, while the sample array has rows of the
                    // image width.
                    const std::uint16_t* a = tile.values.data() + (r - r0) * L.tileW * L.samples;
                    const std::uint16_t* b = samples.data() + (r * L.width + c0) * L.samples;
                    if (!std::equal(a, a + cols, b)) {
                        same = false;
                        return;
                    }
                }
            } catch (const std::exception&) {
                // Caught inside the worker, so a tile that cannot be decoded ends as a mismatch
                // and its exception does not have to cross concurrentPerform.
                same = false;
            }
        });
        return same;
    } catch (const std::exception&) {
        return false;
    }
}

// The samples as the container will store them, when they differ from the
// given ones. A tile is encoded again at its frame's precision (an
// uncompressed one at its bit depth), which cannot hold larger values: a
// carried-back value above it is lowered to it, so that the undo record
// describes the stored file; an original value above it is damage the way
// back could not restore, and the write is refused.
std::optional<std::vector<std::uint16_t>> storable(const Decoded& decoded, const std::vector<std::uint16_t>& samples,
                                                   const std::set<std::int64_t>& tiles, bool lowerNew = true) {
    const DNGFile::Layout& L = decoded.layout;
    std::optional<std::vector<std::uint16_t>> out;
    if (L.compression == 52546) return out;  // stored again whole, at 16 bits
    for (const std::int64_t t : tiles) {
        int precision = static_cast<int>(L.bits);
        if (L.compression == 7) {
            if (t < 0 || t >= static_cast<std::int64_t>(decoded.frames.size()) || !decoded.frames[static_cast<std::size_t>(t)])
                continue;  // the rewriter refuses a tile without its frame
            precision = decoded.frames[static_cast<std::size_t>(t)]->precision;
        }
        // At 16 bits or more every sample value fits, so there is nothing to check. A precision
        // below 1 gives no usable limit and is passed over.
        if (precision >= 16 || precision < 1) continue;
        // The largest value the tile can hold: a precision of 14 gives (1 << 14) - 1 = 16383.
        const std::uint16_t top = static_cast<std::uint16_t>((1u << precision) - 1u);
        const std::int64_t r0 = (t / L.across) * L.tileH, c0 = (t % L.across) * L.tileW;
        for (std::int64_t r = r0; r < std::min(L.height, r0 + L.tileH); ++r)
            for (std::int64_t k = (r * L.width + c0) * L.samples; k < (r * L.width + std::min(L.width, c0 + L.tileW)) * L.samples; ++k) {
                const std::size_t i = static_cast<std::size_t>(k);
                // The decoded value is tested whatever lowerNew says. With lowerNew false, a new
                // value that is too large is refused as well: revert() asks for this, since
                // lowering a restored original would change it.
                if (decoded.samples[i] > top || (!lowerNew && samples[i] > top))
                    throw DNGFile::Failure::unsupported("tile " + std::to_string(t) + " holds samples beyond its " +
                                                       std::to_string(precision) + "-bit precision");
                if (samples[i] > top) {
                    // The copy is made at the first value that has to be lowered. An empty result
                    // therefore tells the caller that its own array can be stored as it is.
                    if (!out) out = bigarray::copied(samples);
                    (*out)[i] = top;
                }
            }
    }
    return out;
}

}  // namespace

// Carries back a repair whose pixels match the raw frame one to one. The positive is rebuilt from
// the decode as the reference, pixels outside the crop are reset to it, the look is undone, and
// carryBack() then alters a copy of the samples.
Result render(const fs::path& original, std::span<const std::uint16_t> repaired16, int width, int height,
              const fs::path& to, const std::optional<Crop>& cropArg, const std::optional<fs::path>& viewFile,
              const Progress& progress) {
    const Clock::time_point clock = Clock::now();
    report(progress, "Reading the raw", 0.05);
    refuseOriginal(to, original);
    const Decoded decoded = decodeForRender(original, viewFile);
    const RawNegative& neg = decoded.neg;
    const std::size_t n = static_cast<std::size_t>(neg.width) * static_cast<std::size_t>(neg.height);
    // The loops below index four words per pixel by the raw frame's size, so all three sizes must
    // agree. A 6000x4000 frame needs 96,000,000 words.
    if (width != neg.width || height != neg.height || repaired16.size() != n * 4)
        throw Failure::save(nameOf(to) + "\u2014the repair is " + std::to_string(width) + "x" + std::to_string(height) +
                            ", the raw frame " + std::to_string(neg.width) + "x" + std::to_string(neg.height));
    report(progress, "Carrying the repair back", 0.35);

    const std::vector<std::uint16_t> soft = neg.softPositive16();
    std::vector<std::uint16_t> shown;
    // With a look the repair was made on the toned picture, so the reference has to be toned as
    // well. Without one the soft positive serves directly and no second array is needed.
    if (decoded.look) {
        shown = bigarray::copied(soft);
        decoded.look->apply({}, shown);
    }
    const std::vector<std::uint16_t>& display = decoded.look ? shown : soft;

    std::vector<std::uint16_t> repaired = bigarray::copied(repaired16);
    // A crop given by the caller takes precedence over the one found while decoding.
    const std::optional<Crop> crop = cropArg ? cropArg : decoded.cameraRawCrop;
    if (crop && !crop->isWholeFrame()) {
        const Calibration cal = decoded.file.calibration(decoded.layout);
        const IntBox box = crop->box(cal, true);
        const Crop::Region region = crop->region(cal);
        std::int64_t outside = 0;
        for (int y = 0; y < neg.height; ++y)
            for (int x = 0; x < neg.width; ++x) {
                // The box is half open, so x1 and y1 lie outside it. The region is tested in
                // addition, and a pixel must pass both to keep its repair.
                const bool inside = x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1 && region.contains(x, y);
                if (inside) continue;
                const std::size_t k = (static_cast<std::size_t>(y) * static_cast<std::size_t>(neg.width) + static_cast<std::size_t>(x)) * 4;
                // The fourth word of the pixel is not compared. Pixels that already match are
                // skipped so that the count covers just those really reset.
                if (repaired[k] == display[k] && repaired[k + 1] == display[k + 1] && repaired[k + 2] == display[k + 2])
                    continue;
                // Reset to the toned reference, not to the soft positive, because the look is
                // undone only after this loop.
                for (std::size_t c = 0; c < 3; ++c) repaired[k + c] = display[k + c];
                ++outside;
            }
        dlog("dng: " + std::to_string(outside) + " repaired px outside the crop left as they were");
    }

    if (decoded.look) repaired = decoded.look->unapply(repaired, shown, soft, neg.width, neg.height, false);
    // A copy, because write() needs the samples as decoded next to the altered ones to build the
    // undo record.
    std::vector<std::uint16_t> samples = bigarray::copied(decoded.samples);
    const RawNegative::Carried carried = neg.carryBack(soft, repaired, samples);

    report(progress, "Writing", 0.75);
    const std::int64_t bytes = write(decoded, samples, carried.tiles, to);
    report(progress, "Written", 1.0);
    const double seconds = since(clock);
    dlog("dng: saved " + nameOf(to) + " from " + nameOf(original) + ": " + std::to_string(carried.sites) +
         " sensor sites in " + std::to_string(carried.tiles.size()) + " tiles, " + format("%.1f s", seconds));
    Result r;
    r.sitesWritten = carried.sites;
    r.tilesWritten = static_cast<std::int64_t>(carried.tiles.size());
    r.bytesIn = static_cast<std::int64_t>(decoded.file.data().size());
    r.bytesOut = bytes;
    r.seconds = seconds;
    return r;
}

// Carries back a repair made on a render whose geometry differs from the sensor's. The untouched
// and the repaired render go through the same warp, so resampling affects both alike and the
// differences left come from the repair.
Result renderFromView(const fs::path& original, std::span<const std::uint16_t> render16,
                      std::span<const std::uint16_t> repaired16, int renderW, int renderH, const RenderMap& map,
                      const fs::path& to, const std::optional<fs::path>& viewFile, const Progress& progress) {
    const Clock::time_point clock = Clock::now();
    report(progress, "Reading the raw", 0.05);
    refuseOriginal(to, original);
    // A size of zero or less gives 0 here, since casting a negative int to size_t would wrap to a
    // huge count.
    const std::size_t n = renderW > 0 && renderH > 0 ? static_cast<std::size_t>(renderW) * static_cast<std::size_t>(renderH) : 0;
    if (!map.usable() || map.renderW != renderW || map.renderH != renderH || render16.size() != n * 4 ||
        repaired16.size() != render16.size())
        throw Failure::save(nameOf(to) + "\u2014the repair is " + std::to_string(renderW) + "x" + std::to_string(renderH) +
                            ", the render's map " + std::to_string(map.renderW) + "x" + std::to_string(map.renderH));
    const Decoded decoded = decodeForRender(original, viewFile);
    // The repair can return to the soft positive only by undoing a look. Whether there is one is
    // known once the raw is decoded, so this check cannot come earlier.
    if (!decoded.look) throw Failure::save(nameOf(to) + "\u2014the frame has no look to carry a render's repair back through");
    report(progress, "Carrying the repair back", 0.35);

    const RawNegative& neg = decoded.neg;
    const std::vector<std::uint16_t> soft = neg.softPositive16();
    const RenderMap::Warped shown = map.warpToSensor(render16, neg.width, neg.height);
    RenderMap::Warped repaired = map.warpToSensor(repaired16, neg.width, neg.height);
    std::int64_t changed = 0;
    const std::size_t pixels = static_cast<std::size_t>(neg.width) * static_cast<std::size_t>(neg.height);
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::size_t k = p * 4;
        // Coverage is read from the untouched render's warp alone. Both warps use the same map and
        // target size.
        if (shown.covered[p]) {
            if (repaired.rgba16[k] != shown.rgba16[k] || repaired.rgba16[k + 1] != shown.rgba16[k + 1] ||
                repaired.rgba16[k + 2] != shown.rgba16[k + 2])
                ++changed;
        } else {
            // Where the render does not reach, both pictures are made equal, so unapply() is given
            // no change there.
            for (std::size_t c = 0; c < 3; ++c) repaired.rgba16[k + c] = shown.rgba16[k + c];
        }
    }
    dlog("dng: " + nameOf(original) + " repair on the render " + std::to_string(renderW) + "x" + std::to_string(renderH) +
         " warped onto the sensor (" + map.summary() + "): " + std::to_string(changed) + " px changed");

    // The reference is the warped render itself, where render() passes the look applied to the
    // soft positive.
    const std::vector<std::uint16_t> back =
        decoded.look->unapply(repaired.rgba16, shown.rgba16, soft, neg.width, neg.height, true);
    std::vector<std::uint16_t> samples = bigarray::copied(decoded.samples);
    const RawNegative::Carried carried = neg.carryBack(soft, back, samples);

    report(progress, "Writing", 0.75);
    const std::int64_t bytes = write(decoded, samples, carried.tiles, to);
    report(progress, "Written", 1.0);
    const double seconds = since(clock);
    dlog("dng: saved " + nameOf(to) + " from " + nameOf(original) + " through the render: " +
         std::to_string(carried.sites) + " sensor sites in " + std::to_string(carried.tiles.size()) + " tiles, " +
         format("%.1f s", seconds));
    Result r;
    r.maskedPixels = changed;
    r.sitesWritten = carried.sites;
    r.tilesWritten = static_cast<std::int64_t>(carried.tiles.size());
    r.bytesIn = static_cast<std::int64_t>(decoded.file.data().size());
    r.bytesOut = bytes;
    r.seconds = seconds;
    return r;
}

// The last step shared by render(), renderFromView() and repair(). The decoded samples must be
// unaltered, and the tile set must name each tile in which the new samples differ, since precision
// is checked for those alone. Everything is built and verified in memory, so a failed check leaves
// the target untouched.
std::int64_t write(const Decoded& decoded, const std::vector<std::uint16_t>& samples,
                   const std::set<std::int64_t>& tiles, const fs::path& to) {
    // The undo record counts samples in 32 bits.
    if (decoded.samples.size() >= (std::size_t{1} << 32))
        throw Failure::save(nameOf(to) + "\u2014the raw holds too many samples for its repair record");
    const DNGFile& file = decoded.file;
    if (samples.size() != decoded.samples.size())
        throw DNGFile::Failure::unsupported("sample array does not match the raw image");
    const auto lowered = storable(decoded, samples, tiles);
    const std::vector<std::uint16_t>& stored = lowered ? *lowered : samples;
    // The file may already carry a repair. Its earlier record goes into the new one together with
    // the samples as decoded now.
    const std::optional<RawUndo::Record> earlier = RawUndo::find(file);
    const RawUndo::Record record =
        RawUndo::record(decoded.samples, earlier, stored, tagBytes(file, 50781), tagBytes(file, 51111));

    std::map<int, DNGFile::TagValue> set;
    std::set<int> remove;
    std::optional<RawUndo::Bytes> encoded;
    // With no sample to undo, a record left in the file would be stale, so its tag is removed. The
    // encoded value then stays empty, which also tells privateData() below that there is no record
    // to store.
    if (!record.indices.empty()) {
        encoded = RawUndo::encode(record);
        set[RawUndo::tag] = DNGFile::TagValue::undefined(*encoded);
    } else {
        remove.insert(RawUndo::tag);
    }
    std::optional<RawUndo::Bytes> existing;
    if (const auto e = file.ifd0()[RawUndo::privateDataTag]) existing = file.bytes(*e);
    // Three outcomes: no value means the block belongs to another maker and is left alone, an
    // empty one means nothing remains and the tag goes, and otherwise the tag is set if its
    // content changed.
    const std::optional<RawUndo::Bytes> block = RawUndo::privateData(existing, encoded);
    if (!block) {
        dlog("dng: " + nameOf(to) + "\u2014another maker's private data; the way back is kept in tag " +
             std::to_string(RawUndo::tag) + " only");
    } else if (block->empty()) {
        remove.insert(RawUndo::privateDataTag);
    } else if (!existing || *block != *existing) {
        set[RawUndo::privateDataTag] = DNGFile::TagValue::byte(*block);
    }

    const auto bytes = std::make_shared<const DNGFile::Bytes>(
        file.patched(stored, decoded.layout, decoded.frames, tiles, std::nullopt, set, remove));
    // Checked before the file is written, so a tile that was encoded wrongly cannot replace what
    // is at the target.
    if (!readsBackAs(bytes, stored, tiles, decoded.layout.compression == 52546))
        throw DNGFile::Failure::unsupported("the tiles written again do not read back as written");
    writeBytes(*bytes, to);
    dlog("dng: " + nameOf(to) + " carries the way back for " + std::to_string(record.indices.size()) + " samples (" +
         std::to_string(encoded ? encoded->size() : 0) + " bytes)");
    return static_cast<std::int64_t>(bytes->size());
}

// The counterpart of write(): puts the recorded values back, finds the tiles they lie in and
// writes a file without the record. It returns the number of samples restored, whereas write()
// returns the file size.
std::int64_t revert(const fs::path& url, const fs::path& to) {
    const Decoded decoded = decode(url, std::nullopt);
    const std::optional<RawUndo::Record> record = RawUndo::find(decoded.file);
    if (!record) throw Failure::load(nameOf(url) + "\u2014it carries no Derodedo repair to undo");
    std::vector<std::uint16_t> samples = bigarray::copied(decoded.samples);
    const std::vector<std::int64_t> restored = RawUndo::apply(*record, samples);
    // apply() returns the indices it restored. Fewer than the record lists means that some did not
    // fit, and a half-restored image is refused.
    if (restored.size() != record->indices.size())
        throw Failure::load(nameOf(url) + "\u2014its repair record does not fit this raw image");

    const DNGFile::Layout& L = decoded.layout;
    std::set<std::int64_t> tiles;
    for (const std::int64_t i : restored) {
        // From sample index to tile. With 3 samples per pixel, a width of 1000, tiles of 256x256
        // and 4 across, index 904801 is pixel 301600, at row 301 and column 600, so the tile is 1
        // * 4 + 2 = 6.
        const std::int64_t q = i / L.samples;
        const std::int64_t row = q / L.width, col = q % L.width;
        tiles.insert((row / L.tileH) * L.across + col / L.tileW);
    }
    std::map<int, DNGFile::TagValue> set;
    std::set<int> remove{RawUndo::tag};
    // The digest is put back only when the record holds one of exactly 16 bytes. Otherwise this
    // tag is not set here.
    if (record->digest.size() == 16) set[51111] = DNGFile::TagValue::byte(record->digest);
    std::optional<RawUndo::Bytes> existing;
    if (const auto e = decoded.file.ifd0()[RawUndo::privateDataTag]) existing = decoded.file.bytes(*e);
    // No value again means another maker's block, which stays as it is. An empty optional is
    // passed as the record, so the block returned is the one without it.
    if (const auto block = RawUndo::privateData(existing, std::nullopt)) {
        if (block->empty())
            remove.insert(RawUndo::privateDataTag);
        else
            set[RawUndo::privateDataTag] = DNGFile::TagValue::byte(*block);
    }
    std::optional<DNGFile::Bytes> rawID;
    // The same length rule as for the digest: any other size passes no ID to patched(), as write()
    // does.
    if (record->rawID.size() == 16) rawID = record->rawID;
    // A record from elsewhere may hold values the tiles cannot store.
    storable(decoded, samples, tiles, false);
    const auto bytes =
        std::make_shared<const DNGFile::Bytes>(decoded.file.patched(samples, L, decoded.frames, tiles, rawID, set, remove));
    // A mismatch is reported as a record that does not fit, and nothing has been written at that
    // point.
    if (!readsBackAs(bytes, samples, tiles, L.compression == 52546))
        throw Failure::load(nameOf(url) + "\u2014its repair record does not fit this raw image");
    writeBytes(*bytes, to);
    dlog("dng: reverted " + nameOf(url) + ": " + std::to_string(restored.size()) + " samples back");
    return static_cast<std::int64_t>(restored.size());
}

}  // namespace derodedo::DNGRepair
