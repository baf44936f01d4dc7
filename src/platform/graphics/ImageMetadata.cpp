// Reading a file's metadata (EXIF, GPS, IPTC, XMP, JFIF and PNG densities) and
// preparing what a written file carries over. Exiv2 is used here and nowhere
// else: its headers are heavy and still use std::auto_ptr, and none of its
// exceptions or messages may escape.

#include "platform/graphics/EmbeddedMetadata.h"
#include "platform/graphics/ImageFile.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace derodedo::gfx {
namespace fs = std::filesystem;

namespace {

// The XMP toolkit and Exiv2's namespace registry are process-wide. Reading a
// file's metadata may parse XMP and register its namespaces, so every use of
// Exiv2 here holds this one lock (it is also the toolkit's own lock); it is
// held for a millisecond or so per file.
std::recursive_mutex& xmpMutex() {
    // One mutex for the process, built on first use. It is recursive because the XMP toolkit calls
    // xmpLock while a function here already holds it through a lock_guard; a plain mutex would
    // deadlock the thread against itself.
    static std::recursive_mutex m;
    return m;
}

// Callback handed to XmpParser::initialize. The toolkit calls it with true to enter and false to
// leave, so its own locking and the lock_guards below share one mutex. The first argument is the
// user pointer, registered as null and not needed.
void xmpLock(void*, bool lock) {
    if (lock)
        xmpMutex().lock();
    else
        xmpMutex().unlock();
}

// Each function here that uses Exiv2 from outside calls this first, then takes xmpMutex().
// Exceptions are swallowed inside the lambda, so call_once counts a failed start as done and does
// not repeat it.
void initExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        try {
            Exiv2::XmpParser::initialize(xmpLock, nullptr);
        } catch (...) {
        }
    });
}

