// The TIFF/DNG container: header, directories, raw directory choice, typed
// entry readers and the embedded preview.

#include "imaging/dng/DNGFile.h"

#include "platform/DustError.h"

#include <bit>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace derodedo {

// Static, so one decoder serves all DNGFile objects; replacing it affects each of them.
DNGFile::JXLDecoder DNGFile::decodeJXL;

namespace {

// Directories read from one file are bounded in total: real files hold a few
// hundred entries, while a hostile SubIFDs table could name one big directory
// millions of times.
constexpr std::int64_t kMaxTotalEntries = 1'000'000;

// Tag numbers from the TIFF standard, used to find the raw directory and the preview.
constexpr int kNewSubfileType = 254;
constexpr int kPhotometric = 262;
constexpr int kSubIFDs = 330;

// Whether size bytes from position fit in length. It subtracts instead of adding position and
// size, so large values cannot overflow: with length 100, position 90 passes with size 10 and
// fails with 11. An empty range at the very end is inside.
bool inside(std::int64_t position, std::int64_t size, std::int64_t length) {
    return position >= 0 && size >= 0 && position <= length && size <= length - position;
}

// Appends one code point as UTF-8.
void putUTF8(std::string& out, std::uint32_t cp) {
    // The caller passes only valid code points; ranges are not checked here. U+20AC takes the
    // third branch and becomes E2 82 AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes UTF-8, replacing every maximal invalid subsequence by U+FFFD.
std::string sanitizeUTF8(const std::uint8_t* s, std::size_t n) {
    std::string out;
    // A first guess at the size: a replaced byte grows to the three bytes of U+FFFD, and the
    // string then grows by itself.
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int need = 0;
        std::uint32_t cp = 0;
        // Allowed range of the second byte, narrowed below for four lead bytes; later bytes use
        // the full 80 to BF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // After E0 a lower second byte would be an overlong form; after ED a higher one would
            // encode a surrogate.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            // After F0 a lower second byte would be overlong; after F4 a higher one would pass
            // U+10FFFF, the last code point.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            putUTF8(out, 0xFFFD);
            ++i;
            continue;
        }
        // j stops at the first byte that does not fit, and that byte is looked at again as a
        // possible start. E2 82 41 thus gives one U+FFFD followed by "A". As j begins past the
        // lead byte, each round moves forward.
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const std::uint8_t c = s[j];
            const std::uint8_t l = k == 0 ? lo : 0x80;
            const std::uint8_t h = k == 0 ? hi : 0xBF;
            if (c < l || c > h) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok) {
            putUTF8(out, cp);
            i = j;
        } else {
            putUTF8(out, 0xFFFD);
            i = j;  // the valid prefix is one maximal invalid subpart
        }
    }
    return out;
}

}  // namespace

std::string DNGFile::Failure::describe(Kind kind, const std::string& payload) {
    switch (kind) {
        case Kind::unsupported: return "unsupported DNG: " + payload;
        case Kind::notTIFF: return "not a TIFF/DNG file";
        case Kind::noRawImage: return "no raw image in this DNG";
    }
    return {};
}

// Linear search; when a tag occurs twice the first entry wins. The entry is returned as a copy.
std::optional<DNGFile::Entry> DNGFile::IFD::operator[](int tag) const {
    for (const auto& e : entries)
        if (e.tag == tag) return e;
    return std::nullopt;
}

