// Rewriting a DNG with changed tiles: the input is kept byte for byte except
// the tiles written again, the patched tile tables, the raw image's unique
// identifier and a new first directory appended at the end.

#include "imaging/dng/DNGFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace derodedo {

namespace {

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFULL;  // 32-bit offsets address 4 GiB

std::string str(std::int64_t v) { return std::to_string(v); }

// The TIFF types LONG, SLONG, FLOAT and IFD, all stored in four bytes. writeLosslessTile exempts
// them from its 65535 limit on offsets and counts.
bool wideField(int type) { return type == 4 || type == 9 || type == 11 || type == 13; }

// Compares size with the room left after position instead of adding the two, so huge values cannot
// overflow. With a length of 100, position 90 and size 10 pass while size 11 fails; an empty range
// at position 100 passes.
bool inside(std::int64_t position, std::int64_t size, std::size_t length) {
    const auto len = static_cast<std::int64_t>(length);
    return position >= 0 && size >= 0 && position <= len && size <= len - position;
}

// Four 32-bit draws fill the 16 bytes, then six bits are overwritten, which leaves 122 random
// ones.
DNGFile::Bytes freshUUID() {
    std::random_device rd;
    DNGFile::Bytes id(16);
    for (std::size_t i = 0; i < 16; i += 4) {
        const std::uint32_t v = rd();
        std::memcpy(id.data() + i, &v, 4);
    }
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

// Marks the tiles whose byte range overlaps another tile's: writing a new
// stream into such a slot would change what the other tile reads.
std::vector<bool> sharedSlots(const std::vector<std::pair<std::int64_t, std::int64_t>>& slots) {
    // Slots with a zero or negative count cover no bytes, so they stay out of the sweep and are
    // not marked themselves.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].second > 0) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return slots[a].first < slots[b].first; });
    std::vector<bool> shared(slots.size(), false);
    // Sweeps by start offset, keeping the furthest end so far and the slot that reaches it.
    // Comparing with that one slot is enough: for (0,100), (10,5), (50,10) the last two start
    // before 100, so all three are marked. Slots that merely touch, such as (0,100) and (100,50),
    // are not.
    std::int64_t maxEnd = -1;
    std::size_t owner = 0;
    for (std::size_t i : order) {
        const std::int64_t start = slots[i].first;
        const std::int64_t end = start + slots[i].second;
        if (start < maxEnd) {
            shared[i] = true;
            shared[owner] = true;
        }
        if (end > maxEnd) {
            maxEnd = end;
            owner = i;
        }
    }
    return shared;
}

using Bytes = DNGFile::Bytes;
using Layout = DNGFile::Layout;
using Slot = std::pair<std::int64_t, std::int64_t>;  // a tile's offset and byte count
using Raw12 = std::array<std::uint8_t, 12>;

// The caller's arguments are checked where a mistake would read or write
// outside an array.
void checkArguments(std::span<const std::uint16_t> samples, const Layout& L, const std::set<std::int64_t>& tiles) {
    // The limits on the image, tile and sample numbers also keep later products such as L.width *
    // L.height * L.samples far inside 64 bits: 65535 * 65535 * 4 is about 1.7e10.
    if (L.width < 1 || L.height < 1 || L.samples < 1 || L.samples > 4 || L.tileW < 1 || L.tileH < 1 ||
        L.tileW > 65535 || L.tileH > 65535 || L.across < 1 || L.down < 1 || L.width > 65535 || L.height > 65535)
        throw DNGFile::Failure::unsupported("raw layout does not describe an image");
    const std::int64_t tileCount = L.across * L.down;
    if (static_cast<std::int64_t>(samples.size()) != L.width * L.height * L.samples)
        throw DNGFile::Failure::unsupported("sample array does not match the raw image");
    for (std::int64_t t : tiles)
        if (t < 0 || t >= tileCount) throw DNGFile::Failure::unsupported("tile " + str(t) + " is not in the image");
}

// The output: a copy of the input that grows at its end.
struct Output {
    // Starts as the whole input and grows only at the end, so a position read from the input names
    // the same place here.
    Bytes out;
    bool little;

    // The low `size` bytes of `value` at `position`, in the file's byte order.
    void put(std::uint64_t value, std::int64_t position, std::int64_t size) {
        // The range is checked before a byte is written. Higher bits of value are dropped
        // silently, so the caller makes sure that it fits: 0x1234 in two bytes becomes 34 12 in a
        // little-endian file and 12 34 in a big-endian one.
        if (size <= 0 || size > 8 || !inside(position, size, out.size()))
            throw DNGFile::Failure::unsupported("a field to patch lies past the end of the file");
        std::uint8_t* p = out.data() + position;
        for (std::int64_t i = 0; i < size; ++i) {
            const int shift = static_cast<int>(8 * (little ? i : size - 1 - i));
            p[i] = shift >= 64 ? 0 : static_cast<std::uint8_t>(value >> shift);
        }
    }
    // TIFF wants directories and values to begin at even offsets; an output of 1001 bytes gets one
    // zero byte first.
    void align() {
        if (out.size() & 1) out.push_back(0);
    }
    // Answers the even offset where the data begins, padding included. Growing may move the
    // buffer, so p must not point into out and pointers taken from out.data() before the call are
    // stale after it.
    std::int64_t append(const std::uint8_t* p, std::size_t n) {
        align();
        if (out.size() + n > kMaxFileSize) throw DNGFile::Failure::unsupported("the rewritten file would pass 4 GiB");
        const auto at = static_cast<std::int64_t>(out.size());
        out.insert(out.end(), p, p + n);
        return at;
    }
};

// Room for the appended tiles and directory, so that appending does not copy
// the whole file again.
Output startOutput(const Bytes& in, bool little, const Layout& L, const std::set<std::int64_t>& tiles, bool jxl) {
    // Two bytes per sample: for the whole image when a JPEG XL raw is converted, else for the
    // chosen tiles. Ten tiles of 256x256x1 reserve 1,310,720 bytes plus the 65536 of slack. The
    // cap of 2 GiB costs at most a later reallocation, since append grows the buffer when needed.
    const std::uint64_t growth = jxl ? static_cast<std::uint64_t>(L.width * L.height * L.samples) * 2
                                     : tiles.size() * static_cast<std::uint64_t>(L.tileW * L.tileH * L.samples) * 2;
    Output o{{}, little};
    o.out.reserve(in.size() + 65536 + static_cast<std::size_t>(std::min<std::uint64_t>(growth, std::uint64_t{1} << 31)));
    // Copies into the capacity reserved above; copying first and reserving afterwards would
    // allocate and copy twice.
    o.out = in;
    return o;
}

// The tiles to write, in increasing order; a JPEG XL raw is stored whole as
// lossless JPEG.
std::vector<std::int64_t> tilesToWrite(const DNGFile& file, Output& o, const Layout& L,
                                       const std::set<std::int64_t>& tiles, bool jxl) {
    std::vector<std::int64_t> order(tiles.begin(), tiles.end());
    if (!jxl) return order;
    const auto comp = file.raw()[259];
    if (!comp) throw DNGFile::Failure::unsupported("no compression tag");
    // Compression is a single tag for the whole raw image, so its tiles cannot mix codecs. Once it
    // says 7 (JPEG), every tile has to be encoded again, even when `tiles` is empty.
    o.put(7, comp->value, DNGFile::typeSize(comp->type));
    const std::int64_t tileCount = L.across * L.down;
    order.resize(static_cast<std::size_t>(tileCount));
    for (std::int64_t t = 0; t < tileCount; ++t) order[static_cast<std::size_t>(t)] = t;
    return order;
}

// A tile's samples; tiles that hang over the right or bottom edge repeat the
// last column or row.
void tileContent(std::span<const std::uint16_t> samples, const Layout& L, std::int64_t t,
                 std::vector<std::uint16_t>& content) {
    const std::int64_t S = L.samples;
    const std::int64_t tr = t / L.across;
    const std::int64_t tc = t % L.across;
    for (std::int64_t r = 0; r < L.tileH; ++r) {
        // Clamps to the last image row. With a height of 1000 and tiles of 256 rows, tile row 3
        // starts at 768, so its rows 232 to 255 all repeat image row 999.
        const std::int64_t ir = std::min(tr * L.tileH + r, L.height - 1);
        const std::uint16_t* srcRow = samples.data() + ir * L.width * S;
        std::uint16_t* dst = content.data() + r * L.tileW * S;
        const std::int64_t x0 = tc * L.tileW;
        // The tile's columns that lie in the image: for a width of 1000 and x0 = 768 that is 232
        // of 256. The rest are filled a whole pixel of S samples at a time, which keeps the
        // channels in order.
        const std::int64_t within = std::max<std::int64_t>(0, std::min(L.tileW, L.width - x0));
        std::copy(srcRow + x0 * S, srcRow + (x0 + within) * S, dst);
        const std::uint16_t* last = srcRow + (L.width - 1) * S;
        for (std::int64_t x = within; x < L.tileW; ++x) std::copy(last, last + S, dst + x * S);
    }
}

// The lossless-JPEG frame a tile is written with.
LJ92::Frame tileFrame(const Layout& L, const std::vector<std::optional<LJ92::Frame>>& frames, std::int64_t t, bool jxl) {
    const std::int64_t S = L.samples;
    const std::int64_t N = L.tileW * L.tileH * S;
    std::optional<LJ92::Frame> frame;
    // The frame given for the tile is preferred. Only a JPEG XL raw may go without one; it gets a
    // frame built from the tile's own size, with the precision raised to at least 2, the lowest
    // that lossless JPEG allows.
    if (t < static_cast<std::int64_t>(frames.size())) frame = frames[static_cast<std::size_t>(t)];
    if (!frame) {
        if (!jxl) throw DNGFile::Failure::unsupported("tile " + str(t) + " has no frame");
        frame = LJ92::Frame{static_cast<int>(L.tileW), static_cast<int>(L.tileH), static_cast<int>(S),
                            static_cast<int>(std::max<std::int64_t>(L.bits, 2))};
    }
    // Describes a one-component tile of even width as two components of half the width: 256x256x1
    // becomes 128x256x2. The number and order of the samples stay the same, so content needs no
    // rearranging.
    if (frame->components == 1 && frame->width % 2 == 0) {
        frame->width /= 2;
        frame->components = 2;
    }
    // A frame must describe exactly the tile it is written for.
    if (frame->width < 1 || frame->height < 1 || frame->components < 1 || frame->width > 65535 ||
        frame->height > 65535 || frame->components > 255 || static_cast<std::int64_t>(frame->sampleCount()) != N)
        throw DNGFile::Failure::unsupported("tile " + str(t) + " frame " + str(frame->width) + "x" +
                                            str(frame->height) + "x" + str(frame->components) +
                                            " does not match its tile");
    if (frame->precision < 1 || frame->precision > 16)
        throw DNGFile::Failure::unsupported("tile " + str(t) + " frame precision " + str(frame->precision));
    return *frame;
}

// A tile encoded again, in its old slot when it fits there alone, else at
// the end; the tables point to it.
void writeLosslessTile(Output& o, std::size_t inSize, const Layout& L, std::int64_t t, const Slot& old, bool shared,
                       const std::vector<std::uint8_t>& stream) {
    const int offSize = DNGFile::typeSize(L.offsets.type);
    const int cntSize = DNGFile::typeSize(L.counts.type);
    const auto [oldOff, oldCnt] = old;
    const auto newLen = static_cast<std::int64_t>(stream.size());
    std::int64_t newOff;
    // Tested against the input's size, not the output's: a table entry pointing past the input
    // could otherwise land on tiles already appended. A shared slot is refused even when the
    // stream is short enough.
    const bool fits = newLen <= oldCnt && inside(oldOff, oldCnt, inSize) && !shared;
    if (fits) {
        // The rest of the slot keeps its old bytes. If 4200 bytes replace 5000, the count patched
        // below becomes 4200 and the last 800 are no longer part of the tile.
        std::memcpy(o.out.data() + oldOff, stream.data(), stream.size());
        newOff = oldOff;
    } else {
        newOff = o.append(stream.data(), stream.size());
    }
    // Largest value a field of that many bytes can hold, 65535 for two. Eight is handled apart
    // because shifting a 64-bit one by 64 is undefined.
    auto fieldMax = [](int size) -> std::uint64_t {
        return size >= 8 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (8 * size)) - 1);
    };
    // put would cut off high bits silently, so a value too large for its table is refused first. A
    // SHORT offset table therefore works only while the tile starts at 65535 or below, which in a
    // larger file rules out appending.
    if ((!wideField(L.offsets.type) && (newOff > 65535 || static_cast<std::uint64_t>(newOff) > fieldMax(offSize))) ||
        (!wideField(L.counts.type) && (newLen > 65535 || static_cast<std::uint64_t>(newLen) > fieldMax(cntSize))))
        throw DNGFile::Failure::unsupported("16-bit tile offsets");
    // The tables are patched at their existing positions, entry t lying t * offSize bytes in: with
    // four-byte offsets, tile 3 is at byte 12.
    o.put(static_cast<std::uint64_t>(newOff), L.offsets.value + t * offSize, offSize);
    o.put(static_cast<std::uint64_t>(newLen), L.counts.value + t * cntSize, cntSize);
}

