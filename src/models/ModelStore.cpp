#include "models/ModelStore.h"

#include "models/ShareConfig.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"
#include "platform/Resources.h"
#include "platform/crypto/Crypto.h"
#include "platform/ml/ModelRuntime.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

namespace derodedo::ModelStore {
namespace fs = std::filesystem;

namespace {

// Install, noteLoadFailure and prune: each reads the record and writes it
// back, so two of them at once would lose one's change.
std::mutex& storeLock() {
    static std::mutex m;
    return m;
}

// The work folders of downloads running in this process.
struct LiveStaging {
    std::mutex mutex;
    std::set<fs::path> folders;
};

LiveStaging& liveStaging() {
    static LiveStaging s;
    return s;
}

fs::path installedFile() { return root() / "installed.json"; }
fs::path versionsFolder() { return root() / "versions"; }

// The record stays small; anything far larger is not one.
constexpr std::uintmax_t maxRecordBytes = 1 << 20;

void pruneLocked() {
    auto record = loadInstalled();
    if (!record) return;
    std::vector<std::string> keep(record->history.begin(),
                                  record->history.begin() + std::min<std::size_t>(record->history.size(),
                                                                                    keepVersions));
    // The record first: a run killed halfway then leaves folders too many,
    // never a history naming a removed folder ahead of a kept one.
    if (record->history.size() > keep.size()) {
        record->history = keep;
        saveInstalled(*record);
    }
    // Only the versions folder's own real folders go, by a plain name a
    // version was installed under: a link there, or anything reached through
    // one, is not ours to take.
    const auto versions = guarded::Folder::open(paths::appSupport(), versionsFolder());
    if (!versions) return;
    for (const guarded::Entry& e : versions->entries()) {
        if (!isPlainName(e.name) || std::find(keep.begin(), keep.end(), e.name) != keep.end()) continue;
        if (e.isFolder())
            versions->removeTree(e.name);
        else
            versions->removeEntry(e.name);
    }
}

// Flushes a file's bytes to disk so a rename never publishes a file whose
// contents are still only in memory.
void flushFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

fs::path root() {
    fs::path dir = paths::appSupport() / "models";
    paths::ensureDirectory(dir);
    return dir;
}

fs::path modelURL(const std::string& version) { return versionsFolder() / version / modelFile; }

std::optional<Installed> loadInstalled() {
    const fs::path file = installedFile();
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > maxRecordBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Installed record;
    if (auto c = j.find("current"); c != j.end() && !c->is_null()) {
        if (!c->is_string() || !isPlainName(c->get_ref<const std::string&>())) return std::nullopt;
        record.current = c->get<std::string>();
    }
    auto h = j.find("history");
    if (h == j.end() || !h->is_array()) return std::nullopt;
    for (const auto& entry : *h) {
        if (!entry.is_string() || !isPlainName(entry.get_ref<const std::string&>())) return std::nullopt;
        record.history.push_back(entry.get<std::string>());
    }
    return record;
}

void saveInstalled(const Installed& record) {
    nlohmann::json j = nlohmann::json::object();
    if (record.current) j["current"] = *record.current;
    j["history"] = record.history;
    atomicfile::write(installedFile(), j.dump());
}

std::optional<std::string> installedVersion() {
    auto record = loadInstalled();
    return record ? record->current : std::nullopt;
}

std::string installedModelVersion() { return installedVersion().value_or("bundled"); }

std::vector<fs::path> candidateModelURLs() {
    std::vector<fs::path> out;
    if (auto record = loadInstalled()) {
        for (const std::string& version : record->history) {
            fs::path url = modelURL(version);
            std::error_code ec;
            if (fs::exists(url, ec)) out.push_back(std::move(url));
        }
    }
    if (auto bundled = resources::url(modelName, "pt", "models")) out.push_back(*bundled);
    return out;
}

void noteLoadFailure(const fs::path& url) {
    // Only a model inside the versions folder is an installed version.
    if (url.parent_path().parent_path() != versionsFolder()) return;
    const std::string version = url.parent_path().filename().string();
    std::lock_guard lock(storeLock());
    auto record = loadInstalled();
    if (!record) return;
    auto& h = record->history;
    if (std::find(h.begin(), h.end(), version) == h.end()) return;
    h.erase(std::remove(h.begin(), h.end(), version), h.end());
    record->current = h.empty() ? std::nullopt : std::optional<std::string>(h.front());
    saveInstalled(*record);
    dlog("models: dropped version " + version + " after it failed to load");
}

void install(const fs::path& stagedModel, const std::string& version) {
    if (!isPlainName(version)) throw std::invalid_argument("not a plain version name");
    std::lock_guard lock(storeLock());
    const fs::path folder = versionsFolder() / version;
    std::error_code ec;
    // Whatever stands in the way and is not a version folder goes; nothing
    // there is a usable model. A link goes too: it is removed, never followed.
    if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(fs::symlink_status(folder, ec)))
        if (const auto versions = guarded::Folder::open(paths::appSupport(), versionsFolder()))
            versions->removeEntry(version);
    const bool madeFolder = fs::create_directories(folder);
    const fs::path destination = folder / modelFile;
    if (fs::is_directory(fs::symlink_status(destination, ec))) guarded::removeStoreTree(destination);
    flushFile(stagedModel);
    fs::rename(stagedModel, destination, ec);
    if (ec) {
        // Nothing may change before the rename succeeds: take back a folder
        // made for it.
        if (madeFolder) guarded::removeEmptyFolder(paths::appSupport(), folder);
        throw fs::filesystem_error("cannot move the model into place", stagedModel, destination, ec);
    }

