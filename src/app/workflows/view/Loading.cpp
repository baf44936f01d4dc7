// Loading an image with its stored work: the heavy half off the main thread,
// adoption and the reading of what is missing on it.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/MainPhase.h"
#include "storage/RepairPatch.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cmath>

namespace derodedo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the display grid

LoadingFacet::DisplayGrid LoadingFacet::displayGrid(std::int64_t width, std::int64_t height, int maxDim) {
    // Every cell stands for a square block of g.scale by g.scale pixels. With maxDim 2048, a 6000
    // by 4000 picture has 6000 / 2048 = 2.93, rounded up to scale 3, and a grid of 2000 by 1334
    // cells.
    DisplayGrid g;
    const double longer = static_cast<double>(std::max(width, height));
    // The scale is a whole number, so a pixel finds its cell by integer division alone. A picture
    // that already fits gets 1, and a maxDim below 1 counts as 1.
    g.scale = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(longer / std::max(1, maxDim))));
    // Both sides round up so that the cut-off blocks at the right and bottom edges get cells too:
    // row 3999 at scale 3 falls in cell row 1333, the last of 1334.
    g.width = (width + g.scale - 1) / g.scale;
    g.height = (height + g.scale - 1) / g.scale;
    return g;
}

std::vector<float> LoadingFacet::poolMax(std::span<const float> prob, std::int64_t width, std::int64_t height,
                                         const DisplayGrid& g) {
    std::vector<float> out(static_cast<std::size_t>(g.width * g.height), 0.0f);
    // A map shorter than the picture yields a grid of zeros in the expected size, rather than a
    // read past its end.
    if (width < 1 || height < 1 || static_cast<std::int64_t>(prob.size()) < width * height) return out;
    for (std::int64_t y = 0; y < height; ++y) {
        const float* row = prob.data() + y * width;
        // The same row of cells serves g.scale picture rows in turn, so a cell is complete only
        // after the last of them.
        float* cells = out.data() + (y / g.scale) * g.width;
        for (std::int64_t x = 0; x < width; ++x) {
            float& c = cells[x / g.scale];
            if (row[x] > c) c = row[x];
        }
    }
    return out;
}

// No height is passed: the row comes from the index of the byte. When a block holds a 1 and
// further on a 2, its cell ends as 2.
std::vector<std::uint8_t> LoadingFacet::poolLastMark(std::span<const std::uint8_t> mask, std::int64_t width,
                                                     const DisplayGrid& g) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(g.width * g.height), 0);
    // Both values are divisors in the loop below.
    if (width < 1 || g.scale < 1) return out;
    const std::size_t cells = out.size();
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const std::uint8_t v = mask[i];
        // Zero bytes are passed over, or an unmarked pixel would wipe out a mark found earlier in
        // the same block.
        if (v == 0) continue;
        const std::int64_t x = static_cast<std::int64_t>(i) % width, y = static_cast<std::int64_t>(i) / width;
        const std::size_t cell = static_cast<std::size_t>((y / g.scale) * g.width + x / g.scale);
        if (cell < cells) out[cell] = v;
    }
    return out;
}

bool LoadingFacet::redClashOf(const ScanImage& scan) {
    const std::size_t n = scan.width * scan.height;
    // The test for an empty picture also guarantees at least one sample for the division at the
    // end.
    if (n < 1 || !scan.rgba || scan.rgba->size() < n * 4) return false;
    // A picture of 24,000,000 pixels is read at every 120th, which makes 200,000 samples. Below
    // 400,000 pixels the stride is still 1 and each pixel is read.
    const std::size_t stride = n < 200000 ? 1 : n / 200000;
    const std::uint8_t* p = scan.rgba->data();
    std::size_t samples = 0, red = 0;
    for (std::size_t i = 0; i < n; i += stride) {
        const int r = p[i * 4], g = p[i * 4 + 1], b = p[i * 4 + 2];
        ++samples;
        // Red must be bright and also lead the stronger of the other two channels: 150, 100, 90
        // leads by 50 and counts, 150, 120, 90 leads by 30 and does not.
        if (r > 100 && r - std::max(g, b) > 35) ++red;
    }
    return static_cast<double>(red) / static_cast<double>(samples) > 0.2;
}