// An uncompressed tile written over its old slot; the tables stay.
void writeUncompressedTile(Output& o, std::size_t inSize, const Layout& L, std::int64_t t, const Slot& old,
                           const std::vector<std::uint16_t>& content) {
    const auto [oldOff, oldCnt] = old;
    if (L.bits != 8 && L.bits != 16) throw DNGFile::Failure::unsupported(str(L.bits) + "-bit uncompressed samples");
    const std::int64_t N = L.tileW * L.tileH * L.samples;
    const std::int64_t width = L.bits / 8;
    // Never writes more than the old slot holds, nor more than one tile. A slot of 1000 bytes with
    // 16-bit samples takes the first 500; an empty one takes none, and the tile is skipped without
    // an error.
    const std::int64_t n = std::min(oldCnt / width, N);
    if (n > 0 && !inside(oldOff, n * width, inSize))
        throw DNGFile::Failure::unsupported("tile " + str(t) + " lies past the end of the file");
    std::uint8_t* p = o.out.data() + std::max<std::int64_t>(oldOff, 0);
    if (width == 2) {
        for (std::int64_t k = 0; k < n; ++k) {
            const std::uint16_t v = content[static_cast<std::size_t>(k)];
            p[2 * k] = static_cast<std::uint8_t>(o.little ? v : v >> 8);
            p[2 * k + 1] = static_cast<std::uint8_t>(o.little ? v >> 8 : v);
        }
    } else {
        // Larger samples are limited rather than wrapped: 300 is stored as 255, not 44.
        for (std::int64_t k = 0; k < n; ++k)
            p[k] = static_cast<std::uint8_t>(std::min<std::uint16_t>(content[static_cast<std::size_t>(k)], 255));
    }
}

