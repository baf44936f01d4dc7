/*
 * Stores the separate payloads of an image as files in the store folder, named by the image's key
 * and a suffix for the kind. Most writers encode in memory and pass the bytes to safeWrite, which
 * fills a temporary file, copies the current file to ".prev" and then swaps the new one in; the
 * detection map is written atomically without that copy. An empty index set or ledger is saved by
 * taking its file away. Loaders answer a missing file with none or an empty set, so callers cannot
 * tell "never saved" from "saved empty".
 */
#include "platform/DebugLog.h"
#include "platform/AtomicFile.h"
#include "storage/FileOps.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace derodedo::SessionStore {

namespace {

// The largest value the four-byte fields of an index set can hold; sizes and indexes are checked
// against it before they are narrowed.
constexpr std::int64_t kU32Max = 0xFFFF'FFFFll;

bool fitsU32(std::int64_t v) { return v >= 0 && v <= kU32Max; }

// Copying through memcpy works at any address, aligned or not. The bytes are in the host's order,
// and getU32 reads them the same way.
void putU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t getU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool saveIndexSet(const IndexSet& set, const std::string& suffix, const std::string& what, const std::string& key,
                  std::int64_t width, std::int64_t height) {
    const fs::path url = payloadURL(key, suffix);
    // Removing the file is how an empty set is saved: loadIndexSet turns a missing file back into
    // an empty set.
    if (set.empty()) {
        storefs::remove(url);
        return true;
    }
    auto data = indexSetData(set, width, height);
    if (!data) {
        // Nothing was tried on disk at this point, so the reason is noted here by hand.
        storefs::noteFailure("the image is too large to store");
        dlog("savefail: " + what + " could not be written—a size or pixel index does not fit 32 bits. " +
             "The previous save is untouched.");
        return false;
    }
    return safeWrite(*data, url, what);
}

IndexSet loadIndexSet(const std::string& suffix, const std::string& key, std::int64_t width, std::int64_t height) {
    auto bytes = storefs::readAll(payloadURL(key, suffix));
    if (!bytes) return {};
    return indexSetFromData(*bytes, width, height);
}

}  // namespace

std::string key(const fs::path& url) { return EditsPayload::key(url.native()); }

fs::path payloadURL(const std::string& key, const std::string& suffix) { return directory() / (key + "." + suffix); }

bool hasProb(const std::string& key) { return storefs::exists(payloadURL(key, "prob")); }
bool hasMaskFile(const std::string& key) { return storefs::exists(payloadURL(key, "mask")); }

// Copies, so the current file stays in place until the commit in safeWrite replaces it. keepPrev
// below moves it instead.
void copyPrev(const fs::path& file) {
    if (!storefs::exists(file)) return;
    fs::path prev = file;
    prev += ".prev";
    storefs::copyAtomically(file, prev);  // errors ignored: the copy is a courtesy
}

// For payloads that are to disappear: after the move a load finds no file, while the last content
// stays under ".prev".
void keepPrev(const fs::path& file) {
    if (!storefs::exists(file)) return;
    fs::path prev = file;
    prev += ".prev";
    storefs::move(file, prev);  // rename replaces an older .prev in one step
}

// The order protects the old save. A failed temporary write leaves both the file and its ".prev"
// as they were; the copy to ".prev" is made only once the new bytes are on disk, and the commit
// comes last.
bool safeWrite(std::span<const std::uint8_t> bytes, const fs::path& to, const std::string& what) {
    // A temporary name of its own per write, so two writers of one file never
    // remove each other's temporary.
    const fs::path tmp = storefs::temporaryFor(to);
    std::string err;
    if (!storefs::writeNew(tmp, bytes, &err)) {
        dlog("savefail: " + what + " could not be written—" + err + ". The previous save is untouched.");
        return false;
    }
    copyPrev(to);
    if (!atomicfile::commit(tmp, to)) {
        // errno has to be read before the temporary is removed, since that call may overwrite it.
        err = storefs::failure(errno);
        storefs::remove(tmp);
        dlog("savefail: " + what + " was written but could not replace the existing file—" + err +
             ". The previous save is untouched.");
        return false;
    }
    return true;
}