// ---------------------------------------------------------------- the heavy half

LoadingFacet::LoadedDoc LoadingFacet::loadEverything(const fs::path& url, const std::string& key, bool wantProb,
                                                     bool wantMask, int maxDim,
                                                     const std::optional<std::string>& matchHash) {
    LoadedDoc out;
    // The decode comes first because the digest, the grid and the sizes expected of the stored map
    // and marks are all taken from the picture.
    out.scan = ScanImage::load(url);
    const ScanImage& scan = out.scan;
    out.pixelHash = RepairPatch::pixelDigest(scan);

    // The caller's wishes are the minimum: a match of pixels can add to them, and a mismatch takes
    // nothing away.
    bool loadProb = wantProb, loadMask = wantMask;
    // Without a hash to compare, pixelsMatched stays unset, which adopt() tells apart from both
    // true and false.
    if (matchHash) {
        if (*matchHash == *out.pixelHash) {
            // The same pixels as when the work was saved: everything stored
            // comes back, asked for or not.
            out.pixelsMatched = true;
            // The store is asked whether a map exists before one is loaded unasked, so that work
            // never saved is not reported as lost.
            loadProb = wantProb || SessionStore::hasProb(key);
            loadMask = wantMask || SessionStore::hasMaskFile(key);
        } else {
            out.pixelsMatched = false;
        }
    }

    out.redClash = redClashOf(scan);
    const auto w = static_cast<std::int64_t>(scan.width), h = static_cast<std::int64_t>(scan.height);
    const DisplayGrid grid = displayGrid(w, h, maxDim);
    // The grid travels with the pooled maps, so the document takes over exactly the grid they were
    // made on.
    out.displayScale = grid.scale;
    out.displayW = grid.width;
    out.displayH = grid.height;

    if (loadProb) {
        out.probMap = SessionStore::loadProb(key, w, h);
        if (out.probMap) {
            // The quiet regions are read only beside a map that loaded; without the map they stay
            // empty.
            out.quietPx = SessionStore::loadQuiet(key, w, h);
            out.displayProb = poolMax(*out.probMap, w, h, grid);
        } else {
            out.probLost = true;
        }
    }
    if (loadMask) {
        out.userMask = SessionStore::loadMask(key, w * h);
        if (out.userMask)
            out.displayUser = poolLastMark(*out.userMask, w, grid);
        else
            out.maskLost = true;
    }
    return out;
}

// ---------------------------------------------------------------- adoption

