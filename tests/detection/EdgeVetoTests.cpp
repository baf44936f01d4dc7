/*
 * Exercises two static rules of DetectionEngine on input made by the helpers here. For the edge
 * veto, edgeFrame draws a picture with one hard edge and Marks holds the map laid over it; the
 * veto rewrites that map in place, so the checks read the same object after the call. For the
 * camera scan rule, writeTIFF puts a tiny file with chosen metadata into a temporary folder, and
 * the rule is asked about its path.
 */
#include "DetectionTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace derodedo;

namespace {

// A black frame whose rows from `edgeY` down are white: one hard horizontal
// edge, the strongest structure of the frame.
std::vector<std::uint8_t> edgeFrame(int w, int h, int edgeY) {
    auto rgba = derodedo::testing::greyImage(w, h, 0);
    for (int y = edgeY; y < h; ++y) std::memset(&rgba[std::size_t(y) * w * 4], 255, std::size_t(w) * 4);
    return rgba;
}

// A row-major map, 0 where nothing is marked and 0.9 where a mark is drawn. A range that ends
// before it starts draws nothing; coordinates are not checked, so callers must stay inside the
// frame.
struct Marks {
    int w, h;
    std::vector<float> map;
    Marks(int width, int height) : w(width), h(height), map(std::size_t(width) * height, 0.0f) {}
    void row(int y, int x0, int x1) {  // inclusive
        for (int x = x0; x <= x1; ++x) map[std::size_t(y) * w + x] = 0.9f;
    }
    void column(int x, int y0, int y1) {
        for (int y = y0; y <= y1; ++y) map[std::size_t(y) * w + x] = 0.9f;
    }
    void box(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y) row(y, x0, x1);
    }
    float at(int x, int y) const { return map[std::size_t(y) * w + x]; }
};

}  // namespace

TEST(EdgeVeto, ThinMarksOnStrongEdgesGoCompactOnesStay) {
    // Edge at y = 200: the quarter-scale cells of rows 196…203 lie above the bar.
    const int w = 400, h = 404;
    const auto rgba = edgeFrame(w, h, 200);
    Marks m(w, h);
    // 80 px, 50 of them on edge cells, box 78 x 3: vetoed.
    m.row(203, 100, 149);
    // Each step starts in the column where the row above ends (149, then 163), which keeps the 50
    // + 15 + 15 px one connected mark.
    m.row(204, 149, 163);
    m.row(205, 163, 177);
    // 100 px in a 10 x 10 box on the edge: kept (fills its box).
    m.box(300, 195, 309, 204);
    // 59 px on the edge, thin: kept (too small); the same with 60 px: vetoed.
    m.row(200, 20, 76);
    // One pixel above and one below the left end make the box three rows high: 57 + 2 = 59 px
    // here, 58 + 2 = 60 px for the next mark.
    m.map[199 * w + 20] = m.map[201 * w + 20] = 0.9f;
    m.row(200, 200, 257);
    m.map[199 * w + 200] = m.map[201 * w + 200] = 0.9f;
    // 80 px, thin, far from any edge: kept.
    m.row(300, 100, 179);

    DetectionEngine::edgeVeto(m.map, rgba, w, h);
    EXPECT_EQ(m.at(120, 203), 0.0f);
    // Row 205 lies off the edge cells, so a zero here shows that the mark goes as a whole, not
    // only where it touches the edge.
    EXPECT_EQ(m.at(170, 205), 0.0f);
    EXPECT_EQ(m.at(305, 200), 0.9f);
    EXPECT_EQ(m.at(50, 200), 0.9f);
    EXPECT_EQ(m.at(230, 200), 0.0f);
    EXPECT_EQ(m.at(150, 300), 0.9f);
}

TEST(EdgeVeto, MarksOfTwoPercentOfTheFrameStay) {
    // 36 x 404: a mark must stay under 36 × 404 / 50 = 290 px to be vetoed.
    const int w = 36, h = 404;
    const auto rgba = edgeFrame(w, h, 200);
    for (int tail : {46, 10}) {
        Marks m(w, h);
        m.box(4, 196, 31, 203);         // 224 px on edge cells
        m.column(4, 196 - tail, 195);   // thin tails off the edge make the box tall
        m.column(4, 204, 203 + tail);
        DetectionEngine::edgeVeto(m.map, rgba, w, h);
        EXPECT_EQ(m.at(10, 200), tail == 46 ? 0.9f : 0.0f) << "tails of " << tail;  // 316 px kept, 244 vetoed
    }
}

TEST(EdgeVeto, FlatOrSmallFramesAreLeftAlone) {
    Marks flat(200, 200);
    flat.row(100, 10, 150);
    const auto before = flat.map;
    DetectionEngine::edgeVeto(flat.map, derodedo::testing::greyImage(200, 200, 90), 200, 200);
    EXPECT_EQ(flat.map, before);

    Marks narrow(35, 2000);
    narrow.box(0, 0, 34, 1999);
    const auto full = narrow.map;
    // The strip has a hard edge at row 1000 under the mark, yet the map must come back unchanged.
    // It is one pixel narrower than the frame in which the test above sees a mark vetoed.
    DetectionEngine::edgeVeto(narrow.map, edgeFrame(35, 2000, 1000), 35, 2000, true);
    EXPECT_EQ(narrow.map, full);
}