// The layout is width, height and then the indexes in rising order, four bytes each. The set {7,
// 3} of a 100 by 50 image takes 16 bytes: 100, 50, 3, 7. None is given when a number does not fit.
std::optional<EditsPayload::Data> indexSetData(const IndexSet& set, std::int64_t width, std::int64_t height) {
    if (!fitsU32(width) || !fitsU32(height)) return std::nullopt;
    std::vector<std::int64_t> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    // Once sorted, the first and last index bound the others, so two checks cover the whole set.
    if (!sorted.empty() && (!fitsU32(sorted.front()) || !fitsU32(sorted.back()))) return std::nullopt;
    EditsPayload::Data out(8 + 4 * sorted.size());
    putU32(out.data(), static_cast<std::uint32_t>(width));
    putU32(out.data() + 4, static_cast<std::uint32_t>(height));
    std::uint8_t* p = out.data() + 8;
    for (std::int64_t i : sorted) {
        putU32(p, static_cast<std::uint32_t>(i));
        p += 4;
    }
    return out;
}

// Gives an empty set for data shorter than its eight-byte header or made for another image size.
// Indexes outside the image are dropped one by one and the rest are kept.
IndexSet indexSetFromData(std::span<const std::uint8_t> data, std::int64_t width, std::int64_t height) {
    IndexSet out;
    if (data.size() < 8) return out;
    const std::uint64_t w = getU32(data.data());
    const std::uint64_t h = getU32(data.data() + 4);
    std::uint64_t limit;
    // A header without a size has nothing to compare with the expected one, so only the general
    // limit applies to its indexes.
    if (w == 0 || h == 0) {
        limit = static_cast<std::uint64_t>(kU32Max);
    } else {
        // An expected width or height below 1 means the caller does not know the size, and the
        // comparison is left out.
        if (width >= 1 && height >= 1 &&
            (w != static_cast<std::uint64_t>(width) || h != static_cast<std::uint64_t>(height)))
            return out;
        // Both factors are below 2^32, so the product fits 64 bits. For 100 by 50 the limit is
        // 5000: index 4999 is kept and 5000 dropped.
        limit = w * h;
    }
    // Up to three stray bytes at the end are ignored: 19 bytes give (19 - 8) / 4 = 2 indexes.
    const std::size_t n = (data.size() - 8) / 4;
    out.reserve(n);
    const std::uint8_t* p = data.data() + 8;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const std::uint64_t v = getU32(p);
        if (v < limit) out.insert(static_cast<std::int64_t>(v));
    }
    return out;
}

bool saveProb(std::span<const float> prob, std::int64_t width, std::int64_t height, const std::string& key) {
    auto data = EditsPayload::probEncode(prob, width, height);
    std::string err;
    const bool ok = storefs::writeAtomically(payloadURL(key, "prob"), data, &err);
    if (!ok) dlog("savefail: detection map could not be written\u2014" + err + ". The previous save is untouched.");
    // The quiet marks were made against the old map: they go once the new map
    // is in place. When the write failed the old map stays, and so do they.
    if (ok) storefs::remove(payloadURL(key, "quiet"));
    return ok;
}

std::optional<std::vector<float>> loadProb(const std::string& key, std::int64_t expectedWidth,
                                           std::int64_t expectedHeight) {
    auto bytes = storefs::readAll(payloadURL(key, "prob"));
    if (!bytes) return std::nullopt;
    return EditsPayload::probDecode(*bytes, expectedWidth, expectedHeight);
}

// Removes the map outright, with no ".prev", and leaves the quiet marks where they are.
void deleteProb(const std::string& key) { storefs::remove(payloadURL(key, "prob")); }

bool saveQuiet(const IndexSet& set, const std::string& key, std::int64_t width, std::int64_t height) {
    return saveIndexSet(set, "quiet", "quiet marks", key, width, height);
}
IndexSet loadQuiet(const std::string& key, std::int64_t width, std::int64_t height) {
    return loadIndexSet("quiet", key, width, height);
}

