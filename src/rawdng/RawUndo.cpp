/*
 * Packs the sample differences of a repair into a compact byte record, unpacks and applies them
 * again, and files the record among the sections of a private data block. record compares two
 * sample lists, encode packs the result and privateData wraps the bytes; on the way back find
 * reaches them through the tag or the sections, decode rebuilds the Record and apply writes the
 * old values. encode and decode mirror each other byte for byte, so a change to one needs the same
 * change in the other.
 */
#include "rawdng/RawUndo.h"

#include <algorithm>

namespace derodedo::RawUndo {
namespace {

// encode stores the length of each identity in a single byte, so 255 is the longest it can write.
constexpr std::size_t kMaxIdentity = 255;

Bytes clipped(const Bytes& b) { return b.size() > kMaxIdentity ? Bytes(b.begin(), b.begin() + kMaxIdentity) : b; }

// Lowest byte first, so 0x01020304 goes out as 04 03 02 01; bits above the 32nd are dropped.
void put32(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putBE32(Bytes& out, std::uint64_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool startsWith(std::span<const std::uint8_t> data, const Bytes& head) {
    return data.size() >= head.size() && std::equal(head.begin(), head.end(), data.begin());
}

// A read cursor that refuses to pass the end.
struct Cursor {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;

    // at never passes data.size(), so the subtraction cannot wrap. The readers below test this
    // before they move at, and a failed read leaves the cursor where it was.
    std::size_t left() const { return data.size() - at; }
    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (n > left()) return false;
        out = data.subspan(at, n);
        at += n;
        return true;
    }
    bool byte(std::uint8_t& v) {
        if (left() < 1) return false;
        v = data[at++];
        return true;
    }
    bool u32(std::uint64_t& v) {
        if (left() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint64_t{data[at + static_cast<std::size_t>(i)]} << (8 * i);
        at += 4;
        return true;
    }
};

}  // namespace

const Bytes& maker() {
    static const Bytes b{'D', 'e', 'r', 'o', 'd', 'e', 'd', 'o', 0};
    return b;
}
const Bytes& format() {
    static const Bytes b{'R', 'A', 'W', 'U', 'N', 'D', 'O', '1'};
    return b;
}
const Bytes& adobe() {
    static const Bytes b{'A', 'd', 'o', 'b', 'e', 0};
    return b;
}
const Bytes& sectionKey() {
    static const Bytes b{'V', 'l', 'M', 'n'};
    return b;
}

Record record(std::span<const std::uint16_t> original, std::span<const std::uint16_t> changed, const Bytes& rawID,
              const Bytes& digest) {
    Record r;
    // Clipped here as well as in encode, so that a decoded record compares equal to the one that
    // was encoded.
    r.rawID = clipped(rawID);
    r.digest = clipped(digest);
    r.sampleCount = static_cast<std::int64_t>(original.size());
    const std::size_t n = std::min(original.size(), changed.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (original[i] != changed[i]) {
            r.indices.push_back(static_cast<std::int64_t>(i));
            r.values.push_back(original[i]);
        }
    }
    return r;
}

Record record(std::span<const std::uint16_t> from, const std::optional<Record>& earlier,
              std::span<const std::uint16_t> changed, const Bytes& rawID, const Bytes& digest) {
    if (earlier && earlier->sampleCount == static_cast<std::int64_t>(from.size())) {
        std::vector<std::uint16_t> first(from.begin(), from.end());
        // apply returns the indices it restored, so a shorter answer means the earlier record did
        // not fit. If a first repair took a sample from 10 to 50 and this one takes it to 70, the
        // undone copy holds 10 again, and the new record stores 10, not 50.
        if (apply(*earlier, first).size() == earlier->indices.size())
            return record(first, changed, earlier->rawID, earlier->digest);
    }
    return record(from, changed, rawID, digest);
}

Bytes encode(const Record& r) {
    Bytes out;
    // The fixed part is 27 bytes: 9 of maker, 8 of format, two length bytes and two 32-bit counts.
    out.reserve(27 + r.rawID.size() + r.digest.size() + r.indices.size() * 4);
    out.insert(out.end(), maker().begin(), maker().end());
    out.insert(out.end(), format().begin(), format().end());
    const Bytes id = clipped(r.rawID), dg = clipped(r.digest);
    out.push_back(static_cast<std::uint8_t>(id.size()));
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(static_cast<std::uint8_t>(dg.size()));
    out.insert(out.end(), dg.begin(), dg.end());
    const std::size_t n = std::min(r.indices.size(), r.values.size());
    put32(out, static_cast<std::uint64_t>(r.sampleCount));
    put32(out, n);
    std::int64_t previous = -1;
    for (std::size_t k = 0; k < n; ++k) {
        // Stores how many samples lie between this index and the previous one, seven bits a byte,
        // low bits first, with 0x80 set while more follow. Indices 3, 4 and 200 give gaps 3, 0 and
        // 195, written as 03, 00 and C3 01. The indices must rise strictly, since a step back
        // would wrap to a huge gap.
        std::uint64_t gap = static_cast<std::uint64_t>(r.indices[k] - previous - 1);
        previous = r.indices[k];
        do {
            std::uint8_t b = gap & 0x7F;
            gap >>= 7;
            if (gap) b |= 0x80;
            out.push_back(b);
        } while (gap);
    }
    for (std::size_t k = 0; k < n; ++k) {
        out.push_back(static_cast<std::uint8_t>(r.values[k]));
        out.push_back(static_cast<std::uint8_t>(r.values[k] >> 8));
    }
    return out;
}

std::optional<Record> decode(std::span<const std::uint8_t> data) {
    Cursor c{data};
    std::span<const std::uint8_t> part;
    if (!c.take(maker().size(), part) || !std::equal(part.begin(), part.end(), maker().begin())) return std::nullopt;
    if (!c.take(format().size(), part) || !std::equal(part.begin(), part.end(), format().begin())) return std::nullopt;
    Record r;
    std::uint8_t len = 0;
    if (!c.byte(len) || !c.take(len, part)) return std::nullopt;
    r.rawID.assign(part.begin(), part.end());
    if (!c.byte(len) || !c.take(len, part)) return std::nullopt;
    r.digest.assign(part.begin(), part.end());
    std::uint64_t count = 0, n = 0;
    if (!c.u32(count) || !c.u32(n)) return std::nullopt;
    if (n > count) return std::nullopt;
    // Every entry needs at least one gap byte and two value bytes: a count
    // the data cannot hold is refused before anything is reserved.
    if (n > c.left() / 3) return std::nullopt;
    r.sampleCount = static_cast<std::int64_t>(count);
    r.indices.reserve(static_cast<std::size_t>(n));
    std::int64_t previous = -1;
    for (std::uint64_t k = 0; k < n; ++k) {
        std::uint64_t gap = 0;
        for (int b = 0;; ++b) {
            std::uint8_t v = 0;
            // Five groups of seven bits cover every gap below 2^32; a sixth byte is refused, which
            // also bounds the shift below.
            if (b == 5 || !c.byte(v)) return std::nullopt;
            gap |= std::uint64_t{v & 0x7Fu} << (7 * b);
            if (!(v & 0x80)) break;
        }
        const std::int64_t index = previous + static_cast<std::int64_t>(gap) + 1;
        if (index >= r.sampleCount) return std::nullopt;
        r.indices.push_back(index);
        previous = index;
    }
    // The values must fill the rest exactly: a cut record and trailing bytes are both refused, and
    // the reads below need no test of their own.
    if (c.left() != 2 * n) return std::nullopt;
    r.values.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::size_t at = c.at + 2 * static_cast<std::size_t>(k);
        r.values.push_back(static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8)));
    }
    return r;
}