// The tiles written again; `oldSlot(t)` reads tile t's slot from the input's
// tables.
template <typename OldSlot>
void writeTiles(Output& o, std::size_t inSize, std::span<const std::uint16_t> samples, const Layout& L,
                const std::vector<std::optional<LJ92::Frame>>& frames, const std::vector<std::int64_t>& order,
                const OldSlot& oldSlot) {
    const bool jxl = L.compression == 52546;
    const bool lossless = L.compression == 7 || jxl;
    const std::int64_t tileCount = L.across * L.down;
    std::vector<bool> shared;
    if (lossless) {
        // Collects the slots of all tiles, not only those in order, because a tile to be written
        // may overlap one that is left alone.
        std::vector<Slot> slots(static_cast<std::size_t>(tileCount));
        for (std::int64_t t = 0; t < tileCount; ++t) slots[static_cast<std::size_t>(t)] = oldSlot(t);
        shared = sharedSlots(slots);
    }
    std::vector<std::uint16_t> content(static_cast<std::size_t>(L.tileW * L.tileH * L.samples));
    for (std::int64_t t : order) {
        tileContent(samples, L, t, content);
        const Slot old = oldSlot(t);
        if (lossless)
            writeLosslessTile(o, inSize, L, t, old, shared[static_cast<std::size_t>(t)],
                              LJ92::encode(content, tileFrame(L, frames, t, jxl)));
        else
            writeUncompressedTile(o, inSize, L, t, old, content);
    }
}