bool saveClaims(const IndexSet& bridged, const IndexSet& absorbed, const std::string& key, std::int64_t width,
                std::int64_t height) {
    // Both sets are written before the results are joined, so a failure of the first does not keep
    // the second from being saved. After a false result one file may be new and the other old.
    const bool a = saveIndexSet(bridged, "bridged", std::string("bridged") + " pixels", key, width, height);
    const bool b = saveIndexSet(absorbed, "absorbed", std::string("absorbed") + " pixels", key, width, height);
    return a && b;
}
std::pair<IndexSet, IndexSet> loadClaims(const std::string& key, std::int64_t width, std::int64_t height) {
    return {loadIndexSet("bridged", key, width, height), loadIndexSet("absorbed", key, width, height)};
}

bool saveLeveled(const IndexSet& set, const std::string& key, std::int64_t width, std::int64_t height) {
    return saveIndexSet(set, "leveled", "scratch marks", key, width, height);
}
IndexSet loadLeveled(const std::string& key, std::int64_t width, std::int64_t height) {
    return loadIndexSet("leveled", key, width, height);
}

bool rleWrite(std::span<const std::uint8_t> bytes, const fs::path& to) {
    auto data = EditsPayload::rleEncode(bytes);
    return safeWrite(data, to, to.filename().string());
}

std::optional<std::vector<std::uint8_t>> rleRead(const fs::path& from, std::int64_t count) {
    auto bytes = storefs::readAll(from);
    if (!bytes) return std::nullopt;
    return EditsPayload::rleDecode(*bytes, count);
}

bool saveMask(std::span<const std::uint8_t> mask, const std::string& key) {
    return rleWrite(mask, payloadURL(key, "mask"));
}
// The runs are written as they come, into the same file as saveMask. They must already be in the
// form rleEncode gives, because loadMask decodes both alike.
bool saveMaskRuns(std::span<const std::uint8_t> runs, const std::string& key) {
    const fs::path to = payloadURL(key, "mask");
    return safeWrite(runs, to, to.filename().string());
}
bool saveSeen(std::span<const std::uint8_t> seen, const std::string& key) {
    return rleWrite(seen, payloadURL(key, "seen"));
}
std::optional<std::vector<std::uint8_t>> loadMask(const std::string& key, std::int64_t count) {
    return rleRead(payloadURL(key, "mask"), count);
}
std::optional<std::vector<std::uint8_t>> loadSeen(const std::string& key, std::int64_t count) {
    return rleRead(payloadURL(key, "seen"), count);
}

// The mask is set aside as ".prev" and not deleted; hasMaskFile and loadMask no longer see it.
void deleteMaskPayload(const std::string& key) { keepPrev(payloadURL(key, "mask")); }

bool saveLedger(const RepairPixelPatch& ledger, const std::string& key, std::int64_t width, std::int64_t height) {
    const fs::path url = payloadURL(key, "ledger");
    if (ledger.isEmpty()) {
        // An empty ledger also moves the old one to ".prev", so the last touch-ups are still on
        // disk after they are cleared.
        keepPrev(url);
        return true;
    }
    if (!fitsU32(width) || !fitsU32(height)) {
        storefs::noteFailure("the image is too large to store");
        dlog("savefail: heal ledger could not be written—the image size does not fit 32 bits. "
             "The previous save is untouched.");
        return false;
    }
    // The depth is not passed in: any 16-bit entry makes the ledger a deep one.
    const bool deep = !ledger.p16.empty();
    return safeWrite(EditsPayload::encodePatch(ledger, deep, width, height), url, "heal ledger");
}

// Undecodable and empty ledgers both give none, so a result always holds at least one pixel. No
// image size is taken here, so a ledger made for another size is not turned away.
std::optional<EditsPayload::DecodedPatch> loadLedger(const std::string& key) {
    auto bytes = storefs::readAll(payloadURL(key, "ledger"));
    if (!bytes) return std::nullopt;
    auto d = EditsPayload::decodePatch(*bytes);
    if (!d || d->patch.isEmpty()) return std::nullopt;
    return d;
}

}  // namespace derodedo::SessionStore
