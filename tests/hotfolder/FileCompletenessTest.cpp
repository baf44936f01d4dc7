/*
 * Builds small JPEG, PNG and TIFF files in memory, writes them to a temporary folder and compares
 * the verdict on each with the expected one. The TIFF cases share one builder and differ in a few
 * entries or bytes, so a wrong verdict points at one rule. The later tests place strip arrays
 * outside the IFD, then hold a descriptor open to try the writer check.
 */
#include "hotfolder/FileCompleteness.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace derodedo {
namespace {

using FileCompleteness::Verdict;
using Bytes = std::vector<std::uint8_t>;

void put(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Low byte first whatever the host's order: 273 (0x0111) becomes 11 01.
void le16(Bytes& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void le32(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

// One 12-byte IFD entry. value holds the item itself when it fits in four bytes, otherwise the
// file offset of an array.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// A little-endian TIFF: header, data bytes, then one IFD after the data
// (as many writers put it).
Bytes tiff(const std::vector<Entry>& entries, std::size_t dataBytes, std::size_t extra = 0) {
    Bytes b = {'I', 'I'};
    le16(b, 42);
    le32(b, static_cast<std::uint32_t>(8 + dataBytes));
    // The eight header bytes are already there, so this adds only the data. With 100 data bytes
    // the IFD starts at 108, as the header says.
    b.resize(8 + dataBytes, 0x55);
    le16(b, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
        le16(b, e.tag);
        le16(b, e.type);
        le32(b, e.count);
        le32(b, e.value);
    }
    le32(b, 0);
    b.resize(b.size() + extra, 0);
    return b;
}

TEST(FileCompleteness, JudgesByStructureAndSize) {
    testing::TempDir dir;
    struct Case {
        std::string name;
        Bytes bytes;
        Verdict want;
    };
    Bytes jpegWhole(17, 0);
    jpegWhole[15] = 0xFF, jpegWhole[16] = 0xD9;
    Bytes jpegTrailing(40, 0);
    jpegTrailing[20] = 0xFF, jpegTrailing[21] = 0xD9;
    Bytes jpegFar(20000, 0);
    jpegFar[100] = 0xFF, jpegFar[101] = 0xD9;  // before the last 16,384 bytes
    // A PNG ends with the IEND type and a four-byte CRC, so the name starts eight bytes from the
    // end. The CRC stays zero here and the verdict is still complete.
    Bytes pngWhole(40, 0);
    std::copy_n("IEND", 4, pngWhole.end() - 8);
    Bytes pngCut(pngWhole.begin(), pngWhole.end() - 3);
    // One strip of 100 bytes at offset 8, ending exactly where the data ends.
    const Bytes strip = tiff({{273, 4, 1, 8}, {279, 4, 1, 100}}, 100);
    // The IFD follows the data, so one byte more than the file is 131.
    const Bytes stripShort = tiff({{273, 4, 1, 8}, {279, 4, 1, 131}}, 100);
    // Data ends at 108 and the IFD takes 2 + 2 * 12 + 4 = 30 bytes, so the file is 138 long and 8
    // + 130 just reaches its end.
    const Bytes stripExact = tiff({{273, 4, 1, 8}, {279, 4, 1, 130}}, 100);
    const Bytes tiled = tiff({{324, 4, 1, 8}, {325, 4, 1, 100}}, 100);
    // Type 5 is RATIONAL, which strip offsets may not use.
    const Bytes oddType = tiff({{273, 5, 1, 8}, {279, 4, 1, 100}}, 100);
    const Bytes noCounts = tiff({{273, 4, 1, 8}}, 100);
    const Bytes noEntries = tiff({}, 100);
    Bytes mixed = strip;
    mixed[0] = 'M';
    // 43 in place of 42 marks BigTIFF, whose layout differs; the answer is unknown rather than
    // incomplete.
    Bytes big = strip;
    big[2] = 43;
    // IFD written later than the header's offset points.
    Bytes ifdMissing = strip;
    ifdMissing.resize(60);
    // Hostile strip counts are not walked.
    const Bytes huge = tiff({{273, 4, 2'000'000, 8}, {279, 4, 2'000'000, 8}}, 100);

    // The extension picks the test to apply, ignoring case: the same TIFF bytes are complete as
    // strip.Tiff and unknown as raw.dng.
    const std::vector<Case> cases = {
        {"short.jpg", Bytes(16, 0), Verdict::incomplete},
        {"whole.jpg", jpegWhole, Verdict::complete},
        {"WHOLE.JPG", jpegWhole, Verdict::complete},
        {"trailing.jpeg", jpegTrailing, Verdict::complete},
        {"far.jpg", jpegFar, Verdict::incomplete},
        {"whole.png", pngWhole, Verdict::complete},
        {"cut.png", pngCut, Verdict::incomplete},
        {"strip.tif", strip, Verdict::complete},
        {"strip.Tiff", strip, Verdict::complete},
        {"short.tif", stripShort, Verdict::incomplete},
        {"exact.tif", stripExact, Verdict::complete},
        {"tiled.tif", tiled, Verdict::complete},
        {"odd.tif", oddType, Verdict::incomplete},
        {"nocounts.tif", noCounts, Verdict::unknown},
        {"noentries.tif", noEntries, Verdict::incomplete},
        {"mixed.tif", mixed, Verdict::unknown},
        {"big.tif", big, Verdict::unknown},
        {"ifd.tif", ifdMissing, Verdict::incomplete},
        {"huge.tif", huge, Verdict::unknown},
        {"raw.dng", strip, Verdict::unknown},
        {"noext", jpegWhole, Verdict::unknown},
    };
    for (const auto& c : cases) {
        put(dir / c.name, c.bytes);
        EXPECT_EQ(FileCompleteness::check(dir / c.name), c.want) << c.name;
    }
    EXPECT_EQ(FileCompleteness::check(dir / "gone.jpg"), Verdict::unknown);
}

TEST(FileCompleteness, StripArraysOutsideTheEntryAreRead) {
    testing::TempDir dir;
    // Three strips whose offset and count arrays lie after the IFD.
    Bytes b = tiff({{273, 4, 3, 0}, {279, 3, 3, 0}}, 300, 18);
    // The file is 338 + 18 = 356 bytes: three 4-byte offsets at 338, then three 2-byte counts at
    // 350.
    const std::size_t arrays = b.size() - 18;
    auto at32 = [&](std::size_t pos, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[pos + i] = std::uint8_t(v >> (8 * i));
    };
    const std::size_t ifd = 8 + 300;
    // Skips the two-byte entry count and the first entry's tag, type and count, reaching its value
    // at 318. The second entry's value is 12 bytes on, at 330.
    at32(ifd + 2 + 8, static_cast<std::uint32_t>(arrays));       // offsets
    at32(ifd + 2 + 12 + 8, static_cast<std::uint32_t>(arrays + 12));  // counts (SHORT)
    at32(arrays, 8), at32(arrays + 4, 108), at32(arrays + 8, 208);
    // Only low bytes are set, as the padding is already zero. The strips run 8 to 108, 108 to 208
    // and 208 to 308.
    b[arrays + 12] = 100, b[arrays + 14] = 100, b[arrays + 16] = 100;
    put(dir / "arrays.tif", b);
    EXPECT_EQ(FileCompleteness::check(dir / "arrays.tif"), Verdict::complete);
    at32(arrays + 8, 400);  // now past the end of the file
    put(dir / "arrays.tif", b);
    EXPECT_EQ(FileCompleteness::check(dir / "arrays.tif"), Verdict::incomplete);
}

TEST(FileCompleteness, AWriterHoldingTheFileIsSeen) {
    testing::TempDir dir;
    const auto file = dir / "held.jpg";
    put(file, Bytes(100, 1));
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Asked while fd is still open for writing; after the close the same question must get the
    // other answer.
    const auto held = FileCompleteness::openForWriting(file);
    ::close(fd);
    const auto free = FileCompleteness::openForWriting(file);
    // Leases need a file system that grants them (overlay and network ones
    // may not): then both answers are unknown, never a wrong "none".
    if (free == FileCompleteness::Writers::unknown) {
        EXPECT_NE(held, FileCompleteness::Writers::none);
        GTEST_SKIP() << "no leases on this file system";
    }
    EXPECT_EQ(held, FileCompleteness::Writers::open);
    EXPECT_EQ(free, FileCompleteness::Writers::none);
}

}  // namespace
}  // namespace derodedo
