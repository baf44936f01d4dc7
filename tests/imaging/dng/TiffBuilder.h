/*
 * Lays out TIFF and DNG files in memory. TiffBuilder collects data blobs and directories, handing
 * out an index for each, and build() turns those indices into file offsets once the positions are
 * known. makeRawDNG drives it from a RawFixture: tileContent cuts the image into tiles, each tile
 * is encoded and added as a blob, and the directories then refer to the blobs. Blobs have to be
 * added before blobCounts is called for them, since it reads their sizes at once. grainImage
 * supplies repeatable pixels for such fixtures.
 */
#pragma once
// Builds small TIFF/DNG files in memory for the tests, the fuzz corpus and the
// benchmark: a generic directory writer, and a raw DNG maker on top of it.

#include "imaging/dng/LJ92.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::testing {

using ByteVec = std::vector<std::uint8_t>;

// One directory entry in either of two forms: literal value bytes, or a reference (ref and ids)
// whose bytes build() fills in. The count is stored apart from the bytes and never checked against
// them, so a test can describe an entry whose count does not match its data.
struct TiffEntry {
    TiffEntry() = default;
    TiffEntry(int t, int ty, std::uint32_t n, ByteVec b) : tag(t), type(ty), count(n), bytes(std::move(b)) {}
    int tag = 0;
    int type = 0;
    std::uint32_t count = 0;
    ByteVec bytes;  // value bytes in the file's byte order (filled at build time for references)
    // Tells which index space ids belongs to: results of addBlob or results of addIFD.
    enum class Ref { none, blobs, ifds } ref = Ref::none;
    std::vector<int> ids;  // blobs or directories whose offsets are the values
};

class TiffBuilder {
public:
    explicit TiffBuilder(bool little = true) : little_(little) {}

    bool little() const { return little_; }

    // The returned id is the blob's index; it stays valid because blobs are never removed.
    int addBlob(ByteVec bytes) {
        blobs_.push_back(std::move(bytes));
        return static_cast<int>(blobs_.size()) - 1;
    }
    // The reference points into the blob list, so a later addBlob may invalidate it.
    const ByteVec& blob(int id) const { return blobs_[static_cast<std::size_t>(id)]; }

    // TIFF wants entries in ascending tag order. The stable sort keeps entries with equal tags in
    // the order given, and sortEntries = false writes the list as it stands, for files with
    // directories out of order.
    int addIFD(std::vector<TiffEntry> entries, bool sortEntries = true) {
        if (sortEntries)
            std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
        ifds_.push_back({std::move(entries), -1});
        return static_cast<int>(ifds_.size()) - 1;
    }
    // The target may be any directory id, earlier, later or the same one, because build() works
    // out all positions before it writes; chains that loop are possible. A negative value ends the
    // chain.
    void setNext(int ifd, int next) { ifds_[static_cast<std::size_t>(ifd)].next = next; }
    // A negative id leaves the header's offset at 0. Otherwise a directory with this id has to
    // exist when build() runs.
    void setFirst(int ifd) { first_ = ifd; }