// RawDataUniqueID: written in place when IFD0 holds a 16-byte one, else
// carried by the new IFD0. Answers the tags the new IFD0 sets.
std::map<int, DNGFile::TagValue> placeRawID(const DNGFile& file, Output& o, const std::optional<Bytes>& rawID,
                                            const std::map<int, DNGFile::TagValue>& set) {
    // An identifier that is absent or not 16 bytes long is replaced by a random one without an
    // error.
    const Bytes id = rawID && rawID->size() == 16 ? *rawID : freshUUID();
    std::map<int, DNGFile::TagValue> tags = set;
    const auto idEntry = file.ifd0()[50781];
    // A value for this tag in `set` wins, and then id is used nowhere. Patching in place adds no
    // tag, which may let patched() keep the old directory.
    if (idEntry && idEntry->count == 16 && !set.contains(50781) && inside(idEntry->value, 16, o.out.size())) {
        std::memcpy(o.out.data() + idEntry->value, id.data(), 16);
    } else if (!tags.contains(50781)) {
        tags[50781] = DNGFile::TagValue::byte(id);
    }
    return tags;
}

// Tags left out of the new IFD0.
std::set<int> droppedTags(const std::set<int>& remove, const std::map<int, DNGFile::TagValue>& tags) {
    std::set<int> dropped = remove;
    dropped.insert(50858);
    // NewRawImageDigest is a digest of the raw data, so the old one would not match changed tiles.
    dropped.insert(51111);
    // The old entry of a tag being set has to go, or the new directory would list that tag twice.
    for (const auto& kv : tags) dropped.insert(kv.first);
    return dropped;
}