void LoadingFacet::adopt(LoadedDoc loaded, const DocRef& doc) {
    auto& s = self();
    // The picture is moved out of the loaded result, so the lines below read it through the
    // document.
    doc->scan = std::move(loaded.scan);
    adoptRawView(*doc->scan, doc);
    doc->loadedFingerprint = SessionStore::fingerprint(doc->url);
    doc->redClash = loaded.redClash;
    doc->width = static_cast<std::int64_t>(doc->scan->width);
    doc->height = static_cast<std::int64_t>(doc->scan->height);

    const int exifTurn = ImageDoc::rotationForEXIF(doc->scan->exifOrientation);
    // A rotation equal to the turn the file's EXIF data asks for goes back to 0; a different one
    // is kept. The turn itself is recorded apart, in exifRotation.
    if (exifTurn != 0 && doc->rotation.get() == exifTurn) doc->rotation = 0;
    doc->exifRotation = exifTurn;

    // The grid must be in place before buildDisplayProb() can run below, which pools on these
    // three values.
    doc->displayScale = loaded.displayScale;
    doc->displayW = loaded.displayW;
    doc->displayH = loaded.displayH;

    const std::string key = SessionStore::key(doc->url);
    std::string lost;
    if (loaded.probLost) {
        doc->hasDetection = false;
        lost = "its saved detection could not be read, so it shows as not detected";
        // The flag is raised once, so the log line is not repeated for a document that already
        // carries it.
        if (doc->hasRepair.get() && !doc->repairLacksDetection) {
            doc->repairLacksDetection = true;
            dlog("load: " + doc->name() + "\u2014its saved detection was refused and a repair is on disk; Repair will "
                 "ask first");
        }
    }
    if (loaded.probMap) {
        // The same shared map goes to the document and to probGeneration(), so the generation
        // marked as saved is that of the map just read from the store.
        auto map = std::make_shared<const std::vector<float>>(std::move(*loaded.probMap));
        doc->setProbMap(map);
        doc->markProbSaved(doc->probGeneration(map));
        doc->quietPx = std::move(loaded.quietPx);
        doc->displayProb = std::move(loaded.displayProb);
        // This read needs the width and height set above, and it belongs to the new map, as the
        // quiet regions do.
        doc->vetoed = SessionStore::loadVetoed(key, doc->width, doc->height);
        doc->detachRepairMarkUndo();
        clearSkippedRims(*doc);
    } else if (!doc->displayProb && doc->probInMemory()) {
        // The load brought no map, but the document still holds one without its grid, so the grid
        // is pooled here.
        buildDisplayProb(*doc);
    }
    // Marks held before the picture was read (kept outside the store at the
    // last quit) fit only a picture of their own size.
    if (!loaded.userMask && doc->userMask &&
        doc->userMask->size() != static_cast<std::size_t>(doc->width) * static_cast<std::size_t>(doc->height)) {
        doc->userMask.reset();
        // Marks dropped for their size take the same path as marks the store could not read:
        // hasEdits is cleared and the user is told.
        loaded.maskLost = true;
    }
    if (loaded.maskLost) {
        doc->hasEdits = false;
        lost += std::string(lost.empty() ? "" : "; ") + "its saved brush marks could not be read";
    }
    if (loaded.userMask) {
        doc->userMask = std::move(loaded.userMask);
        // These cells were pooled from the very marks adopted on the line before, so the two stay
        // in step.
        doc->displayUser = std::move(loaded.displayUser);
        if (!doc->examined)
            doc->examined = SessionStore::loadSeen(key, doc->examinedW() * doc->examinedH());
        // A census flag in the index record decides; only when the record or its flag is absent
        // does an existing census export settle it.
        auto record = EditsIndex::record(doc->url);
        doc->isCensus = record && record->census ? *record->census : s.censusExportExists(*doc);
    }
    // The examined film is written on its own: an image only looked over
    // (Mark Whole Image Examined, view discs) has a grid and no marks.
    if (!doc->examined && !doc->staleRecord && loaded.pixelsMatched.value_or(true))
        doc->examined = SessionStore::loadSeen(key, doc->examinedW() * doc->examinedH());
    // One note is kept for each document, so a later loss replaces the earlier text. When map and
    // marks both failed, the note joins the two reasons with a semicolon.
    if (!lost.empty()) lostWorkNotes[doc->id] = doc->name() + ": " + lost;
    if (loaded.pixelHash) doc->pixelHash = loaded.pixelHash;
    // A load that compared no hash is finished here; what follows only settles whether the saved
    // work belongs to these pixels.
    if (!loaded.pixelsMatched) return;

    doc->pixelMatch.reset();
    if (*loaded.pixelsMatched) {
        if (auto record = EditsIndex::record(doc->url)) {
            EditsIndex::restamp(doc->url);
            attachRecord(doc, *record);
            s.applyParkedRecord(doc);
            dlog("edits: " + doc->name() + "\u2014same pixels as when its work was saved; reattached");
            return;
        }
    }
    // The parked record goes, so it cannot be applied to this document later on.
    s.parkedRecords.erase(doc->id);
    doc->staleRecord = true;
    dlog("edits: " + doc->name() + "\u2014different pixels from when its work was saved; opened fresh");
}

// ---------------------------------------------------------------- what is missing