    // Value makers in this builder's byte order.
    ByteVec u16(std::uint32_t v) const { return num(v, 2); }
    ByteVec u32(std::uint32_t v) const { return num(v, 4); }
    // Only the low 16 bits of each value are written, so 65536 comes out as 0. The type can be
    // changed to another one of two bytes per value.
    TiffEntry shorts(int tag, const std::vector<std::uint32_t>& v, int type = 3) const {
        TiffEntry e{tag, type, static_cast<std::uint32_t>(v.size()), {}};
        for (auto x : v) append(e.bytes, num(x, 2));
        return e;
    }
    TiffEntry longs(int tag, const std::vector<std::uint32_t>& v, int type = 4) const {
        TiffEntry e{tag, type, static_cast<std::uint32_t>(v.size()), {}};
        for (auto x : v) append(e.bytes, num(x, 4));
        return e;
    }
    // The count is taken as given, so it may disagree with the bytes on purpose.
    TiffEntry raw(int tag, int type, std::uint32_t count, ByteVec bytes) const {
        return TiffEntry{tag, type, count, std::move(bytes)};
    }
    TiffEntry bytes(int tag, ByteVec v, int type = 1) const {
        // The size is read before v is moved from.
        const auto n = static_cast<std::uint32_t>(v.size());
        return TiffEntry{tag, type, n, std::move(v)};
    }
    TiffEntry ascii(int tag, const std::string& s) const {
        ByteVec v(s.begin(), s.end());
        // TIFF strings end in a NUL that belongs to the count: "Derodedo" has 8 characters and a
        // count of 9.
        v.push_back(0);
        return bytes(tag, std::move(v), 2);
    }
    // Each value takes 8 bytes, numerator first, so even a single one is stored out of line. Type
    // 10 makes the same bytes signed.
    TiffEntry rationals(int tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& v, int type = 5) const {
        TiffEntry e{tag, type, static_cast<std::uint32_t>(v.size()), {}};
        for (auto [n, d] : v) {
            append(e.bytes, num(n, 4));
            append(e.bytes, num(d, 4));
        }
        return e;
    }
    // Leaves the bytes empty, since offsets are unknown until build(). With type 3 each offset is
    // cut to 16 bits, so the blobs have to start below 65536.
    TiffEntry blobOffsets(int tag, const std::vector<int>& ids, int type = 4) const {
        TiffEntry e{tag, type, static_cast<std::uint32_t>(ids.size()), {}};
        e.ref = TiffEntry::Ref::blobs;
        e.ids = ids;
        return e;
    }
    // Unlike blobOffsets, this stores literal sizes now, so the ids must already exist.
    TiffEntry blobCounts(int tag, const std::vector<int>& ids, int type = 4) const {
        std::vector<std::uint32_t> v;
        for (int id : ids) v.push_back(static_cast<std::uint32_t>(blobs_[static_cast<std::size_t>(id)].size()));
        return type == 3 ? shorts(tag, v) : longs(tag, v, type);
    }
    TiffEntry ifdOffsets(int tag, const std::vector<int>& ids) const {
        TiffEntry e{tag, 4, static_cast<std::uint32_t>(ids.size()), {}};
        e.ref = TiffEntry::Ref::ifds;
        e.ids = ids;
        return e;
    }

    // Header, blobs (each at an even offset), then the directories with their
    // out-of-line values.
    ByteVec build() const {
        ByteVec out = little_ ? ByteVec{'I', 'I'} : ByteVec{'M', 'M'};
        append(out, num(42, 2));
        // Placeholder for the first directory's offset, patched at the end when that position is
        // known.
        append(out, num(0, 4));
        std::vector<std::uint32_t> blobAt(blobs_.size());
        for (std::size_t i = 0; i < blobs_.size(); ++i) {
            // TIFF offsets are kept even: after the 8-byte header, a 5-byte blob ends at 13 and
            // the next one starts at 14.
            if (out.size() & 1) out.push_back(0);
            blobAt[i] = static_cast<std::uint32_t>(out.size());
            append(out, blobs_[i]);
        }
        // Directory positions: each directory is followed by its value area.
        std::vector<std::uint32_t> ifdAt(ifds_.size());
        // A dry run over the sizes comes first, because an entry or a next link may point to a
        // directory written later. Its arithmetic has to match the writing loop byte for byte,
        // padding included, or the recorded offsets miss their directories.
        std::size_t pos = out.size();
        for (std::size_t i = 0; i < ifds_.size(); ++i) {
            if (pos & 1) ++pos;
            ifdAt[i] = static_cast<std::uint32_t>(pos);
            // Entry count (2), 12 bytes per entry, next offset (4): three entries take 42 bytes.
            pos += 2 + 12 * ifds_[i].entries.size() + 4;
            for (const auto& e : ifds_[i].entries) {
                const std::size_t n = valueSize(e);
                // Values of up to 4 bytes live inside the entry and take no extra room.
                if (n > 4) pos += n + (n & 1);
            }
        }
        for (std::size_t i = 0; i < ifds_.size(); ++i) {
            if (out.size() & 1) out.push_back(0);
            const auto& d = ifds_[i];
            const std::size_t start = out.size();
            // The value area starts right behind the directory: at position 8 with one entry, that
            // is 8 + 2 + 12 + 4 = 26.
            std::size_t valueAt = start + 2 + 12 * d.entries.size() + 4;
            append(out, num(static_cast<std::uint32_t>(d.entries.size()), 2));
            ByteVec values;
            for (const auto& e0 : d.entries) {
                // Works on a copy, so the builder stays unchanged and build() can be called again
                // with the same result.
                TiffEntry e = e0;
                if (e.ref != TiffEntry::Ref::none) {
                    e.bytes.clear();
                    const int size = e.type == 3 ? 2 : 4;
                    for (int id : e.ids) {
                        const std::uint32_t v = e.ref == TiffEntry::Ref::blobs ? blobAt[static_cast<std::size_t>(id)]
                                                                               : ifdAt[static_cast<std::size_t>(id)];
                        append(e.bytes, num(v, size));
                    }
                }
                append(out, num(static_cast<std::uint32_t>(e.tag), 2));
                append(out, num(static_cast<std::uint32_t>(e.type), 2));
                append(out, num(e.count, 4));
                // Short values are left-justified in the 4-byte field and padded with zeros, so a
                // big-endian SHORT of 1 reads 00 01 00 00.
                if (e.bytes.size() <= 4) {
                    ByteVec v = e.bytes;
                    v.resize(4, 0);
                    append(out, v);
                } else {
                    // values.size() is how much of the value area earlier entries have used, so
                    // this is where the bytes appended next will land.
                    append(out, num(static_cast<std::uint32_t>(valueAt + values.size()), 4));
                    append(values, e.bytes);
                    // Keeps the next value at an even offset and matches the n & 1 of the dry run.
                    if (values.size() & 1) values.push_back(0);
                }
            }
            // An offset of 0 ends the directory chain.
            append(out, num(d.next >= 0 ? ifdAt[static_cast<std::size_t>(d.next)] : 0, 4));
            append(out, values);
        }
        if (first_ >= 0) {
            const ByteVec v = num(ifdAt[static_cast<std::size_t>(first_)], 4);
            std::copy(v.begin(), v.end(), out.begin() + 4);
        }
        return out;
    }