namespace {

// A 1 x 1 grey TIFF, optionally with an EXIF IFD holding one ASCII entry and
// an XMP packet.
void writeTIFF(const std::filesystem::path& path, std::optional<std::pair<std::uint16_t, std::string>> exif,
               std::optional<std::string> xmp) {
    // The layout is an 8 byte header, IFD0, the EXIF IFD, its text, the XMP packet and one pixel
    // byte. Offsets are worked out before any byte is written, so the writes below must keep this
    // order and these sizes. In the lens case IFD0 has 10 entries and takes 2 + 120 + 4 = 126
    // bytes, which puts the EXIF IFD at 134, its text at 152 and the pixel at 164.
    std::vector<std::uint8_t> out;
    auto u16 = [&](std::uint16_t v) {
        out.push_back(v & 0xFF);
        out.push_back(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
    };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<Entry> ifd0 = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                               {273, 4, 1, 0}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 1}};
    // TIFF wants entries in ascending tag order, so the XMP entry goes in before the EXIF one.
    if (xmp) ifd0.push_back({700, 1, static_cast<std::uint32_t>(xmp->size()), 0});
    if (exif) ifd0.push_back({34665, 4, 1, 0});
    const std::uint32_t ifd0At = 8;
    const std::uint32_t ifd0Size = 2 + 12 * static_cast<std::uint32_t>(ifd0.size()) + 4;
    const std::uint32_t exifAt = ifd0At + ifd0Size;
    const std::uint32_t exifSize = exif ? 2 + 12 + 4 : 0;
    std::uint32_t dataAt = exifAt + exifSize;
    // The closing NUL counts as part of an ASCII value. TIFF keeps values of up to four bytes in
    // the entry itself, so text and packet must be longer to be reached by offset.
    const std::string exifText = exif ? exif->second + '\0' : std::string();
    const std::uint32_t exifTextAt = dataAt;
    dataAt += static_cast<std::uint32_t>(exifText.size());
    const std::uint32_t xmpAt = dataAt;
    dataAt += xmp ? static_cast<std::uint32_t>(xmp->size()) : 0;
    const std::uint32_t pixelAt = dataAt;
    for (Entry& e : ifd0) {
        if (e.tag == 273) e.value = pixelAt;
        if (e.tag == 700) e.value = xmpAt;
        if (e.tag == 34665) e.value = exifAt;
    }

    out.insert(out.end(), {'I', 'I'});
    u16(42);
    u32(ifd0At);
    u16(static_cast<std::uint16_t>(ifd0.size()));
    for (const Entry& e : ifd0) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u32(e.value);  // SHORT values sit in the low bytes (little-endian)
    }
    u32(0);
    if (exif) {
        u16(1);
        u16(exif->first);
        u16(2);  // ASCII
        u32(static_cast<std::uint32_t>(exifText.size()));
        u32(exifTextAt);
        u32(0);
    }
    out.insert(out.end(), exifText.begin(), exifText.end());
    if (xmp) out.insert(out.end(), xmp->begin(), xmp->end());
    out.push_back(128);
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // caller reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

std::string xmpPacket(const std::string& creatorTool) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"" +
           creatorTool + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

}  // namespace

TEST(CameraScanRule, ExifThenDockXMP) {
    derodedo::testing::TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::pair<std::uint16_t, std::string>> exif;
        std::optional<std::string> xmp;
        std::optional<std::string> expected;
    };
    // Camera EXIF wins over the dock's packet when both are present. The date entry alone gives no
    // reason, but does not stop the packet from giving one.
    const Case cases[] = {
        {"lens.tif", std::make_pair(std::uint16_t(0xA434), std::string("Macro 100mm")), std::nullopt, "camera EXIF"},
        {"lens-and-dock.tif", std::make_pair(std::uint16_t(0xA434), std::string("Macro 100mm")),
         xmpPacket("tarvo.dock 2"), "camera EXIF"},
        {"date-and-dock.tif", std::make_pair(std::uint16_t(0x9003), std::string("2024:01:01 10:00:00")),
         xmpPacket("tarvo.dock 2"), "Tarvo dock XMP"},
        {"date.tif", std::make_pair(std::uint16_t(0x9003), std::string("2024:01:01 10:00:00")), std::nullopt,
         std::nullopt},
        {"other-xmp.tif", std::nullopt, xmpPacket("Tarvo.Dock"), std::nullopt},
        {"plain.tif", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        writeTIFF(dir / c.name, c.exif, c.xmp);
        EXPECT_EQ(DetectionEngine::cameraScanReason(dir / c.name), c.expected) << c.name;
    }
    EXPECT_EQ(DetectionEngine::cameraScanReason(dir / "missing.tif"), std::nullopt);
}