    Installed record = loadInstalled().value_or(Installed{});
    auto& h = record.history;
    h.erase(std::remove(h.begin(), h.end(), version), h.end());
    h.insert(h.begin(), version);
    // Trimmed before it is saved: a run killed before the prune must not
    // leave a record naming more versions than are kept.
    if (h.size() > keepVersions) h.resize(keepVersions);
    record.current = version;
    saveInstalled(record);
    pruneLocked();
}

void prune() {
    std::lock_guard lock(storeLock());
    pruneLocked();
}

Staging::Staging() {
    const fs::path dir = root();
    LiveStaging& live = liveStaging();
    std::lock_guard lock(live.mutex);
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(stagingPrefix) && !live.folders.contains(it->path()))
            stale.push_back(it->path());
    }
    for (const fs::path& p : stale) guarded::removeStoreTree(p);
    std::string pattern = (dir / (std::string(stagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw fs::filesystem_error("cannot make a download folder", dir, std::error_code(errno, std::generic_category()));
    path_ = pattern;
    live.folders.insert(path_);
}

Staging::~Staging() {
    guarded::removeStoreTree(path_);
    LiveStaging& live = liveStaging();
    std::lock_guard lock(live.mutex);
    live.folders.erase(path_);
}

bool verifyManifest(std::span<const std::uint8_t> data, std::string_view signatureB64) {
    return verifyManifest(data, signatureB64, ShareConfig::current().publicKeyB64);
}

bool verifyManifest(std::span<const std::uint8_t> data, std::string_view signatureB64,
                    std::string_view publicKeyB64) {
    auto key = crypto::base64Decode(publicKeyB64);
    if (!key || key->size() != 32) return false;
    auto signature = crypto::base64Decode(signatureB64);
    if (!signature) return false;
    return crypto::ed25519Verify(*key, data, *signature);
}

std::string sha256Hex(std::span<const std::uint8_t> data) { return crypto::sha256Hex(data); }

bool unzipModel(const fs::path& zipPath, const fs::path& destination) {
    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) throw DustError::model();
    struct Close {
        zip_t* a;
        ~Close() { zip_discard(a); }
    } closeArchive{archive};

    // The exact top-level name: an entry one folder down is not the model.
    const zip_int64_t index = zip_name_locate(archive, modelFile, ZIP_FL_ENC_RAW);
    if (index < 0) return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > maxModelBytes)
        throw DustError::model();
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) throw DustError::model();
    struct CloseEntry {
        zip_file_t* f;
        ~CloseEntry() {
            if (f) zip_fclose(f);
        }
    } closeEntry{entry};

    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    bool done = false;
    struct Cleanup {
        int fd;
        const fs::path& path;
        bool& done;
        ~Cleanup() {
            ::close(fd);
            if (!done) guarded::removeFileByName(path);
        }
    } cleanup{fd, destination, done};

    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    while (true) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0) throw DustError::model();  // corrupt data, or a CRC that does not match
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > stat.size) throw DustError::model();
        for (zip_int64_t at = 0; at < n;) {
            const ssize_t w = ::write(fd, buffer.data() + at, static_cast<std::size_t>(n - at));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category());
            }
            at += w;
        }
    }
    if (total != stat.size) throw DustError::model();
    closeEntry.f = nullptr;
    if (zip_fclose(entry) != 0) throw DustError::model();
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
    done = true;
    return true;
}

bool modelLoads(const fs::path& url) {
    try {
        return ml::Model::load(url, ml::ComputeUnits::cpuOnly) != nullptr;
    } catch (...) {
        return false;
    }
}

}  // namespace derodedo::ModelStore