void field(Raw12& r, std::size_t at, std::uint64_t v, int size, bool little) {
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (little ? i : size - 1 - i);
        r[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
    }
}

// The entries of the new IFD0, sorted by tag: the old ones kept, then the
// set ones (their long values appended).
std::vector<std::pair<int, Raw12>> newEntries(const DNGFile& file, Output& o,
                                              const std::map<int, DNGFile::TagValue>& tags,
                                              const std::set<int>& dropped) {
    std::vector<std::pair<int, Raw12>> entries;
    entries.reserve(file.ifd0().entries.size() + tags.size());
    for (const DNGFile::Entry& e : file.ifd0().entries) {
        if (dropped.contains(e.tag)) continue;
        Raw12 raw12;
        // Copied from the output, so a value already patched inside an entry comes along, such as
        // Compression when the raw image is IFD0 itself. Offsets in the entry stay valid because
        // no input data has moved.
        std::memcpy(raw12.data(), o.out.data() + e.at, 12);
        entries.emplace_back(e.tag, raw12);
    }
    for (const auto& [tag, value] : tags) {
        // The bytes must match the declared type and count exactly: three SHORTs need six bytes.
        // Otherwise a reader would run past the value or miss part of it.
        if (tag < 0 || tag > 65535 || value.type < 0 || value.type > 65535 || value.count < 0 ||
            value.count > 0xFFFFFFFFLL ||
            static_cast<std::int64_t>(value.bytes.size()) != DNGFile::typeSize(value.type) * value.count)
            throw DNGFile::Failure::unsupported("tag " + str(tag) + " value does not match its type and count");
        Raw12 raw12{};
        field(raw12, 0, static_cast<std::uint64_t>(tag), 2, o.little);
        field(raw12, 2, static_cast<std::uint64_t>(value.type), 2, o.little);
        field(raw12, 4, static_cast<std::uint64_t>(value.count), 4, o.little);
        // TIFF keeps a value of up to four bytes in the entry itself, left-justified, with the
        // zeroed array as padding; a longer one leaves its offset there. The bytes are copied as
        // given, so they must already be in the file's byte order.
        if (value.bytes.size() <= 4) {
            std::copy(value.bytes.begin(), value.bytes.end(), raw12.begin() + 8);
        } else {
            const std::int64_t at = o.append(value.bytes.data(), value.bytes.size());
            field(raw12, 8, static_cast<std::uint64_t>(at), 4, o.little);
        }
        entries.emplace_back(tag, raw12);
    }
    // TIFF requires ascending tags, and the set ones were added after all the old ones.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (entries.size() > 65535) throw DNGFile::Failure::unsupported("the new IFD0 would hold more than 65535 entries");
    return entries;
}

