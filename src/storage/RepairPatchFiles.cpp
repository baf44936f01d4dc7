/*
 * Keeps each key's repair patch on disk. A save encodes the patch, writes it to a temporary with a
 * random suffix and commits that over the final name, so a failed write leaves the previous patch
 * alone. Staging splits this in two: the caller gets the temporary's path and later places or
 * discards it. Either way, a patch that shrinks a lot has its predecessor copied aside before the
 * commit. Temporaries left by an interrupted run are swept by name, but only under the lock.
 */
#include "platform/DebugLog.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "storage/FileOps.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace derodedo::SessionStore {

namespace {

// Eight upper-case hex digits of a fresh UUID keep concurrent temporaries apart.
std::string uniqueSuffix() { return atomicfile::newUUID().substr(0, 8); }

// Has to run before the commit, while the old file still lies at the target. Both limits are
// strict: an old patch of 100000 bytes is copied when the new one has 49999, but not at 50000, and
// one of 65536 bytes or less is never copied.
void keepPrevIfShrinking(const std::string& key, std::int64_t newSize) {
    const fs::path target = repairURL(key);
    auto a = storefs::attributes(target);
    if (!a || !a->size) return;
    const std::int64_t old = *a->size;
    if (old > 65536 && 2 * newSize < old) {
        copyPrev(target);
        dlog("repairpatch: " + key + " shrinks from " + std::to_string(old / 1024) + " KB to " +
             std::to_string(newSize / 1024) + " KB—the larger one kept as .repair.prev");
    }
}

bool ensureStoreFolder(std::string& err) {
    const fs::path dir = paths::appSupport();
    if (paths::ensureDirectory(dir)) return true;
    err = storefs::failure(errno);
    return false;
}

}  // namespace

fs::path repairURL(const std::string& key) { return payloadURL(key, "repair"); }

bool hasRepairPatch(const std::string& key) { return storefs::exists(repairURL(key)); }

bool saveRepairPatch(const RepairPixelPatch& patch, bool deep, const std::string& key, std::int64_t width,
                     std::int64_t height) {
    const auto data = EditsPayload::encodePatch(patch, deep, width, height);
    std::string err;
    fs::path tmp;
    if (ensureStoreFolder(err)) {
        tmp = directory() / (key + ".repair.writing-" + uniqueSuffix());
        if (storefs::writeNew(tmp, data, &err)) {
            keepPrevIfShrinking(key, static_cast<std::int64_t>(data.size()));
            if (atomicfile::commit(tmp, repairURL(key))) return true;
            err = storefs::failure(errno);
        }
    }
    if (!tmp.empty()) storefs::remove(tmp);
    dlog("repairpatch: write FAILED for " + key + "—" + err);
    return false;
}

// The returned path is the caller's to finish with placeRepairPatch or discardStagedPatch; until
// then the patch in force for the key is untouched.
std::optional<fs::path> stageRepairPatch(const RepairPixelPatch& patch, bool deep, const std::string& key,
                                         std::int64_t width, std::int64_t height) {
    const auto data = EditsPayload::encodePatch(patch, deep, width, height);
    std::string err;
    fs::path staged;
    if (ensureStoreFolder(err)) {
        staged = directory() / (key + ".repair.staged-" + uniqueSuffix());
        if (storefs::writeNew(staged, data, &err)) return staged;
    }
    if (!staged.empty()) storefs::remove(staged);
    dlog("repairpatch: stage FAILED for " + key + "—" + err);
    return std::nullopt;
}

bool placeRepairPatch(const fs::path& staged, const std::string& key) {
    if (auto a = storefs::attributes(staged); a && a->size) keepPrevIfShrinking(key, *a->size);
    if (atomicfile::commit(staged, repairURL(key))) return true;
    // The reason is read before the staged file is removed, since the removal can set errno
    // itself. After a failure the staged patch is gone, so another attempt needs a new stage.
    const std::string err = storefs::failure(errno);
    storefs::remove(staged);
    dlog("repairpatch: place FAILED for " + key + "—" + err);
    return false;
}

void discardStagedPatch(const fs::path& staged) { storefs::remove(staged); }