// Big-endian, the byte order of JPEG and PNG: the bytes 0x01 0x2C give 1 * 256 + 44 = 300.
std::uint16_t be16(const unsigned char* p) { return std::uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a first byte of 0x80
// or more would be shifted into the sign bit.
std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

const unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Exiv2 reads every chunk of a PNG, the picture data included, which costs a
// read of the whole file. The metadata lives in the other chunks: this is the
// file without its IDAT chunks, or none when it is not a PNG.
std::optional<std::vector<std::uint8_t>> pngWithoutPictureData(const fs::path& path) {
    // Chunk headers are read where they lie: a stream would read the whole
    // file through its buffer to skip the picture data.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // None sends openRead on to open the path through Exiv2, which then reports the failure in its
    // own way.
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on each way out, an exception from growing the vector included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Reads exactly n bytes at a given offset or returns false. pread may deliver less than asked,
    // so the loop goes on from where it stopped; end of file counts as failure, and the file
    // position is not used.
    auto readAt = [fd](void* into, std::size_t n, std::uint64_t at) {
        auto* p = static_cast<char*>(into);
        while (n > 0) {
            ssize_t got = ::pread(fd, p, n, off_t(at));
            if (got <= 0) return false;
            p += got, n -= std::size_t(got), at += std::uint64_t(got);
        }
        return true;
    };
    unsigned char sig[8];
    if (!readAt(sig, 8, 0) || std::memcmp(sig, kPNGSignature, 8) != 0) return std::nullopt;
    // The copy starts with the signature, so that Exiv2 still recognises the buffer as a PNG.
    std::vector<std::uint8_t> out(sig, sig + 8);
    // A ceiling of 256 MiB on what is kept in memory. A chunk that would pass it ends the copy,
    // and the chunks gathered before it are still returned.
    constexpr std::size_t kMostMetadata = 256u << 20;
    std::uint64_t at = 8;
    for (;;) {
        unsigned char h[8];
        if (!readAt(h, 8, at)) break;  // a file cut short keeps what came before
        const std::uint32_t len = be32(h);
        // The PNG format limits a chunk's length to 2^31 - 1, so a larger figure means a damaged
        // header and the next offset cannot be relied on.
        if (len > 0x7FFFFFFFu) break;
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, hence 12 + len: a 9-byte
        // pHYs takes 21. For an IDAT just the 8-byte header is read, and the offset moves past the
        // rest.
        if (std::memcmp(h + 4, "IDAT", 4) != 0) {
            if (out.size() + 12 + len > kMostMetadata) break;
            const std::size_t put = out.size();
            out.resize(put + 12 + len);
            std::memcpy(out.data() + put, h, 8);
            // Fetches the data and the CRC in one read, just behind the 8 header bytes already
            // copied. If the file ends inside the chunk, the buffer shrinks back to its size
            // before it, so that no half chunk is passed on.
            if (!readAt(out.data() + put + 8, std::size_t(len) + 4, at + 8)) {
                out.resize(put);
                break;
            }
            if (std::memcmp(h + 4, "IEND", 4) == 0) break;
        }
        // Counted in 64 bits, so that offsets past 4 GiB do not wrap.
        at += 12 + std::uint64_t(len);
    }
    return out;
}

// An opened image with its metadata read. Callers hold xmpMutex().
std::shared_ptr<Exiv2::Image> openRead(const fs::path& path) {
    // Exiv2 reads a memory buffer in place, without a copy: the buffer lives
    // as long as the image.
    struct Opened {
        // Declared before the image on purpose: members are destroyed in reverse order, so the
        // image goes first and never outlives the bytes it reads.
        std::optional<std::vector<std::uint8_t>> buffer;
        std::unique_ptr<Exiv2::Image> image;
    };
    auto opened = std::make_shared<Opened>();
    opened->buffer = pngWithoutPictureData(path);
    if (opened->buffer)
        opened->image.reset(
            Exiv2::ImageFactory::open(opened->buffer->data(), long(opened->buffer->size())).release());
    else
        opened->image.reset(Exiv2::ImageFactory::open(path.string()).release());
    if (!opened->image) return nullptr;
    // May throw, as may the factory calls above; the callers hold the try blocks.
    opened->image->readMetadata();
    // The aliasing constructor: the result points at the image but shares ownership of the whole
    // Opened, so the buffer stays until the last copy of the pointer is gone.
    return std::shared_ptr<Exiv2::Image>(opened, opened->image.get());
}

// Decodes each sequence to its code point and checks the range. E2 82 AC gives 2, then 0x82, then
// 0x20AC, which is accepted; C0 80 gives 0 from two bytes, an overlong form, and is refused. An
// empty string is valid.
bool validUTF8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is refused before its missing bytes are
        // touched.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            // Each following byte must have the form 10xxxxxx; its low six bits are appended to
            // the code point.
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

struct Density {
    double x = 0, y = 0;
    // The raw unit byte, whose meaning depends on the source: in JFIF 1 is per inch and 2 per
    // centimetre, in pHYs 1 is per metre. Zero gives no unit in either, so x and y are then just a
    // pixel aspect ratio.
    int unit = 0;
};

// The JFIF APP0 segment of a JPEG: the first segments before the picture.
std::optional<Density> readJFIF(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[2];
    if (!in.read(reinterpret_cast<char*>(head), 2) || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
    // The bound keeps a damaged or odd file from being walked at length; after 32 segments the
    // density counts as absent.
    for (int segment = 0; segment < 32; ++segment) {
        unsigned char m[4];
        // Segment header: 0xFF, the marker, then a big-endian length that counts its own two bytes
        // but not the marker.
        if (!in.read(reinterpret_cast<char*>(m), 4) || m[0] != 0xFF) return std::nullopt;
        unsigned marker = m[1];
        std::uint16_t len = be16(m + 2);
        // A length below 2 cannot hold itself. Start of scan (0xDA) or a frame header (0xC0 to
        // 0xCF, apart from C4, C8 and CC, which are not frames) means the picture has begun and no
        // JFIF header came before it.
        if (len < 2 || marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                          marker != 0xCC))
            return std::nullopt;
        // 16 is the 2 length bytes plus the 14 read here: the identifier in 0 to 4, the version in
        // 5 and 6, the unit in 7, the X density in 8 and 9, the Y density in 10 and 11.
        if (marker == 0xE0 && len >= 16) {
            unsigned char d[14];
            if (!in.read(reinterpret_cast<char*>(d), 14)) return std::nullopt;
            if (std::memcmp(d, "JFIF\0", 5) == 0) return Density{double(be16(d + 8)), double(be16(d + 10)), d[7]};
            // Another kind of APP0. Its first 14 bytes are already consumed, so the skip is
            // shorter than in the other branch: a length of 20 leaves 4 bytes to pass.
            in.seekg(len - 2 - 14, std::ios::cur);
        } else {
            in.seekg(len - 2, std::ios::cur);
        }
    }
    return std::nullopt;
}

// The pHYs chunk of a PNG, which comes before the picture data.
std::optional<Density> readPHYs(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char sig[8];
    if (!in.read(reinterpret_cast<char*>(sig), 8) || std::memcmp(sig, kPNGSignature, 8) != 0) return std::nullopt;
    for (int chunk = 0; chunk < 4096; ++chunk) {
        unsigned char h[8];
        if (!in.read(reinterpret_cast<char*>(h), 8)) return std::nullopt;
        std::uint32_t len = be32(h);
        // pHYs has to precede the picture data, so reaching IDAT ends the search without walking
        // the rest of the file.
        if (std::memcmp(h + 4, "IDAT", 4) == 0 || std::memcmp(h + 4, "IEND", 4) == 0) return std::nullopt;
        if (std::memcmp(h + 4, "pHYs", 4) == 0 && len == 9) {
            unsigned char d[9];
            if (!in.read(reinterpret_cast<char*>(d), 9)) return std::nullopt;
            return Density{double(be32(d)), double(be32(d + 4)), d[8]};
        }
        // Passes the data and the 4-byte CRC. The sum is made in the wider stream type, since len
        // can be close to the 32-bit limit.
        in.seekg(std::streamoff(len) + 4, std::ios::cur);
    }
    return std::nullopt;
}

// Pixels per metre give DPI a hair off the round figure they were made from.
double ppmToDPI(double ppm) {
    // 300 DPI is stored as 11811 pixels per metre, which gives 299.9994 and is rounded to 300.
    // Storing a whole number per metre moves the DPI by at most 0.0127, so the 0.02 tolerance
    // recovers any whole DPI.
    double dpi = ppm * 0.0254;
    double r = std::round(dpi);
    return std::fabs(dpi - r) < 0.02 ? r : dpi;
}

// IFD0 entries that are the picture's structure or bulky payloads of their
// own, not descriptions of it.
const std::set<std::string>& structuralIFD0Names() {
    static const std::set<std::string> names = {
        "StripOffsets", "StripByteCounts", "TileOffsets", "TileByteCounts", "XMLPacket",  "InterColorProfile",
        "IPTCNAA",      "ImageResources",  "JPEGTables",  "SubIFDs",        "ExifTag",    "GPSTag",
        "JPEGInterchangeFormat", "JPEGInterchangeFormatLength"};
    return names;
}

// In bytes of the stored value, not of its text. Larger EXIF and IPTC values are left out of the
// property groups by readImageProperties; gatherMetadata does not apply this limit.
constexpr std::size_t kLargestGroupValue = 1024;

void addEntry(ImageProperties::Group& group, const std::string& name, const std::string& value) {
    if (name.empty() || name.rfind("0x", 0) == 0) return;  // unnamed tags have no key of their own
    group.emplace(name, value);                            // the first of repeated entries wins
}

// Drops zero, negative, infinite and NaN figures, so that a resolution is either usable or absent.
std::optional<double> positive(std::optional<double> v) {
    if (v && std::isfinite(*v) && *v > 0) return v;
    return std::nullopt;
}

// Values of a datum as the little-endian bytes of an IFD entry; none when its
// type is not one a TIFF directory can hold or its size does not add up.
std::optional<detail::RawIFDEntry> rawEntry(const Exiv2::Exifdatum& d) {
    int type = d.typeId();
    if (type < 1 || type > 13) return std::nullopt;
    // Bytes per value, indexed by TIFF type; slot 0 is a filler, as types start at 1. A GPS
    // latitude is three rationals (type 5), so its size must be 3 * 8 = 24 or the entry is
    // refused.
    static const std::array<std::size_t, 14> unit = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    long size = d.size();
    long count = d.count();
    if (size <= 0 || count <= 0 || std::size_t(size) != std::size_t(count) * unit[type]) return std::nullopt;
    detail::RawIFDEntry e;
    e.tag = d.tag();
    e.type = std::uint16_t(type);
    e.count = std::uint32_t(count);
    e.bytes.resize(std::size_t(size));
    d.copy(e.bytes.data(), Exiv2::littleEndian);
    return e;
}

detail::RawIFDEntry longEntry(std::uint16_t tag, std::uint32_t value) {
    detail::RawIFDEntry e;
    e.tag = tag;
    e.type = 4;
    e.count = 1;
    // Type 4 is a 32-bit unsigned LONG, written low byte first like the entries from rawEntry:
    // 4000 (0x0FA0) becomes A0 0F 00 00.
    e.bytes = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    return e;
}

Exiv2::URational rationalOf(double v) {
    // Written as !(v > 0) so that NaN is caught too.
    if (!(v > 0) || !std::isfinite(v)) return {0, 1};
    double r = std::round(v);
    // Whole numbers keep the denominator 1, so 300 is stored as 300/1. The 4e9 limit keeps the
    // numerator within 32 bits.
    if (std::fabs(v - r) < 1e-9 && r < 4e9) return {std::uint32_t(r), 1};
    // Others keep four decimals: 118.11 becomes 1181100/10000. The cap of 400000 holds the
    // numerator to 4e9, below the 32-bit maximum of 4294967295.
    return {std::uint32_t(std::llround(std::min(v, 4e5) * 10000)), 10000};
}

constexpr std::uint16_t kPixelXDimension = 0xA002, kPixelYDimension = 0xA003, kInteropPointer = 0xA005,
                        kPadding = 0xEA1C;

// Exif groups that belong to the source file's own pictures and layout: they
// are rebuilt, or have no place, in the written file.
bool droppedExifGroup(const std::string& group) {
    static const std::set<std::string> groups = {"Image",     "Thumbnail", "Image2",    "Image3",    "SubImage1",
                                                 "SubImage2", "SubImage3", "SubImage4", "SubImage5", "SubImage6",
                                                 "SubImage7", "SubImage8", "SubImage9", "SubThumb1", "MpfInfo"};
    return groups.count(group) > 0;
}

}  // namespace