    static void append(ByteVec& to, const ByteVec& v) { to.insert(to.end(), v.begin(), v.end()); }

private:
    struct Dir {
        std::vector<TiffEntry> entries;
        int next = -1;
    };
    // Writes the low `size` bytes of v in the file's byte order and drops higher bits: 0x1234 in 2
    // bytes is 34 12 when little-endian and 12 34 otherwise.
    ByteVec num(std::uint64_t v, int size) const {
        ByteVec b(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (little_ ? i : size - 1 - i);
            b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
        }
        return b;
    }
    // References still have no bytes during the dry run, so their size comes from the number of
    // ids; the width per id must agree with the one build() writes.
    static std::size_t valueSize(const TiffEntry& e) {
        if (e.ref != TiffEntry::Ref::none) return e.ids.size() * (e.type == 3 ? 2u : 4u);
        return e.bytes.size();
    }

    bool little_;
    std::vector<ByteVec> blobs_;
    std::vector<Dir> ifds_;
    // Directory 0 comes first unless setFirst says otherwise.
    int first_ = 0;
};

// A raw DNG made from a sample array (width * height * samples values).
struct RawFixture {
    int width = 64;
    int height = 48;
    int samples = 1;
    // Also sets the white level. Uncompressed data takes one byte per sample at 8 and two bytes at
    // any other value.
    int bits = 16;
    int compression = 7;  // 1, 7 or 52546
    int tileW = 32;       // 0: strips
    int tileH = 32;
    int rowsPerStrip = 0;  // strips only; 0: one strip
    bool little = true;
    bool rawInSubIFD = true;  // else the raw image is IFD0 itself
    // Applies only to compression 7; odd tile widths are stored unfolded.
    bool fold = true;         // store even-width single-sample tiles as two half-width components
    int offsetsType = 4;      // LONG or SHORT tables
    bool rawDataUniqueID = true;
    // The caller has to fill this with width * height * samples values, interleaved by pixel,
    // because tileContent indexes it by those dimensions.
    std::vector<std::uint16_t> image;
    std::vector<TiffEntry> extraRaw;   // added to (or replacing tags of) the raw directory
    std::vector<TiffEntry> extraIFD0;  // added to IFD0 when it is not the raw directory
    std::optional<ByteVec> previewJPEG;  // stored in IFD0 as the reduced-resolution image
    // Encodes one JPEG XL tile (width, height, samples, values) for compression 52546.
    std::function<ByteVec(int, int, int, const std::vector<std::uint16_t>&)> jxlEncode;
    // Replaces the stored bytes of tile t (given its content) when it returns a value.
    std::function<std::optional<ByteVec>(int, const std::vector<std::uint16_t>&)> tileOverride;
};