// Reads an unsigned number of 1 to 8 bytes in the given byte order: 2A 00 is 42 in little-endian
// and 10752 in big-endian. A range outside the data gives 0, which looks like a stored 0, so
// callers that must tell them apart test readable first. Signs are restored by intAt.
std::int64_t DNGFile::read(std::span<const std::uint8_t> data, std::int64_t position, std::int64_t size, bool little) {
    const auto length = static_cast<std::int64_t>(data.size());
    if (position < 0 || size <= 0 || size > 8 || !inside(position, size, length)) return 0;
    std::uint64_t v = 0;
    const std::uint8_t* p = data.data() + position;
    if (little) {
        for (std::int64_t i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
    } else {
        for (std::int64_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    }
    return static_cast<std::int64_t>(v);
}

// Bytes per value for the TIFF field types. Types 1 and 2, byte and text, share the default with
// unknown types, so an unknown type is treated as single bytes.
int DNGFile::typeSize(int type) {
    switch (type) {
        case 3: return 2;
        case 4: return 4;
        case 5: return 8;
        case 6: return 1;
        case 7: return 1;
        case 8: return 2;
        case 9: return 4;
        case 10: return 8;
        case 11: return 4;
        case 12: return 8;
        case 13: return 4;
        default: return 1;
    }
}

DNGFile::DNGFile(Bytes data) : DNGFile(std::make_shared<const Bytes>(std::move(data))) {}

DNGFile::DNGFile(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {
    // A null pointer becomes an empty buffer, which the size test below rejects, so data_ is not
    // null from here on.
    if (!data_) data_ = std::make_shared<const Bytes>();
    const Bytes& d = *data_;
    if (d.size() < 9) throw Failure::notTIFF();
    // The byte order mark has to be read first, since each later number depends on little_.
    if (d[0] == 'I' && d[1] == 'I') little_ = true;
    else if (d[0] == 'M' && d[1] == 'M') little_ = false;
    else throw Failure::notTIFF();
    if (read(d, 2, 2, little_) != 42) throw Failure::notTIFF();

    // The first directory is required: a failure here leaves the constructor, while a bad SubIFD
    // below is only dropped.
    ifds_.push_back(readIFD(read(d, 4, 4, little_)));

    // What the first directory used counts against the total as well.
    std::int64_t budget = kMaxTotalEntries - static_cast<std::int64_t>(ifds_.front().entries.size());
    // value is a position in the file in both cases: a single offset lies in the entry itself,
    // several lie in a table elsewhere. One loop reads both.
    if (const auto sub = ifds_.front()[kSubIFDs]) {
        const auto length = static_cast<std::int64_t>(d.size());
        for (std::int64_t k = 0; k < sub->count; ++k) {
            // Offsets beyond the data read as 0, which is no directory: the
            // rest of the table cannot name one either.
            if (sub->value < 0 || !inside(sub->value + 4 * k, 4, length)) break;
            const std::int64_t off = read(d, sub->value + 4 * k, 4, little_);
            try {
                IFD ifd = readIFD(off);
                const auto n = static_cast<std::int64_t>(ifd.entries.size());
                // Stops the whole table and not just this directory; those already stored stay
                // usable.
                if (n > budget) break;
                budget -= n;
                ifds_.push_back(std::move(ifd));
            } catch (const Failure&) {
                // An unreadable SubIFD is dropped.
            }
        }
    }

    // The first match wins, with the first directory tried before the SubIFDs in table order.
    bool chosen = false;
    for (std::size_t i = 0; i < ifds_.size() && !chosen; ++i) {
        const IFD& ifd = ifds_[i];
        if (const auto e = ifd[kNewSubfileType]) {
            // Non-zero marks previews, masks and other reduced or secondary images. A directory
            // without the tag is taken as a main image, the standard's default.
            if (read(d, e->value, typeSize(e->type), little_) != 0) continue;
        }
        const auto photo = ifd[kPhotometric];
        if (!photo) continue;
        const std::int64_t v = read(d, photo->value, typeSize(photo->type), little_);
        // The photometric values of raw data: 32803 is a colour filter array, 34892 is linear raw
        // with the samples already separated.
        if (v == 32803 || v == 34892) {
            rawIndex_ = i;
            chosen = true;
        }
    }
    // A well-formed TIFF without raw data ends here, so a constructed DNGFile has a valid
    // rawIndex_.
    if (!chosen) throw Failure::noRawImage();
}

// Reads one directory: a two-byte count, entries of 12 bytes and the offset of the next directory.
// It checks the extent of the directory itself but not that of the values its entries point to;
// the typed readers do that.
DNGFile::IFD DNGFile::readIFD(std::int64_t offset) const {
    const Bytes& d = *data_;
    const auto length = static_cast<std::int64_t>(d.size());
    // Offset 0 means "no directory" in TIFF, and offsets read past the data arrive as 0 too, so
    // both are refused here.
    if (offset <= 0 || offset + 2 > length) throw Failure::notTIFF();
    const std::int64_t n = read(d, offset, 2, little_);
    // Checked before memory is reserved. 20 entries need 2 + 240 + 4 = 246 bytes from the offset
    // on.
    if (!inside(offset, 2 + 12 * n + 4, length)) throw Failure::notTIFF();
    IFD ifd;
    ifd.offset = offset;
    ifd.entries.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        Entry e;
        e.at = offset + 2 + 12 * i;
        e.tag = static_cast<int>(read(d, e.at, 2, little_));
        e.type = static_cast<int>(read(d, e.at + 2, 2, little_));
        e.count = read(d, e.at + 4, 4, little_);
        const std::int64_t size = typeSize(e.type) * e.count;
        // Values of up to 4 bytes sit in the entry, larger ones at the offset it holds. Two shorts
        // fill 4 bytes and stay inside; one rational takes 8 and lies elsewhere. value becomes a
        // file position either way, so readers need not know which case applied.
        e.value = size > 4 ? read(d, e.at + 8, 4, little_) : e.at + 8;
        ifd.entries.push_back(e);
    }
    // Recorded but not followed by the constructor.
    ifd.next = read(d, offset + 2 + 12 * n, 4, little_);
    return ifd;
}

// Reads the whole file into memory and parses it from there. Trouble with the file itself throws
// DustError::load; an oversized file or contents that do not parse throw Failure, so callers meet
// two kinds of error.
DNGFile DNGFile::open(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw DustError::load(name);
    struct stat st {};
    // Directories, pipes and devices are refused, because their reported size says nothing about
    // what can be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw DustError::load(name);
    }
    // A classic TIFF cannot address more than 4 GiB.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFULL) {
        ::close(fd);
        throw Failure::unsupported("file larger than 4 GiB");
    }
    Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One read may return less than was asked for, so it repeats until the buffer is full or the
    // file ends. An interrupted call is simply tried again.
    while (got < bytes.size()) {
        const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw DustError::load(name);
        }
        if (r == 0) break;  // shortened while we read: parse what is there
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    // Cuts off the zeros that a shortened file leaves at the end, so that bounds are tested
    // against what was really read.
    bytes.resize(got);
    // The descriptor is closed by now, so a parse failure leaves nothing open.
    return DNGFile(std::move(bytes));
}