std::size_t removeLeftoverTemporaries(bool locked) {
    const fs::path dir = directory();
    // Unlocked, another window may be writing here: its temporaries go only
    // as anywhere else, once its writer is gone or by their age.
    atomicfile::SweepOptions sweep{.ownFolder = true};
    if (locked) sweep.minAge = std::chrono::seconds{0};
    std::size_t removed = atomicfile::removeStaleTemporaries(dir, sweep);
    // A patch's name does not say who writes it: only the lock's holder
    // knows that no one else does.
    if (!locked) return removed;
    // key + ".repair.writing-" or ".repair.staged-" + uniqueSuffix()
    auto leftover = [](const std::string& name) {
        // The mark must follow a non-empty key and be followed by exactly eight hex digits. In
        // abc.repair.staged-1A2B3C4D it starts at 3 and is 15 long, and 3 + 15 + 8 gives the
        // name's 26 characters.
        for (const std::string_view mark : {".repair.writing-", ".repair.staged-"}) {
            const std::size_t at = name.rfind(mark);
            if (at == std::string::npos || at == 0 || name.size() != at + mark.size() + 8) continue;
            const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
            if (std::all_of(name.end() - 8, name.end(), hex)) return true;
        }
        return false;
    };
    std::error_code ec;
    std::size_t patches = 0;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (leftover(name) && entry.is_regular_file(ec) && storefs::remove(entry.path())) ++patches;
    }
    if (patches > 0) dlog("repairpatch: removed " + std::to_string(patches) + " patch(es) a killed write left");
    return removed + patches;
}

std::optional<EditsPayload::DecodedPatch> loadRepairPatch(const std::string& key) {
    auto bytes = storefs::readAll(repairURL(key));
    if (!bytes) return std::nullopt;
    return EditsPayload::decodePatch(*bytes);
}

// None means that no problem was found. Only the nine-byte header and the file size are looked at;
// the records are not decoded.
std::optional<std::string> repairPatchProblem(const std::string& key, std::int64_t width, std::int64_t height) {
    const fs::path url = repairURL(key);
    const std::string name = url.filename().string();
    int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "the saved repair is gone (" + name + ")";
    struct stat st {};
    const std::int64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    std::uint8_t head[9];
    ssize_t got = size >= 9 ? ::pread(fd, head, 9, 0) : -1;
    ::close(fd);
    if (got != 9) return "the saved repair is damaged (" + name + ")";
    const std::uint8_t depth = head[0];
    if (depth != 8 && depth != 16) return "the saved repair is damaged (" + name + ")";
    // The sizes sit at offsets 1 and 5, unaligned for a 32-bit read, so they are copied out, in
    // the machine's byte order.
    std::uint32_t sw, sh;
    std::memcpy(&sw, head + 1, 4);
    std::memcpy(&sh, head + 5, 4);
    // A caller without a known size passes a width or height below 1, which skips this test.
    if (width >= 1 && height >= 1 && (sw != width || sh != height))
        return "the saved repair does not match this image (" + std::to_string(sw) + "x" + std::to_string(sh) +
               ", the image is " + std::to_string(width) + "x" + std::to_string(height) + ")";
    // Records have a fixed length per depth. Three 8-bit ones make 9 + 3 * 7 = 30 bytes; at 31,
    // (31 - 9) % 7 is 1 and the patch counts as truncated. Nine bytes alone pass as a patch
    // without records.
    const std::int64_t rec = depth == 16 ? 10 : 7;
    if ((size - 9) % rec != 0) return "the saved repair is truncated (" + name + ")";
    return std::nullopt;
}

std::optional<StoreDate> repairPatchModified(const std::string& key) {
    auto a = storefs::attributes(repairURL(key));
    if (!a) return std::nullopt;
    return a->modified;
}

void deleteRepairPatch(const std::string& key) {
    const fs::path url = repairURL(key);
    storefs::remove(url);
    // The copy kept by a shrinking save goes too, or it would outlive its repair.
    fs::path prev = url;
    prev += ".prev";
    storefs::remove(prev);
}

}  // namespace derodedo::SessionStore