// Tile t's samples, edge tiles repeating the last row and column.
inline std::vector<std::uint16_t> tileContent(const RawFixture& s, int tileW, int tileH, int across, int t) {
    // Tiles are numbered row by row: with 2 across, tile 2 is row 1, column 0.
    const int tr = t / across, tc = t % across;
    std::vector<std::uint16_t> v(static_cast<std::size_t>(tileW) * static_cast<std::size_t>(tileH) *
                                 static_cast<std::size_t>(s.samples));
    for (int r = 0; r < tileH; ++r)
        for (int x = 0; x < tileW; ++x) {
            // In a 48-row image with 32-row tiles, tile row 1 covers rows 32 to 63; from r = 16
            // on, the index 48 and above is held at 47, so the last row repeats.
            const int ir = std::min(tr * tileH + r, s.height - 1);
            const int ix = std::min(tc * tileW + x, s.width - 1);
            for (int c = 0; c < s.samples; ++c)
                v[(static_cast<std::size_t>(r) * static_cast<std::size_t>(tileW) + static_cast<std::size_t>(x)) *
                      static_cast<std::size_t>(s.samples) + static_cast<std::size_t>(c)] =
                    s.image[(static_cast<std::size_t>(ir) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(ix)) *
                                static_cast<std::size_t>(s.samples) + static_cast<std::size_t>(c)];
        }
    return v;
}