// The gate for the typed readers: at least one value, and all of them within the data. As it ties
// the count to the file's size, the vectors sized from that count afterwards stay bounded too.
bool DNGFile::readable(const Entry& entry) const {
    if (entry.count <= 0 || entry.value < 0) return false;
    const std::int64_t size = typeSize(entry.type);
    return inside(entry.value, size * entry.count, static_cast<std::int64_t>(data_->size()));
}

// Value number k, with the sign restored for types 6, 8 and 9: FF FF FF FE is -2 as type 9 but
// 4294967294 as type 4. A k outside the data gives 0 through read, so check readable first.
std::int64_t DNGFile::intAt(const Entry& entry, std::int64_t k) const {
    const int size = typeSize(entry.type);
    const std::int64_t raw = read(*data_, entry.value + k * size, size, little_);
    switch (entry.type) {
        case 6: return static_cast<std::int8_t>(raw);
        case 8: return static_cast<std::int16_t>(raw);
        case 9: return static_cast<std::int32_t>(raw);
        default: return raw;
    }
}

std::optional<std::int64_t> DNGFile::firstInt(const Entry& entry) const {
    if (!readable(entry)) return std::nullopt;
    return intAt(entry, 0);
}

// Empty stands for an unreadable entry as well as for a count of zero.
std::vector<std::int64_t> DNGFile::ints(const Entry& entry) const {
    if (!readable(entry)) return {};
    std::vector<std::int64_t> out(static_cast<std::size_t>(entry.count));
    for (std::int64_t k = 0; k < entry.count; ++k) out[static_cast<std::size_t>(k)] = intAt(entry, k);
    return out;
}

// The raw bytes of all values, without any change of byte order. An entry with a count of zero
// gives an empty result, the same as one that lies outside the data.
DNGFile::Bytes DNGFile::bytes(const Entry& entry) const {
    const std::int64_t size = typeSize(entry.type) * entry.count;
    if (entry.value < 0 || !inside(entry.value, size, static_cast<std::int64_t>(data_->size()))) return {};
    const auto* p = data_->data() + entry.value;
    return Bytes(p, p + size);
}