std::vector<std::int64_t> apply(const Record& r, std::vector<std::uint16_t>& samples) {
    // The caller learns of a misfit only from the empty result, which a record without changes
    // gives as well.
    if (r.sampleCount != static_cast<std::int64_t>(samples.size()) || r.indices.size() != r.values.size()) return {};
    // A record made in memory is checked as a decoded one is, before anything
    // is written.
    for (const std::int64_t i : r.indices)
        if (i < 0 || i >= r.sampleCount) return {};
    for (std::size_t k = 0; k < r.indices.size(); ++k)
        samples[static_cast<std::size_t>(r.indices[k])] = r.values[k];
    return r.indices;
}

std::optional<std::vector<Section>> sections(std::span<const std::uint8_t> block) {
    if (!startsWith(block, adobe())) return std::nullopt;
    std::vector<Section> out;
    std::size_t at = adobe().size();
    // An odd last section without its pad byte moves at one past the end, and the first test
    // catches that before the subtraction can wrap. A rest of fewer than eight bytes cannot hold a
    // header and is ignored.
    while (at <= block.size() && block.size() - at >= 8) {
        const std::uint64_t length = (std::uint64_t{block[at + 4]} << 24) | (std::uint64_t{block[at + 5]} << 16) |
                                     (std::uint64_t{block[at + 6]} << 8) | std::uint64_t{block[at + 7]};
        if (length > block.size() - at - 8) return std::nullopt;
        Section s;
        s.key.assign(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const auto start = block.begin() + static_cast<std::ptrdiff_t>(at + 8);
        s.data.assign(start, start + static_cast<std::ptrdiff_t>(length));
        out.push_back(std::move(s));
        // The pad byte after odd data is not part of the stored length: a length of 5 moves on by
        // 8 + 5 + 1 = 14.
        at += 8 + static_cast<std::size_t>(length) + (length & 1);
    }
    return out;
}

Bytes container(const std::vector<Section>& list) {
    Bytes out = adobe();
    for (const Section& s : list) {
        out.insert(out.end(), s.key.begin(), s.key.end());
        putBE32(out, s.data.size());
        out.insert(out.end(), s.data.begin(), s.data.end());
        if (s.data.size() & 1) out.push_back(0);
    }
    return out;
}

std::optional<Bytes> privateData(const std::optional<Bytes>& existing, const std::optional<Bytes>& rec) {
    std::vector<Section> list;
    if (existing && !existing->empty()) {
        auto parsed = sections(*existing);
        if (!parsed) return std::nullopt;
        list = std::move(*parsed);
    }
    // Every section under the key goes, so the block ends with one at most; the others keep their
    // order.
    std::erase_if(list, [](const Section& s) { return s.key == sectionKey(); });
    if (rec) {
        list.push_back({sectionKey(), *rec});
    } else if (list.empty()) {
        return Bytes{};
    }
    return container(list);
}

namespace {

// The first "VlMn" section of DNGPrivateData, decoded.
std::optional<Record> fromSections(const DNGFile& file) {
    const auto e = file.ifd0()[privateDataTag];
    if (!e) return std::nullopt;
    const auto list = sections(file.bytes(*e));
    if (!list) return std::nullopt;
    for (const Section& s : *list) {
        if (s.key == sectionKey()) return decode(s.data);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Record> find(const DNGFile& file) {
    if (const auto e = file.ifd0()[tag]) {
        // A tag that does not decode does not end the search, since the copy in the private block
        // may still be whole.
        if (auto r = decode(file.bytes(*e))) return r;
    }
    return fromSections(file);
}

bool survivesLightroom(const DNGFile& file) {
    if (!find(file)) return true;
    // find may have answered from the tag alone, so the section is looked up again by itself.
    return fromSections(file).has_value();
}

}  // namespace derodedo::RawUndo