inline ByteVec makeRawDNG(const RawFixture& s) {
    TiffBuilder b(s.little);
    const bool tiled = s.tileW > 0;
    // Strips are treated as tiles as wide as the image, so one loop serves both layouts.
    const int tileW = tiled ? s.tileW : s.width;
    const int tileH = tiled ? s.tileH : (s.rowsPerStrip > 0 ? std::min(s.rowsPerStrip, s.height) : s.height);
    // Rounds up so that a partial tile counts: 48 rows in tiles of 32 give (48 + 31) / 32 = 2.
    const int across = (s.width + tileW - 1) / tileW;
    const int down = (s.height + tileH - 1) / tileH;

    std::vector<int> blobIds;
    for (int t = 0; t < across * down; ++t) {
        std::vector<std::uint16_t> content = tileContent(s, tileW, tileH, across, t);
        ByteVec bytes;
        std::optional<ByteVec> custom;
        // The override is asked first for each tile; without a value the normal encoding applies,
        // so a test can damage one tile and keep the rest.
        if (s.tileOverride) custom = s.tileOverride(t, content);
        if (custom) {
            bytes = std::move(*custom);
        } else if (s.compression == 7) {
            LJ92::Frame f{tileW, tileH, s.samples, s.bits};
            // A 32x32 single-sample tile becomes a 16x32 frame of two components. The sample count
            // and order stay the same, so content needs no rearranging; neighbouring columns,
            // which differ in colour in a 2x2 mosaic, become separate components.
            if (s.fold && s.samples == 1 && tileW % 2 == 0) f = LJ92::Frame{tileW / 2, tileH, 2, s.bits};
            bytes = LJ92::encode(content, f);
        } else if (s.compression == 52546) {
            // jxlEncode must be set when this branch is reached, as calling an empty std::function
            // throws.
            bytes = s.jxlEncode(tileW, tileH, s.samples, content);
        } else {
            // A strip stores only the rows inside the image.
            const int rows = tiled ? tileH : std::min(tileH, s.height - t * tileH);
            const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(tileW) *
                                  static_cast<std::size_t>(s.samples);
            for (std::size_t k = 0; k < n; ++k) {
                if (s.bits == 8) {
                    bytes.push_back(static_cast<std::uint8_t>(content[k]));
                } else {
                    const std::uint16_t v = content[k];
                    // Uncompressed samples of 16 bits follow the byte order of the file.
                    bytes.push_back(static_cast<std::uint8_t>(s.little ? v : v >> 8));
                    bytes.push_back(static_cast<std::uint8_t>(s.little ? v >> 8 : v));
                }
            }
        }
        blobIds.push_back(b.addBlob(std::move(bytes)));
    }

    // One sample per pixel is written as a colour filter array (32803), more than one as LinearRaw
    // (34892). The mosaic tags further down are added only for the former.
    const bool cfa = s.samples == 1;
    std::vector<TiffEntry> raw = {
        b.longs(254, {0}),
        b.longs(256, {static_cast<std::uint32_t>(s.width)}),
        b.longs(257, {static_cast<std::uint32_t>(s.height)}),
        b.shorts(258, std::vector<std::uint32_t>(static_cast<std::size_t>(s.samples), static_cast<std::uint32_t>(s.bits))),
        b.shorts(259, {static_cast<std::uint32_t>(s.compression)}),
        b.shorts(262, {cfa ? 32803u : 34892u}),
        b.shorts(277, {static_cast<std::uint32_t>(s.samples)}),
        b.shorts(284, {1}),
    };
    if (tiled) {
        raw.push_back(b.longs(322, {static_cast<std::uint32_t>(tileW)}));
        raw.push_back(b.longs(323, {static_cast<std::uint32_t>(tileH)}));
        raw.push_back(b.blobOffsets(324, blobIds, s.offsetsType));
        raw.push_back(b.blobCounts(325, blobIds, s.offsetsType));
    } else {
        raw.push_back(b.blobOffsets(273, blobIds, s.offsetsType));
        raw.push_back(b.longs(278, {static_cast<std::uint32_t>(tileH)}));
        raw.push_back(b.blobCounts(279, blobIds, s.offsetsType));
    }
    if (cfa) {
        raw.push_back(b.shorts(33421, {2, 2}));
        raw.push_back(b.bytes(33422, {0, 1, 1, 2}));
        raw.push_back(b.bytes(50710, {0, 1, 2}));
        raw.push_back(b.shorts(50711, {1}));
    }
    // The largest value the precision allows: 12 bits gives 4095.
    const std::uint32_t white = s.bits >= 16 ? 65535u : ((1u << s.bits) - 1u);
    raw.push_back(b.shorts(50713, {1, 1}));
    raw.push_back(b.longs(50714, {0}));
    raw.push_back(b.longs(50717, {white}));
    raw.push_back(b.rationals(50719, {{0, 1}, {0, 1}}));
    raw.push_back(b.rationals(50720, {{static_cast<std::uint32_t>(s.width), 1}, {static_cast<std::uint32_t>(s.height), 1}}));
    // Each extra entry first removes entries with its tag, so it replaces the default, and of two
    // extras with the same tag the last one stands. Position does not matter, because addIFD
    // sorts.
    for (const auto& e : s.extraRaw) {
        raw.erase(std::remove_if(raw.begin(), raw.end(), [&](const TiffEntry& r) { return r.tag == e.tag; }), raw.end());
        raw.push_back(e);
    }

    std::vector<TiffEntry> common = {
        b.ascii(271, "Derodedo"),
        b.ascii(272, "Test Scanner"),
        b.shorts(274, {1}),
        b.ascii(305, "derodedo tests"),
        b.bytes(50706, {1, 4, 0, 0}),
        b.bytes(50707, {1, 1, 0, 0}),
        b.ascii(50708, "Derodedo Test Scanner"),
        // Identity-like colour matrix and neutral white balance.
        TiffEntry{50721, 10, 9, {}},
        b.shorts(50778, {21}),
        b.rationals(50728, {{1, 1}, {1, 1}, {1, 1}}),
    };
    {
        // Index 7 is the matrix entry (tag 50721) in the list above; inserting an entry before it
        // means changing this index.
        TiffEntry& m = common[7];
        for (int i = 0; i < 9; ++i) {
            // i = 0, 4 and 8 are the diagonal of the 3x3 matrix, so it reads 1/1 there and 0/1
            // elsewhere, 72 bytes for the 9 rationals.
            const std::uint32_t n = (i % 4 == 0) ? 1u : 0u;
            TiffBuilder::append(m.bytes, b.u32(n));
            TiffBuilder::append(m.bytes, b.u32(1));
        }
    }
    if (s.rawDataUniqueID) {
        ByteVec id(16);
        for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
        common.push_back(b.bytes(50781, id));
    }

    // In this layout a single directory holds everything, so extraIFD0 and previewJPEG are not
    // used.
    if (!s.rawInSubIFD) {
        std::vector<TiffEntry> all = raw;
        for (auto& e : common) all.push_back(e);
        b.setFirst(b.addIFD(all));
        return b.build();
    }

    // The raw directory is added first because IFD0 needs its id for tag 330. It therefore gets id
    // 0, and the setFirst call at the end is what puts IFD0 at the head of the file.
    const int rawIfd = b.addIFD(raw);
    std::vector<TiffEntry> ifd0 = common;
    if (s.previewJPEG) {
        const int pv = b.addBlob(*s.previewJPEG);
        ifd0.push_back(b.longs(254, {1}));
        // The stated size is fixed at 16x16 whatever the JPEG holds, so a preview should have that
        // size to match its directory.
        ifd0.push_back(b.longs(256, {16}));
        ifd0.push_back(b.longs(257, {16}));
        ifd0.push_back(b.shorts(258, {8, 8, 8}));
        ifd0.push_back(b.shorts(259, {7}));
        ifd0.push_back(b.shorts(262, {6}));
        ifd0.push_back(b.blobOffsets(273, {pv}));
        ifd0.push_back(b.shorts(277, {3}));
        ifd0.push_back(b.longs(278, {16}));
        ifd0.push_back(b.blobCounts(279, {pv}));
    } else {
        // A tiny uncompressed RGB thumbnail, as DNG writers put in IFD0.
        ByteVec thumb(16 * 16 * 3, 0x80);
        const int th = b.addBlob(thumb);
        ifd0.push_back(b.longs(254, {1}));
        ifd0.push_back(b.longs(256, {16}));
        ifd0.push_back(b.longs(257, {16}));
        ifd0.push_back(b.shorts(258, {8, 8, 8}));
        ifd0.push_back(b.shorts(259, {1}));
        ifd0.push_back(b.shorts(262, {2}));
        ifd0.push_back(b.blobOffsets(273, {th}));
        ifd0.push_back(b.shorts(277, {3}));
        ifd0.push_back(b.longs(278, {16}));
        ifd0.push_back(b.blobCounts(279, {th}));
        ifd0.push_back(b.shorts(284, {1}));
    }
    ifd0.push_back(b.ifdOffsets(330, {rawIfd}));
    // Runs last, so an extra entry can replace any tag of IFD0, even the link to the raw
    // directory.
    for (const auto& e : s.extraIFD0) {
        ifd0.erase(std::remove_if(ifd0.begin(), ifd0.end(), [&](const TiffEntry& r) { return r.tag == e.tag; }), ifd0.end());
        ifd0.push_back(e);
    }
    b.setFirst(b.addIFD(ifd0));
    return b.build();
}

