#include "platform/DebugLog.h"
#include "imaging/ScanImage.h"
#include "platform/Dispatch.h"
#include "storage/FileOps.h"
#include "storage/JsonSupport.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace derodedo::SessionStore {

namespace {

// The stamp records live as long as the process, past the destructors of
// statics: a reading on a thread of its own that the quit's deadline left
// behind may still finish while the program exits, and found them destroyed.
std::mutex& stampLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<std::string, FileStamp>& stampCache() {
    static auto* cache = new std::unordered_map<std::string, FileStamp>;
    return *cache;
}

StampReader& stampReader() {
    static auto* reader = new StampReader;
    return *reader;
}

FileStamp readStamp(const std::string& path) {
    StampReader reader;
    {
        std::lock_guard lock(stampLock());
        reader = stampReader();
    }
    if (reader) return reader(path);
    const fs::path url(path);
    Fingerprint fp = fingerprint(url);
    return FileStamp{fp.size, fp.modified, fileID(url)};
}

// Paths whose reading has been asked for and has not answered yet.
std::set<std::string>& inFlight() {
    static auto* paths = new std::set<std::string>;
    return *paths;
}

void remember(const std::string& path, const FileStamp& s) {
    std::lock_guard lock(stampLock());
    stampCache()[path] = s;
}

// Shared by a deadline pass and its stat jobs, which may outlive the pass.
struct ResultBox {
    std::mutex lock;
    std::condition_variable done;
    std::map<std::string, FileStamp> got;
    std::size_t pending = 0;
};

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

Fingerprint fingerprint(const fs::path& url) {
    auto a = storefs::attributes(url);
    if (!a) return {};
    return Fingerprint{a->size, a->modified};
}

std::optional<std::int64_t> fileID(const fs::path& url) {
    auto a = storefs::attributes(url);
    if (!a) return std::nullopt;
    return a->inode;
}

FileStamp stamp(const std::string& path) {
    FileStamp s = readStamp(path);
    remember(path, s);
    return s;
}

void setStampReader(StampReader reader) {
    std::lock_guard lock(stampLock());
    stampReader() = std::move(reader);
}

void forgetStampCache() {
    std::lock_guard lock(stampLock());
    stampCache().clear();
}

std::optional<FileStamp> cachedStamp(const std::string& path) {
    std::lock_guard lock(stampLock());
    auto it = stampCache().find(path);
    if (it == stampCache().end()) return std::nullopt;
    return it->second;
}

Session statRecords(const Session& session, std::size_t first, std::optional<double> deadline) {
    Session out = session;
    const std::size_t n = std::min(first, out.docs.size());
    std::vector<std::string> paths;
    {
        std::set<std::string> seen;
        for (std::size_t i = 0; i < n; ++i)
            if (seen.insert(out.docs[i].path).second) paths.push_back(out.docs[i].path);
    }
    std::map<std::string, FileStamp> result;
    if (!deadline) {
        for (const auto& p : paths) {
            FileStamp s = readStamp(p);
            remember(p, s);
            result[p] = s;
        }
    } else {
        auto box = std::make_shared<ResultBox>();
        for (const auto& p : paths) {
            // A file still unanswered from an earlier pass is not asked
            // again: it takes its last reading below.
            {
                std::lock_guard lock(stampLock());
                if (!inFlight().insert(p).second) continue;
            }
            {
                std::lock_guard lock(box->lock);
                ++box->pending;
            }
            // A thread of its own: a read that hangs on a dead volume holds
            // only that thread, never a worker of the shared pool.
            std::thread([box, p] {
                FileStamp s = stamp(p);  // takes and releases the stamp lock before the box's
                {
                    std::lock_guard lock(stampLock());
                    inFlight().erase(p);
                }
                std::lock_guard lock(box->lock);
                box->got[p] = s;
                if (--box->pending == 0) box->done.notify_all();
            }).detach();
        }
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::max(0.0, *deadline)));
        {
            std::unique_lock lock(box->lock);
            box->done.wait_until(lock, until, [&] { return box->pending == 0; });
            result = box->got;
        }
        std::vector<std::string> late;
        for (const auto& p : paths)
            if (!result.count(p)) late.push_back(p);
        if (!late.empty()) {
            std::size_t took = 0;
            {
                std::lock_guard lock(stampLock());
                for (const auto& p : late) {
                    auto it = stampCache().find(p);
                    if (it != stampCache().end()) {
                        result[p] = it->second;
                        ++took;
                    }
                }
            }
            dlog("session save: " + std::to_string(late.size()) + " file(s) did not answer in " +
                 storejson::decimalText(*deadline) + " s; " + std::to_string(took) + " took the last save's reading");
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        DocRecord& r = out.docs[i];
        auto it = result.find(r.path);
        if (it != result.end()) {
            r.fileSize = it->second.size;
            r.fileModified = it->second.modified;
            r.fileID = it->second.id;
        } else {
            r.fileSize.reset();
            r.fileModified.reset();
            r.fileID.reset();
        }
    }
    return out;
}

std::optional<fs::path> fileRenamed(const fs::path& from, std::int64_t id, std::optional<std::int64_t> size) {
    if (!size) return std::nullopt;
    auto names = storefs::list(from.parent_path());
    if (!names || names->empty()) return std::nullopt;
    const auto& exts = ScanImage::supportedExtensions();
    for (const auto& candidate : *names) {
        std::string ext = candidate.extension().string();
        if (ext.empty()) continue;
        if (!exts.count(lowercase(ext.substr(1)))) continue;
        auto a = storefs::attributes(candidate);
        if (!a || !a->inode || *a->inode != id) continue;
        // The number alone may belong to a newer file that reused it.
        if (a->size == size) return candidate;
    }
    return std::nullopt;
}

}  // namespace derodedo::SessionStore