// ---- Reading -------------------------------------------------------------

std::optional<ImageProperties> readImageProperties(const fs::path& path) {
    initExiv2();
    std::lock_guard lock(xmpMutex());
    try {
        auto image = openRead(path);
        if (!image) return std::nullopt;
        ImageProperties p;
        // Exiv2 gives signed sizes; a negative one would turn into a huge size_t.
        p.pixelWidth = std::size_t(std::max(0, image->pixelWidth()));
        p.pixelHeight = std::size_t(std::max(0, image->pixelHeight()));

        // Gathered in local groups and moved into the result at the end if they hold something, so
        // an absent group and an empty one look the same to the caller.
        ImageProperties::Group tiff, exif, gps, iptc;
        for (const auto& d : image->exifData()) {
            if (d.size() > long(kLargestGroupValue)) continue;
            const std::string group = d.groupName();
            if (group == "Image") {
                if (!structuralIFD0Names().count(d.tagName())) addEntry(tiff, d.tagName(), d.toString());
            } else if (group == "Photo") {
                addEntry(exif, d.tagName(), d.toString());
            } else if (group == "GPSInfo") {
                addEntry(gps, d.tagName(), d.toString());
            }
        }
        for (const auto& d : image->iptcData()) {
            if (d.size() > long(kLargestGroupValue)) continue;
            std::string name = d.tagName();
            // IPTC allows a dataset to repeat, so the values are joined instead of the first one
            // winning: the keywords sea and sky become "sea, sky".
            auto it = iptc.find(name);
            if (it == iptc.end())
                addEntry(iptc, name, d.toString());
            else
                it->second += ", " + d.toString();  // repeated datasets, such as keywords
        }

        // EXIF defines the orientations 1 to 8; any other figure leaves the property unset, though
        // its text stays in the TIFF group.
        if (auto o = tiff.find("Orientation"); o != tiff.end()) {
            if (auto v = detail::parseNumber(o->second); v && *v >= 1 && *v <= 8) p.orientation = int(*v);
        }

        // Resolution: the container's own density first, then IFD0.
        const int type = image->imageType();
        if (type == Exiv2::ImageType::jpeg) {
            if (auto j = readJFIF(path)) {
                ImageProperties::Group jfif;
                jfif["XDensity"] = std::to_string(int(j->x));
                jfif["YDensity"] = std::to_string(int(j->y));
                jfif["DensityUnit"] = std::to_string(j->unit);
                p.jfif = std::move(jfif);
                // Dots per centimetre are multiplied by 2.54, so 118 becomes 299.72 DPI. Unit 0 is
                // an aspect ratio: the JFIF group is still reported, but the DPI is left to the
                // IFD0 fallback below.
                double scale = j->unit == 1 ? 1.0 : j->unit == 2 ? 2.54 : 0.0;
                if (scale > 0) {
                    p.dpiWidth = positive(j->x * scale);
                    p.dpiHeight = positive(j->y * scale);
                }
            }
        } else if (type == Exiv2::ImageType::png) {
            // Unit 1 is the metre; with any other value the figures are a ratio and say nothing
            // about DPI.
            if (auto d = readPHYs(path); d && d->unit == 1) {
                p.dpiWidth = positive(ppmToDPI(d->x));
                p.dpiHeight = positive(ppmToDPI(d->y));
            }
        }
        // A properties object holding just the TIFF group makes resolveLayoutTags work from
        // XResolution, YResolution and ResolutionUnit alone. This must come before the group is
        // moved into the result.
        if (!p.dpiWidth && !p.dpiHeight) {
            ImageProperties layoutOnly;
            layoutOnly.tiff = tiff;
            auto tags = detail::resolveLayoutTags(layoutOnly);
            p.dpiWidth = tags.dpiX;
            p.dpiHeight = tags.dpiY;
        }

        if (!tiff.empty()) p.tiff = std::move(tiff);
        if (!exif.empty()) p.exif = std::move(exif);
        if (!gps.empty()) p.gps = std::move(gps);
        if (!iptc.empty()) p.iptc = std::move(iptc);
        return p;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> readXMPPacket(const fs::path& path) {
    initExiv2();
    std::lock_guard lock(xmpMutex());
    try {
        auto image = openRead(path);
        if (!image) return std::nullopt;
        std::string packet = image->xmpPacket();
        while (!packet.empty() && packet.back() == '\0') packet.pop_back();
        // Trailing NULs are gone by now, so a packet of nothing else counts as none. Text that is
        // not UTF-8 is refused whole, not repaired.
        if (packet.empty() || !validUTF8(packet)) return std::nullopt;
        return packet;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---- XMP edits -----------------------------------------------------------

std::optional<std::string> editedXMPPacket(const std::optional<fs::path>& source, const std::vector<XMPEdit>& edits) {
    initExiv2();
    std::lock_guard lock(xmpMutex());
    try {
        Exiv2::XmpData xmp;
        // A source that cannot be read has its own try block: the edits then start from empty XMP
        // instead of failing altogether.
        if (source) {
            try {
                if (auto image = openRead(*source)) xmp = image->xmpData();
            } catch (const Exiv2::AnyError&) {
            } catch (const std::exception&) {
            }
        }
        // Edits apply in the given order. A namespace has to be registered before a setText that
        // uses its prefix, because XmpKey throws on an unknown prefix and that edit would be
        // skipped.
        for (const auto& edit : edits) {
            try {
                switch (edit.op) {
                case XMPEdit::Op::removePath: {
                    auto colon = edit.a.find(':');
                    if (colon == std::string::npos) break;
                    // The path is written prefix:name, so dc:title becomes the Exiv2 key
                    // Xmp.dc.title. A path without a colon does nothing.
                    const std::string key = "Xmp." + edit.a.substr(0, colon) + "." + edit.a.substr(colon + 1);
                    for (auto it = xmp.begin(); it != xmp.end();) {
                        const std::string k = it->key();
                        // Removes the property and what is nested in it. The character after the
                        // key decides: Xmp.dc.title[1] goes with Xmp.dc.title, while Xmp.dc.titles
                        // stays.
                        bool under = k == key || (k.size() > key.size() && k.compare(0, key.size(), key) == 0 &&
                                                  (k[key.size()] == '[' || k[key.size()] == '/'));
                        it = under ? xmp.erase(it) : std::next(it);
                    }
                    break;
                }
                // Here edit.a is the namespace URI. Entries carry just a prefix, so each one is
                // looked up in the registry; when that throws, ns stays empty.
                case XMPEdit::Op::removeNamespace:
                    for (auto it = xmp.begin(); it != xmp.end();) {
                        std::string ns;
                        try {
                            ns = Exiv2::XmpProperties::ns(it->groupName());
                        } catch (const Exiv2::AnyError&) {
                        }
                        // erase returns the entry after the removed one, so the loop must not
                        // advance a second time.
                        it = (!it->groupName().empty() && !it->tagName().empty() && ns == edit.a) ? xmp.erase(it)
                                                                                                : std::next(it);
                    }
                    break;
                case XMPEdit::Op::setText: {
                    auto colon = edit.a.find(':');
                    if (colon == std::string::npos) break;
                    Exiv2::XmpKey key(edit.a.substr(0, colon), edit.a.substr(colon + 1));
                    auto it = xmp.findKey(key);
                    // add appends without looking for an existing key, so the old value is taken
                    // out first; otherwise the property would be there twice.
                    if (it != xmp.end()) xmp.erase(it);
                    Exiv2::XmpTextValue value(edit.b);
                    xmp.add(key, &value);
                    break;
                }
                case XMPEdit::Op::registerNamespace:
                    // registerNs takes the URI first and the prefix second, so edit.a is the
                    // prefix and edit.b the URI. The registry is shared by the process, so the
                    // registration outlasts this call.
                    Exiv2::XmpProperties::registerNs(edit.b, edit.a);
                    break;
                }
            } catch (const Exiv2::AnyError&) {
                // An edit that cannot be made is skipped; the others still apply.
            }
        }
        // None means there is no packet to write, whether the edits removed the last property or
        // there was nothing to begin with. A failed encoding below gives the same answer.
        if (xmp.empty()) return std::nullopt;
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat, 0) != 0 || packet.empty())
            return std::nullopt;
        return packet;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---- What a written file carries ----------------------------------------

namespace detail {

// The names serve twice in gatherMetadata, as keys into the TIFF property group and as the end of
// an Exif.Image key, so they must match Exiv2's spelling.
const std::vector<TextTag>& descriptiveTIFFTags() {
    static const std::vector<TextTag> tags = {
        {"DocumentName", 269}, {"ImageDescription", 270}, {"Make", 271},         {"Model", 272},
        {"Software", 305},     {"DateTime", 306},         {"Artist", 315},       {"HostComputer", 316},
        {"Copyright", 33432},
    };
    return tags;
}

// Accepts a decimal or a fraction, with spaces around the parts: "300" gives 300 and "7200/100"
// gives 72. "300 dpi" is refused for the text left over, and "1/0" for its zero denominator.
std::optional<double> parseNumber(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    double n = std::strtod(s, &end);
    // strtod leaves end at the start when it finds no number, which also covers an empty string.
    if (end == s) return std::nullopt;
    while (*end == ' ') ++end;
    if (*end == '/') {
        const char* ds = end + 1;
        double d = std::strtod(ds, &end);
        if (end == ds || d == 0) return std::nullopt;
        n /= d;
    }
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(n)) return std::nullopt;
    return n;
}

// Settles orientation and resolution from two sources that may disagree. An orientation property
// in range beats the TIFF entry, and the TIFF resolution and the DPI properties each fill in for
// the other when one is missing.
ResolvedLayoutTags resolveLayoutTags(const ImageProperties& p) {
    ResolvedLayoutTags r;
    auto entry = [&](const char* name) -> std::optional<double> {
        if (!p.tiff) return std::nullopt;
        auto it = p.tiff->find(name);
        return it == p.tiff->end() ? std::nullopt : parseNumber(it->second);
    };
    if (p.orientation && *p.orientation >= 1 && *p.orientation <= 8) {
        r.orientation = p.orientation;
    } else if (auto o = entry("Orientation"); o && *o >= 1 && *o <= 8) {
        r.orientation = int(*o);
    }

    auto xr = positive(entry("XResolution")), yr = positive(entry("YResolution"));
    // One valid axis stands in for the other, so both are set or neither is; gatherMetadata relies
    // on this when it reads yResolution.
    if (xr || yr) {
        r.xResolution = xr ? xr : yr;
        r.yResolution = yr ? yr : xr;
        auto unit = entry("ResolutionUnit");
        // 1 is no unit and 3 the centimetre. Anything else, a missing entry included, becomes 2,
        // the inch, which is the TIFF default.
        r.resolutionUnit = unit && (*unit == 1 || *unit == 3) ? int(*unit) : 2;
    }
    auto dx = positive(p.dpiWidth), dy = positive(p.dpiHeight);
    if (dx || dy) {
        r.dpiX = dx ? dx : dy;
        r.dpiY = dy ? dy : dx;
        // Resolution tags found in the TIFF group are kept even when the DPI properties differ;
        // the DPI becomes the resolution just when those tags gave none.
        if (!r.xResolution) {
            r.xResolution = r.dpiX;
            r.yResolution = r.dpiY;
            r.resolutionUnit = 2;
        }
    } else if (r.xResolution && r.resolutionUnit != 1) {
        // Reached without DPI properties. 118 per centimetre gives 299.72 DPI; with unit 1 the
        // figures have no physical size, so the DPI stays unset.
        double scale = r.resolutionUnit == 3 ? 2.54 : 1.0;
        r.dpiX = *r.xResolution * scale;
        r.dpiY = *r.yResolution * scale;
    }
    return r;
}

EmbeddedMetadata gatherMetadata(const EncodeSettings& settings, FileType type, std::size_t width,
                                std::size_t height) {
    EmbeddedMetadata md;
    // Set before anything can throw. Whatever fails later, the function returns what it has filled
    // in so far, the packet included.
    md.xmp = settings.xmpPacket;
    initExiv2();
    std::lock_guard lock(xmpMutex());
    try {
        Exiv2::ExifData sourceExif;
        Exiv2::IptcData sourceIptc;
        // An unreadable source is treated like none: both containers stay empty, and the tags from
        // the settings are still written.
        if (settings.metadataSource) {
            try {
                if (auto image = openRead(*settings.metadataSource)) {
                    sourceExif = image->exifData();
                    sourceIptc = image->iptcData();
                }
            } catch (const Exiv2::AnyError&) {
            } catch (const std::exception&) {
            }
        }

        if (!sourceIptc.empty()) {
            // The same IPTC data is kept in two forms: the bare datasets, and those datasets
            // wrapped in a Photoshop image resource block, built from nothing as no existing block
            // is passed in.
            Exiv2::DataBuf iim = Exiv2::IptcParser::encode(sourceIptc);
            if (iim.size_ > 0) md.iptc.assign(iim.pData_, iim.pData_ + iim.size_);
            Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, sourceIptc);
            if (irb.size_ > 0) md.iptcIRB.assign(irb.pData_, irb.pData_ + irb.size_);
        }

        if (type == FileType::tiff) {
            // IFD0 itself is written by the encoder; the Exif, Interop and GPS
            // directories are carried over value for value.
            std::set<std::string> seen;
            for (const auto& d : sourceExif) {
                const std::string group = d.groupName();
                std::vector<RawIFDEntry>* into = group == "Photo"     ? &md.exifIFD
                                                 : group == "Iop"     ? &md.interopIFD
                                                 : group == "GPSInfo" ? &md.gpsIFD
                                                                      : nullptr;
                // Keys already seen are passed over, so the first of repeated entries wins and a
                // directory does not list a tag twice.
                if (!into || !seen.insert(d.key()).second) continue;
                // The Interop pointer is an offset into the source file and would point at nothing
                // meaningful in the new one.
                if (into == &md.exifIFD && (d.tag() == kInteropPointer || d.tag() == kPadding)) continue;
                if (into == &md.exifIFD && (d.tag() == kPixelXDimension || d.tag() == kPixelYDimension)) {
                    // The source's figures would be stale after a resize or crop.
                    into->push_back(longEntry(d.tag(), std::uint32_t(d.tag() == kPixelXDimension ? width : height)));
                    continue;
                }
                if (auto e = rawEntry(d)) into->push_back(std::move(*e));
            }
            // TIFF requires the entries of a directory in ascending tag order.
            for (auto* ifd : {&md.exifIFD, &md.interopIFD, &md.gpsIFD})
                std::stable_sort(ifd->begin(), ifd->end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
            // The Interop directory is reached through a pointer in the Exif directory, so without
            // the latter it has no place.
            if (md.exifIFD.empty()) md.interopIFD.clear();
            return md;
        }

        // JPEG and PNG hold one TIFF structure: IFD0 from the TIFF group, the
        // rest from the source.
        Exiv2::ExifData out;
        for (const auto& d : sourceExif) {
            // The source's IFD0 goes too, so the descriptive tags come from settings.properties
            // and an entry removed there does not return from the source file.
            if (droppedExifGroup(d.groupName())) continue;
            if (d.tag() == kPadding && d.groupName() == "Photo") continue;
            // add does not check for duplicates, so repeated keys are stopped here.
            if (out.findKey(Exiv2::ExifKey(d.key())) != out.end()) continue;
            out.add(d);
        }
        if (settings.properties.tiff) {
            for (const auto& t : descriptiveTIFFTags()) {
                auto it = settings.properties.tiff->find(t.name);
                if (it == settings.properties.tiff->end() || it->second.empty()) continue;
                // Indexing creates the entry when it is absent, then assigns the text.
                out[std::string("Exif.Image.") + t.name] = it->second;
            }
        }
        auto layout = resolveLayoutTags(settings.properties);
        // The cast matters: Exiv2 picks the stored type from the C++ type, and Orientation and
        // ResolutionUnit are 16-bit SHORT tags.
        if (layout.orientation) out["Exif.Image.Orientation"] = std::uint16_t(*layout.orientation);
        if (layout.xResolution) {
            out["Exif.Image.XResolution"] = rationalOf(*layout.xResolution);
            out["Exif.Image.YResolution"] = rationalOf(*layout.yResolution);
            out["Exif.Image.ResolutionUnit"] = std::uint16_t(layout.resolutionUnit);
        }
        // The pixel dimensions are corrected to the written size where the source had them, but
        // not added where it did not.
        if (out.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != out.end())
            out["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
        if (out.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != out.end())
            out["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
        if (!out.empty()) {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, out);
            md.exifBlob = std::move(blob);
        }
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return md;
}

}  // namespace detail
}  // namespace derodedo::gfx

#pragma GCC diagnostic pop