// The new IFD0 at the end, and the header pointing to it.
void appendIFD0(const DNGFile& file, Output& o, const std::vector<std::pair<int, Raw12>>& entries) {
    // A two-byte count, 12 bytes per entry and a four-byte offset of the next directory: 40
    // entries take 486 bytes.
    std::vector<std::uint8_t> dir(2 + 12 * entries.size() + 4);
    Raw12 head{};
    field(head, 0, entries.size(), 2, o.little);
    dir[0] = head[0];
    dir[1] = head[1];
    for (std::size_t i = 0; i < entries.size(); ++i) std::memcpy(dir.data() + 2 + 12 * i, entries[i].second.data(), 12);
    Raw12 next{};
    // Keeps the link to the following directory, so the rest of the chain stays reachable.
    field(next, 0, static_cast<std::uint64_t>(file.ifd0().next), 4, o.little);
    std::memcpy(dir.data() + 2 + 12 * entries.size(), next.data(), 4);
    const std::int64_t P = o.append(dir.data(), dir.size());
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. The old IFD0 stays in
    // the file, but the header no longer leads to it.
    o.put(static_cast<std::uint64_t>(P), 4, 4);
}

}  // namespace

// All changes go to a copy, so an exception leaves this object's data as it was. Tiles and the
// identifier are patched before the directory is built, because newEntries copies entries out of
// the patched output.
DNGFile::Bytes DNGFile::patched(std::span<const std::uint16_t> samples, const Layout& layout,
                                const std::vector<std::optional<LJ92::Frame>>& frames,
                                const std::set<std::int64_t>& tiles, const std::optional<Bytes>& rawID,
                                const std::map<int, TagValue>& set, const std::set<int>& remove) const {
    const Bytes& in = *data_;
    if (in.size() > kMaxFileSize) throw Failure::unsupported("file larger than 4 GiB");
    const Layout& L = layout;
    checkArguments(samples, L, tiles);
    const bool jxl = L.compression == 52546;
    Output o = startOutput(in, little_, L, tiles, jxl);

    const std::vector<std::int64_t> order = tilesToWrite(*this, o, L, tiles, jxl);
    // With no tile to write the tables are not looked at, so a change of tags alone does not need
    // them to be readable.
    if (!order.empty()) {
        const std::int64_t tileCount = L.across * L.down;
        if (!readable(L.offsets) || !readable(L.counts) || L.offsets.count < tileCount || L.counts.count < tileCount)
            throw Failure::unsupported("tile table shorter than the image");
        auto oldSlot = [&](std::int64_t t) { return Slot{intAt(L.offsets, t), intAt(L.counts, t)}; };
        writeTiles(o, in.size(), samples, L, frames, order, oldSlot);
    }

    const std::map<int, TagValue> tags = placeRawID(*this, o, rawID, set);
    const std::set<int> dropped = droppedTags(remove, tags);
    const bool anyDropped = std::any_of(ifd0().entries.begin(), ifd0().entries.end(),
                                        [&](const Entry& e) { return dropped.contains(e.tag); });
    // With nothing to set or drop, the old IFD0 and the header stay as they are.
    if (tags.empty() && !anyDropped) return std::move(o.out);

    // newEntries finishes before appendIFD0 starts, so long values are appended first and the
    // directory follows them.
    appendIFD0(*this, o, newEntries(*this, o, tags, dropped));
    return std::move(o.out);
}

}  // namespace derodedo