// A deterministic film-like test image: smooth gradients plus grain.
inline std::vector<std::uint16_t> grainImage(int width, int height, int samples, int bits, std::uint32_t seed = 1) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                 static_cast<std::size_t>(samples));
    const int maxv = (1 << bits) - 1;
    // The xorshift steps below can never leave a state of 0; the added constant gives seed 0 a
    // usable start of 12345.
    std::uint32_t x = seed * 2654435761u + 12345u;
    std::size_t k = 0;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int s = 0; s < samples; ++s) {
                // One generator step per sample, so the image depends only on the arguments.
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // A diagonal ramp from a quarter of the range towards three quarters, with
                // components 37 apart. Multiplying before dividing matters, as (r + c) / (width +
                // height) alone would be 0 everywhere. In an 8x4 image at 16 bits, component 0
                // starts at 16383 and ends at 16383 + 32767 * 10 / 12 = 43688.
                const int base = (maxv / 4) + (maxv / 2) * (r + c) / std::max(1, width + height) + s * 37;
                const int grain = static_cast<int>(x % 257u) - 128;
                // Grain runs from -128 to 128 and grows with the precision: times 63 at 16 bits, 3
                // at 12 bits, and 1 at 8 bits, where maxv >> 10 is 0. The clamp is needed there,
                // since a base of 63 with grain of -128 would go negative.
                v[k++] = static_cast<std::uint16_t>(std::clamp(base + grain * std::max(1, maxv >> 10), 0, maxv));
            }
    return v;
}

}  // namespace derodedo::testing