// Widens each supported type to double: rationals are divided, floats are reinterpreted from their
// bits and integers go through intAt.
std::vector<double> DNGFile::doubles(const Entry& entry) const {
    if (!readable(entry)) return {};
    const Bytes& d = *data_;
    std::vector<double> out(static_cast<std::size_t>(entry.count));
    for (std::int64_t k = 0; k < entry.count; ++k) {
        double v;
        switch (entry.type) {
            case 5: {
                // Numerator and denominator are two 4-byte numbers, each in the file's byte order:
                // 1 and 4 give 0.25. A zero denominator gives 0, not infinity or NaN, so the
                // result is finite.
                const auto num = static_cast<std::uint32_t>(read(d, entry.value + 8 * k, 4, little_));
                const auto den = static_cast<std::uint32_t>(read(d, entry.value + 8 * k + 4, 4, little_));
                v = den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
                break;
            }
            case 10: {
                const auto num = static_cast<std::int32_t>(read(d, entry.value + 8 * k, 4, little_));
                const auto den = static_cast<std::int32_t>(read(d, entry.value + 8 * k + 4, 4, little_));
                v = den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
                break;
            }
            case 11:
                // read has already put the bytes in order, so the bits can be taken as a float
                // directly; a numeric cast would turn the pattern into a large number instead.
                v = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(read(d, entry.value + 4 * k, 4, little_))));
                break;
            case 12:
                v = std::bit_cast<double>(static_cast<std::uint64_t>(read(d, entry.value + 8 * k, 8, little_)));
                break;
            default:
                v = static_cast<double>(intAt(entry, k));
                break;
        }
        out[static_cast<std::size_t>(k)] = v;
    }
    return out;
}

// Text of a tag from the given directory, or from the first one when ifd is null. None means the
// tag is missing or lies outside the data; an empty text is returned as an empty string.
std::optional<std::string> DNGFile::string(int tag, const IFD* ifd) const {
    const IFD& dir = ifd ? *ifd : ifd0();
    const auto e = dir[tag];
    if (!e) return std::nullopt;
    if (e->value < 0 || e->count < 0 || !inside(e->value, e->count, static_cast<std::int64_t>(data_->size())))
        return std::nullopt;
    const auto* p = data_->data() + e->value;
    std::size_t n = static_cast<std::size_t>(e->count);
    // Text ends at the first zero byte, or at the count when the file stores no terminator.
    if (const void* z = std::memchr(p, 0, n)) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p);
    return sanitizeUTF8(p, n);
}

// Returns a copy of the widest JPEG preview that passes the checks. A directory that fails one is
// skipped, so a damaged preview does not hide a sound one.
std::optional<DNGFile::Bytes> DNGFile::previewJPEG() const {
    const Bytes& d = *data_;
    const auto length = static_cast<std::int64_t>(d.size());
    std::optional<std::pair<std::int64_t, std::int64_t>> best;  // offset, length
    std::int64_t bestWidth = 0;
    for (const IFD& ifd : ifds_) {
        const auto sub = ifd[kNewSubfileType];
        // The value 1 marks a reduced-resolution image; here, unlike in the raw search, a
        // directory without the tag is passed over.
        if (!sub || firstInt(*sub) != std::optional<std::int64_t>(1)) continue;
        const auto comp = ifd[259];
        if (!comp) continue;
        const auto c = firstInt(*comp);
        // Compression 6 is the old JPEG scheme of TIFF and 7 the newer one.
        if (c != std::optional<std::int64_t>(6) && c != std::optional<std::int64_t>(7)) continue;
        std::int64_t off = 0, len = 0;
        const auto so = ifd[273];
        const auto sc = ifd[279];
        // Strip offset and byte count are used only when there is a single strip, which then holds
        // the whole JPEG stream. Otherwise the older pair of tags 513 and 514, offset and length,
        // is tried.
        if (so && sc && so->count == 1 && sc->count == 1) {
            const auto o = firstInt(*so);
            const auto l = firstInt(*sc);
            if (!o || !l) continue;
            off = *o;
            len = *l;
        } else {
            const auto jo = ifd[513];
            const auto jl = ifd[514];
            if (!jo || !jl) continue;
            const auto o = firstInt(*jo);
            const auto l = firstInt(*jl);
            if (!o || !l) continue;
            off = *o;
            len = *l;
        }
        // The minimum length also keeps the two-byte look at the start of the data in range.
        if (len < 3 || off < 1 || !inside(off, len, length)) continue;
        // A JPEG stream starts with FF D8; other data under these tags is not returned.
        if (d[static_cast<std::size_t>(off)] != 0xFF || d[static_cast<std::size_t>(off) + 1] != 0xD8) continue;
        std::int64_t width = 0;
        // A missing or unreadable width counts as 0, so such a preview is taken only while no
        // other has been found.
        if (const auto w = ifd[256]) width = firstInt(*w).value_or(0);
        // Strictly wider, so of two previews of equal width the earlier directory keeps its place.
        if (!best || width > bestWidth) {
            best = std::make_pair(off, len);
            bestWidth = width;
        }
    }
    if (!best) return std::nullopt;
    const auto* p = d.data() + best->first;
    return Bytes(p, p + best->second);
}

}  // namespace derodedo
