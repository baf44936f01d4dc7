// The developer corpus pair and the luma helpers.

#include "contribute/DevCorpus.h"

#include "detection/DetectionEngine.h"
#include "document/DevStem.h"
#include "imaging/ScanImage.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace derodedo::DevCorpus {
namespace {

void writePicture(const gfx::ImageRef& picture, const fs::path& to) {
    ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

// A file that cannot be opened gives none, while an empty file gives an empty string. writeSweeps
// relies on the difference: none means there is no earlier record to set aside.
std::optional<std::string> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's modification time (else now) as "yyyyMMdd-HHmm", local time.
std::string minuteStamp(const fs::path& p) {
    struct stat st {};
    const std::time_t t = ::stat(p.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Eight digits, a dash and four digits make 13 characters, so the buffer has ample room for
    // the terminator.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M", &tm);
    return buf;
}

void writeSweeps(const fs::path& folder, const std::string& stem, std::vector<CorrectionStore::Sweep> sweeps,
                 std::span<const std::uint8_t> userMask) {
    const auto tally = CorrectionStore::tallySweeps(sweeps, userMask);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string bytes = CorrectionStore::sweepsJSON(sweeps);
    const fs::path record = folder / (stem + ".json");
    // Only a record whose bytes differ is moved aside, so saving the same sweeps twice leaves no
    // copy. The rename has to come before the write below, which goes to the same path.
    if (auto old = readAll(record); old && *old != bytes) {
        const std::string aside = stem + "-replaced-" + minuteStamp(record) + ".json";
        fs::rename(record, folder / aside, ec);
        dlog("sweep: earlier record kept as " + aside);
    }
    atomicfile::write(record, bytes, 0644);
    dlog("sweep: wrote " + std::to_string(sweeps.size()) + " to sweeps/" + stem + ".json\u2014kept " +
         std::to_string(tally.kept) + "px, erased " + std::to_string(tally.erased) + "px, dropped " +
         std::to_string(tally.dropped) + "px");
}

}  // namespace

// With the corpus at /data/film, a film pair goes to /data/film/dirty and /data/processed/masks,
// and a digital one to /data/sensor/pairs2k/dirty and /data/sensor/pairs2k/masks.
Layout layout(const fs::path& corpus, bool digital) {
    fs::path folder = corpus;
    // "/data/film/" has an empty filename, and its parent path is "/data/film". Without this step
    // the folders meant to lie beside the corpus would end up inside it.
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing slash
    const fs::path parent = folder.parent_path();
    Layout l;
    l.images = digital ? parent / "sensor" / "pairs2k" / "dirty" : folder / "dirty";
    l.masks = digital ? parent / "sensor" / "pairs2k" / "masks" : parent / "processed" / "masks";
    // Both are derived from the masks folder, so they follow the film or digital choice without a
    // test of their own.
    l.sweeps = l.masks.parent_path() / "sweeps";
    l.seen = l.masks.parent_path() / "seen";
    return l;
}

// A digital 8192 × 5461 capture has s = 0.25 and becomes 2048 × 1365, the 1365.25 being cut. The
// lower bound of 1 matters for narrow strips: 8192 × 3 would otherwise get a height of 0.
PairSize pairSize(int width, int height, bool digital) {
    const int L = std::max(width, height);
    if (!digital || L <= digitalEdge) return {width, height};
    const double s = double(digitalEdge) / L;
    return {std::max(1, static_cast<int>(s * width)), std::max(1, static_cast<int>(s * height))};
}

bool writeDevPair(const fs::path& corpus, const CorrectionStore::Sample& in, bool digital) {
    const int W = in.width, H = in.height;
    // Negative sizes are raised to 0 before the conversion, because as unsigned numbers they would
    // turn huge. The sizes themselves are rejected on the next line.
    const std::size_t n = static_cast<std::size_t>(std::max(W, 0)) * static_cast<std::size_t>(std::max(H, 0));
    if (W < 1 || H < 1 || !in.rgba || !in.userMask || in.rgba->size() < n * 4 || in.userMask->size() < n ||
        (in.prob && in.prob->size() < n))
        return false;
    const Layout where = layout(corpus, digital);
    std::error_code ec;
    fs::create_directories(where.images, ec);
    fs::create_directories(where.masks, ec);

    // The rim pixels surround marks whose verdict is false. labelMask gives unknownLabel instead
    // of 255 to a pixel the user added there, unless the map is above the threshold or the pixel
    // is levelled.
    const auto rim = CorrectionStore::repairThisMarkRim(in.verdicts, W, H);
    const auto labels = CorrectionStore::labelMask(*in.userMask, in.prob ? in.prob->data() : nullptr, W, H,
                                                   in.threshold, in.leveled, rim);
    const PairSize size = pairSize(W, H, digital);
    // Declared outside the branch because the two pointers below may refer to them until the
    // images are made.
    std::vector<std::uint8_t> scaledRGBA, scaledMask;
    const std::vector<std::uint8_t>* rgba = in.rgba;
    const std::vector<std::uint8_t>* mask = &labels.mask;
    // Labels are made at full size and only then reduced. Max pooling keeps the strongest label in
    // each cell, so a mark one pixel wide survives the shrinking.
    if (size.width != W || size.height != H) {
        scaledRGBA = DetectionEngine::downscaleRGBA(*in.rgba, W, H, size.width, size.height);
        scaledMask = CorrectionStore::maxPoolMask(labels.mask, W, H, size.width, size.height);
        rgba = &scaledRGBA, mask = &scaledMask;
    }
    std::vector<std::uint8_t> maskRGBA(mask->size() * 4);
    for (std::size_t i = 0; i < mask->size(); ++i) {
        const std::uint8_t v = (*mask)[i];
        maskRGBA[4 * i] = maskRGBA[4 * i + 1] = maskRGBA[4 * i + 2] = v;
        maskRGBA[4 * i + 3] = 255;
    }
    // One stem names the image, the mask, the sweeps record and the examined area, which is what
    // ties them together across the folders.
    const std::string stem = DevStem::forURL(in.sourceURL);
    const auto w = static_cast<std::size_t>(size.width), h = static_cast<std::size_t>(size.height);
    auto image = ScanImage::makeCGImage(*rgba, w, h);
    auto maskImage = ScanImage::makeCGImage(maskRGBA, w, h);
    if (!image || !maskImage) return false;

    const fs::path imageFile = where.images / (stem + (digital ? ".png" : ".jpg"));
    // The image goes first, so when the mask fails an image without labels may already be on disk,
    // hence the removal below. When the image itself fails, the mask is not attempted.
    try {
        writePicture(image, imageFile);
        writePicture(maskImage, where.masks / (stem + ".png"));
    } catch (const std::exception& e) {
        dlog("devpair: " + stem + " NOT written to " + where.images.string() + " (" + e.what() + ")");
        guarded::removeFileByName(imageFile);
        return false;
    }

    // The size check above accepts a user mask longer than the picture, so the span is cut to its
    // n pixels.
    if (!in.sweeps.empty()) writeSweeps(where.sweeps, stem, in.sweeps, std::span(in.userMask->data(), n));
    if (in.examined) {
        // The examined grid has its own size, independent of the picture's. An unusable one is
        // skipped and the result stays true, since the pair is already written.
        if (in.examinedW < 1 || in.examinedH < 1 ||
            in.examined->size() < static_cast<std::size_t>(in.examinedW) * static_cast<std::size_t>(in.examinedH))
            return true;
        fs::create_directories(where.seen, ec);
        // Brought to the size of the written pair, so its pixels line up with the mask's. Nearest
        // sampling adds no values that the grid did not hold.
        const auto seen =
            CorrectionStore::resampleNearest(*in.examined, in.examinedW, in.examinedH, size.width, size.height);
        if (auto picture = CorrectionStore::grayCGImage(seen, size.width, size.height)) try {
                writePicture(picture, where.seen / (stem + ".png"));
            } catch (...) {
                // The pair stands without its examined area.
            }
    }
    return true;
}

float lumaAt(std::span<const std::uint8_t> rgba, std::size_t i) {
    const std::size_t o = i * 4;
    if (o + 2 >= rgba.size()) return 0;
    return 0.299f * rgba[o] + 0.587f * rgba[o + 1] + 0.114f * rgba[o + 2];
}

// Each pass keeps a running sum that gains one sample and loses one per step, so the cost per
// pixel does not grow with the radius.
std::vector<float> boxBlurLuma(std::span<const std::uint8_t> rgba, int w, int h, int radius) {
    if (w < 1 || h < 1 || rgba.size() < static_cast<std::size_t>(w) * h * 4) return {};
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> luma(n), tmp(n);
    for (std::size_t i = 0; i < n; ++i) luma[i] = lumaAt(rgba, i);
    // A negative radius counts as 0: the window is then one sample, norm is 1 and the plain luma
    // comes back.
    radius = std::max(radius, 0);
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    // Running sums along each row, then each column; samples beyond an edge
    // repeat the edge pixel.
    for (int y = 0; y < h; ++y) {
        const float* row = luma.data() + static_cast<std::size_t>(y) * w;
        float sum = 0;
        // The window for x = 0, with the edge repeated. For the row 10, 20, 30 and radius 1 the
        // sum starts at 10 + 10 + 20 = 40, then moves to 60 and 80.
        for (int k = -radius; k <= radius; ++k) sum += row[std::clamp(k, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            tmp[static_cast<std::size_t>(y) * w + x] = sum * norm;
            sum += row[std::min(x + radius + 1, w - 1)] - row[std::max(x - radius, 0)];
        }
    }
    for (int x = 0; x < w; ++x) {
        // The column pass reads only tmp and writes into luma, so results already stored never
        // enter a later window.
        auto at = [&](int y) { return tmp[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + x]; };
        float sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += at(k);
        for (int y = 0; y < h; ++y) {
            luma[static_cast<std::size_t>(y) * w + x] = sum * norm;
            sum += at(y + radius + 1) - at(y - radius);
        }
    }
    return luma;
}

}  // namespace derodedo::DevCorpus
