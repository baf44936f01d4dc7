// Census frames: a developer's hand marks exported as ground truth beside
// the corpus, with a copy of the source and the whole frame counted seen;
// marking the current image as one.

#include "app/state/AppState.h"

#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/GuardedDelete.h"
#include "platform/MainPhase.h"
#include "storage/EditsIndex.h"
#include "storage/FileOps.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// One byte per pixel and rows without padding: a 4 x 3 picture needs exactly 12 bytes. Any other
// size, or a width or height of zero or less, gives null, which writePicture passes over.
gfx::ImageRef grayPicture(const std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || bytes.size() != static_cast<std::size_t>(width * height)) return nullptr;
    gfx::PixelFormat gray{8, 8, gfx::AlphaInfo::none};
    return gfx::Image::copying(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                               static_cast<std::size_t>(width), gray, gfx::ColorSpace::genericGray(), bytes.data(),
                               bytes.size());
}

// Nothing thrown here gets out, so a ground truth picture that fails does not keep writeCensus
// from trying the seen picture after it.
void writePicture(const gfx::ImageRef& picture, const fs::path& to) {
    if (!picture) return;
    try {
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    } catch (...) {
        // A census file that cannot be written is left to the next export.
    }
}

}  // namespace

void ViewFacet::markCurrentAsCensus() {
    auto& s = self();
    auto doc = s.current();
    if (!s.devMode() || !doc || doc->width <= 0) return;
    // Set ahead of the export below, which turns away a document that isCensusFrame does not
    // accept.
    doc->isCensus = true;
    // Any nonzero byte counts as a hand edit, the 2s as well as the 1s. A mask of zeros leaves
    // hasEdits as it was.
    if (doc->userMask && std::any_of(doc->userMask->begin(), doc->userMask->end(), [](std::uint8_t b) { return b; }))
        doc->hasEdits = true;
    if (doc->staleRecord) s.discardStaleWork(doc);
    EditsIndex::record(doc->url, SessionStore::key(doc->url), doc->width, doc->height, true, doc->pixelHash);
    s.persistMask(doc);
    exportCensus(doc);
    refreshCoverage();
    s.statusMessage = "Census frame: labels go to data/census, never the corpus.";
}

void ViewFacet::exportCensus(const DocRef& doc) {
    auto& s = self();
    MainPhase::enter("census export");
    // While an export is pending, further calls are dropped. Nothing is lost by it, since the mask
    // is read when the timer fires: calls at 0, 0.4 and 0.9 seconds give one export at about 1
    // second, with the marks as they are then.
    if (!doc || !s.isCensusFrame(*doc) || !s.censusDir() || doc->width <= 0 || s.censusPending[doc->id]) return;
    s.censusPending[doc->id] = true;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Holds the id, not the document, so an image closed during the second is not found in the
    // list and nothing is exported for it.
    mainloop::postAfter(1.0, [weak, id = doc->id] {
        auto st = weak.lock();
        if (!st) return;
        // Cleared before the search, so the id can be armed again even when this round finds no
        // document.
        st->censusPending[id] = false;
        for (const auto& d : st->docs.get())
            if (d->id == id) return st->exportCensusNow(d);
    });
}

void ViewFacet::exportCensusNow(const DocRef& doc) {
    auto& s = self();
    MainPhase::enter("census export");
    auto dir = s.censusDir();
    // Checked again because the document and the folder may have changed during the delay.
    if (!doc || !s.isCensusFrame(*doc) || !dir || doc->width <= 0 || doc->height <= 0) return;
    const auto n = static_cast<std::size_t>(doc->width * doc->height);
    const auto t0 = std::chrono::steady_clock::now();
    // A missing mask, or one of another size, is exported as all zeros, meaning nothing marked.
    // The copy is made on the main thread, so later strokes do not reach the worker.
    std::vector<std::uint8_t> mask =
        doc->userMask && doc->userMask->size() == n ? *doc->userMask : std::vector<std::uint8_t>(n, 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (ms > 24) dlog("census: " + std::to_string(ms) + " ms on the main actor before the write");
    dispatch::async(dispatch::Priority::utility, [mask = std::move(mask), source = doc->url, folder = *dir,
                                                  stem = CorpusFacet::censusStem(doc->url), w = doc->width, h = doc->height] {
        writeCensus(mask, source, folder, stem, w, h);
    });
}

void ViewFacet::writeCensus(const std::vector<std::uint8_t>& mask, const fs::path& source, const fs::path& folder,
                            const std::string& stem, std::int64_t width, std::int64_t height) {
    std::size_t marked = 0;
    // Counts the 1s for the log line; the 2s are left out.
    for (auto b : mask) marked += b == 1;
    dlog("census: exporting " + source.filename().string() + " (" + std::to_string(marked) + " marked px)");
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path copy = folder / (stem + source.extension().string());
    // The source is copied once per stem. Later exports keep that copy and rewrite the two
    // pictures.
    if (!storefs::exists(copy)) {
        // A copy under a temporary name, renamed into place: a copy cut short
        // never takes the final name, so the next export makes it again.
        const fs::path tmp = storefs::temporaryFor(copy);
        const bool copied = fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
        // The rename is tried after a complete copy; a failure of either step goes on to remove
        // the temporary file.
        if (!copied || !storefs::move(tmp, copy)) guarded::removeFileByName(tmp);
    }
    std::vector<std::uint8_t> gt(mask.size());
    // Mask values {0, 1, 2} become grey levels {0, 255, 64}; any other value becomes 0.
    for (std::size_t i = 0; i < mask.size(); ++i) gt[i] = mask[i] == 1 ? 255 : mask[i] == 2 ? 64 : 0;
    writePicture(grayPicture(gt, width, height), folder / (stem + "_gt.png"));
    writePicture(grayPicture(std::vector<std::uint8_t>(mask.size(), 255), width, height), folder / (stem + "_seen.png"));
}

}  // namespace derodedo