void LoadingFacet::hydrate(const DocRef& doc) {
    // Three cases: a detection without its map is read from the store, a map without its grid is
    // pooled again, and with both present or no detection the call moves straight on to the edits.
    if (doc->hasDetection.get() && !doc->probMap()) {
        const std::string key = SessionStore::key(doc->url);
        if (auto map = SessionStore::loadProb(key, doc->width, doc->height)) {
            doc->setProbMap(std::move(*map));
            doc->quietPx = SessionStore::loadQuiet(key, doc->width, doc->height);
            doc->vetoed = SessionStore::loadVetoed(key, doc->width, doc->height);
            doc->detachRepairMarkUndo();
            clearSkippedRims(*doc);
            // The pooling comes last because it reads the map back from the document.
            buildDisplayProb(*doc);
        } else {
            // With the flag cleared, a further call does not try the refused map again.
            doc->hasDetection = false;
            if (doc->hasRepair.get() && !doc->repairLacksDetection) {
                doc->repairLacksDetection = true;
                dlog("hydrate: " + doc->name() +
                     "\u2014its saved detection was refused and a repair is on disk; Repair will ask first");
            }
        }
    } else if (doc->hasDetection.get() && !doc->displayProb) {
        // The map came back from the store without the grid that left with it.
        buildDisplayProb(*doc);
    }
    hydrateEdits(doc);
}

void LoadingFacet::hydrateEdits(const DocRef& doc) {
    auto& s = self();
    if (doc->hasEdits && !doc->userMask) {
        // Until the picture's size is known the marks cannot be checked against it. hasEdits stays
        // set, so a later call can still bring them in.
        if (doc->width < 1 || doc->height < 1) return;
        const std::string key = SessionStore::key(doc->url);
        auto mask = SessionStore::loadMask(key, doc->width * doc->height);
        if (!mask) {
            dlog("edits: " + doc->name() + "\u2014brush edits recorded, none on disk");
            doc->hasEdits = false;
            return;
        }
        doc->userMask = std::move(mask);
        doc->examined = SessionStore::loadSeen(key, doc->examinedW() * doc->examinedH());
        auto record = EditsIndex::record(doc->url);
        doc->isCensus = record && record->census ? *record->census : s.censusExportExists(*doc);
    }
    // This also serves marks that were in memory all along and only lack their grid. Without a
    // valid grid they wait.
    if (!doc->displayUser && doc->userMask && doc->width >= 1 && doc->displayW >= 1 && doc->displayH >= 1 &&
        doc->displayScale >= 1) {
        // The document's own grid is used, not a new one, so that a mark and a detection at one
        // pixel land in the same cell.
        DisplayGrid g{doc->displayScale, doc->displayW, doc->displayH};
        doc->displayUser = poolLastMark(*doc->userMask, doc->width, g);
    }
}

void LoadingFacet::buildDisplayProb(ImageDoc& doc) {
    MainPhase::enter("display prob");
    auto map = doc.probMap();
    if (!map) return;
    // A displayW of 0 means no grid has been worked out yet; pooling on it would leave poolMax()
    // no cells to write to.
    if (doc.displayW == 0) EnginesFacet::computeDisplayDims(doc);
    DisplayGrid g{doc.displayScale, doc.displayW, doc.displayH};
    doc.displayProb = poolMax(*map, doc.width, doc.height, g);
}

// With longest 1500, a 6000 by 4000 picture has the factor 0.25 and becomes 1500 by 1000.
gfx::ImageRef LoadingFacet::downscale(const gfx::ImageRef& image, int longest) {
    if (!image || image->width() == 0 || image->height() == 0) return nullptr;
    const double f = static_cast<double>(longest) / static_cast<double>(std::max(image->width(), image->height()));
    // The caller gets the same image back, not a copy.
    if (f >= 1) return image;
    // Sides round down but never below 1: 10000 by 5 shrunk to 1000 would otherwise have a height
    // of 0.
    const auto w = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(f * image->width())));
    const auto h = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(f * image->height())));
    gfx::ColorSpaceRef space = image->colorSpace();
    // The picture's own colour space is kept only if it is an RGB one; a grey picture, for one, is
    // drawn into sRGB.
    if (!space || space->model() != gfx::ColorModel::rgb) space = gfx::ColorSpace::sRGB();
    auto ctx = gfx::BitmapContext::create(w, h, gfx::PixelFormat{}, space);
    if (!ctx) return nullptr;
    ctx->setInterpolation(gfx::Interpolation::medium);
    ctx->draw(*image, gfx::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
    return ctx->snapshot();
}

}  // namespace derodedo
