#pragma once
// A TIFF/DNG file held whole in memory: its directories with typed entry
// readers, the raw image's layout, tiles, samples and calibration, the widest
// embedded JPEG preview, and the rewriter that stores changed tiles.
//
// The value is immutable and may be read from any thread at once; copies
// share the file's bytes. Every offset, count and size taken from the file is
// checked against the data before it is used.

#include "imaging/dng/LJ92.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace derodedo {

class DNGFile {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The refusal of the reader, the raw layout and the rewriter.
    class Failure : public std::runtime_error {
    public:
        enum class Kind { unsupported, notTIFF, noRawImage };

        static Failure unsupported(std::string reason) { return Failure(Kind::unsupported, std::move(reason)); }
        static Failure notTIFF() { return Failure(Kind::notTIFF, {}); }
        static Failure noRawImage() { return Failure(Kind::noRawImage, {}); }

        Kind kind() const { return kind_; }
        // The reason of `unsupported`; empty for the other kinds.
        const std::string& payload() const { return payload_; }
        std::string description() const { return what(); }

        static std::string describe(Kind kind, const std::string& payload);

    private:
        Failure(Kind kind, std::string payload)
            : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}
        Kind kind_;
        std::string payload_;
    };

    // One 12-byte directory entry. Positions are byte indices into the file.
    struct Entry {
        int tag = 0;
        int type = 0;
        std::int64_t count = 0;
        std::int64_t at = 0;     // the entry itself
        std::int64_t value = 0;  // its value bytes: at + 8 when they fit in 4 bytes, else the stored offset
        bool operator==(const Entry&) const = default;
    };

    struct IFD {
        std::int64_t offset = 0;  // position of the 2-byte entry count
        std::vector<Entry> entries;  // file order; repeated tags all kept
        std::int64_t next = 0;    // the stored next-directory offset; never followed

        // The first entry with that tag.
        std::optional<Entry> operator[](int tag) const;
    };

    struct Layout {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t samples = 0;      // per pixel, 1 to 4
        std::int64_t bits = 0;         // per sample
        std::int64_t compression = 0;  // 1, 7 or 52546
        std::int64_t tileW = 0;        // the image width for strips
        std::int64_t tileH = 0;        // the strip height for strips
        std::int64_t across = 0;       // tiles per row of tiles; 1 for strips
        std::int64_t down = 0;         // rows of tiles, or strips
        Entry offsets;                 // tag 324 or 273
        Entry counts;                  // tag 325 or 279

        std::int64_t tileCount() const { return across * down; }
    };

    struct Calibration {
        std::int64_t activeTop = 0;
        std::int64_t activeLeft = 0;
        std::int64_t activeW = 0;
        std::int64_t activeH = 0;
        // Plane indices (0 red, 1 green, 2 blue), rows of columns, shifted so
        // that [0][0] belongs to (activeTop, activeLeft); none for images
        // with more than one sample per pixel.
        std::optional<std::vector<std::vector<int>>> cfa;
        std::int64_t originRow = 0;  // rows from the ActiveArea's top to activeTop
        std::int64_t originCol = 0;
        struct Repeat {
            std::int64_t rows = 1;
            std::int64_t cols = 1;
        } blackRepeat;
        std::vector<double> black;  // pattern order, samples innermost
        std::optional<std::vector<double>> blackDeltaH;  // per column
        std::optional<std::vector<double>> blackDeltaV;  // per row
        std::vector<double> white;  // at least `samples` entries
        std::optional<std::vector<std::uint16_t>> linearization;
        std::optional<std::vector<double>> neutral;  // AsShotNeutral of IFD0
        struct Rect {
            double x = 0, y = 0, w = 0, h = 0;
        } defaultCrop;  // always (0, 0, activeW, activeH)

        // The black level of one sample; row and col count from
        // (activeTop, activeLeft) and are not negative.
        double blackAt(std::int64_t row, std::int64_t col, std::int64_t sample, std::int64_t samples) const;
    };

    // One decoded tile or strip: tileW * tileH * samples values, and the
    // lossless JPEG frame it was stored with (none for other compressions).
    struct Tile {
        std::optional<LJ92::Frame> frame;
        std::vector<std::uint16_t> values;
    };

    // The whole raw image: width * height * samples values, rows top to
    // bottom, the samples of a pixel together; and every tile's frame.
    struct Samples {
        Layout layout;
        std::vector<std::uint16_t> values;
        std::vector<std::optional<LJ92::Frame>> frames;
    };

    // A decoded JPEG XL tile: width * height * samples values in rows.
    struct JXLImage {
        int width = 0;
        int height = 0;
        int samples = 0;
        std::vector<std::uint16_t> values;
    };
    using JXLDecoder = std::function<std::optional<JXLImage>(std::span<const std::uint8_t>)>;

    // The process-wide JPEG XL tile decoder. Empty until the raw scan loader
    // installs one, once, before raw files are read; while empty, JPEG XL raw
    // data is refused.
    static JXLDecoder decodeJXL;

    // A tag value for the rewritten first directory; the bytes are in the
    // file's byte order and number typeSize(type) * count.
    struct TagValue {
        int type = 0;
        std::int64_t count = 0;
        Bytes bytes;

        static TagValue undefined(Bytes data) {
            const auto n = static_cast<std::int64_t>(data.size());
            return TagValue{7, n, std::move(data)};
        }
        static TagValue byte(Bytes data) {
            const auto n = static_cast<std::int64_t>(data.size());
            return TagValue{1, n, std::move(data)};
        }
    };

    // Parses the header and directories and chooses the raw directory.
    explicit DNGFile(Bytes data);
    explicit DNGFile(std::shared_ptr<const Bytes> data);

    // Reads a file whole into memory (never mapped: another program may
    // truncate it under us) and parses it. Throws DustError::load when the
    // file cannot be read, DNGFile::Failure when it does not parse.
    static DNGFile open(const std::filesystem::path& path);

    const Bytes& data() const { return *data_; }
    const std::shared_ptr<const Bytes>& sharedData() const { return data_; }
    bool little() const { return little_; }
    const IFD& ifd0() const { return ifds_.front(); }
    const IFD& raw() const { return ifds_[rawIndex_]; }
    // IFD0 followed by every SubIFD that could be read.
    const std::vector<IFD>& ifds() const { return ifds_; }

    // `size` bytes at `position` as an unsigned integer; 0 when the range is
    // not inside the data.
    static std::int64_t read(std::span<const std::uint8_t> data, std::int64_t position, std::int64_t size, bool little);
    static int typeSize(int type);

    // An entry's values; empty when absent or unreadable (never partial).
    std::vector<std::int64_t> ints(const Entry& entry) const;
    Bytes bytes(const Entry& entry) const;
    std::vector<double> doubles(const Entry& entry) const;
    // The text of the first entry with the tag in `ifd` (IFD0 when none).
    std::optional<std::string> string(int tag, const IFD* ifd = nullptr) const;
    // A copy of the widest embedded JPEG preview.
    std::optional<Bytes> previewJPEG() const;

    // The raw image's layout; refuses every kind of raw data that cannot be
    // rewritten.
    Layout layout() const;
    Tile tile(std::int64_t index, const Layout& layout) const;
    Samples samples() const;
    Calibration calibration(const Layout& layout) const;

    // The bytes of a repaired file: the listed tiles are written again from
    // `samples` (in place when they fit, else appended), the tile tables are
    // patched, RawDataUniqueID is set to `rawID` (a fresh one unless it holds
    // 16 bytes), and a new IFD0 carrying `set` and dropping `remove` is
    // appended. The file itself is not changed.
    Bytes patched(std::span<const std::uint16_t> samples, const Layout& layout,
                  const std::vector<std::optional<LJ92::Frame>>& frames, const std::set<std::int64_t>& tiles,
                  const std::optional<Bytes>& rawID, const std::map<int, TagValue>& set = {},
                  const std::set<int>& remove = {}) const;

private:
    IFD readIFD(std::int64_t offset) const;
    std::optional<std::int64_t> firstInt(const Entry& entry) const;
    // Value k of an entry whose whole value range lies inside the data.
    std::int64_t intAt(const Entry& entry, std::int64_t k) const;
    bool readable(const Entry& entry) const;
    std::optional<std::int64_t> one(int tag) const;

    std::shared_ptr<const Bytes> data_;
    bool little_ = true;
    std::vector<IFD> ifds_;
    std::size_t rawIndex_ = 0;
};

}  // namespace derodedo
