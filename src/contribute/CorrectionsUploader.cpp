/*
 * Gathers finished samples from the corrections folder, sends them in sealed zip bundles and
 * deletes what was delivered. run() lists and groups the files under the folder lock, sets aside
 * groups with another writer, then releases the lock and fills bundles group by group.
 * uploadBundle() hashes, packs, seals and PUTs one bundle, and notes in each Held which file it
 * actually read. run() then takes the lock again and deletes a file only if it still matches that
 * note, which protects a sample saved again during the upload.
 */
#include "contribute/CorrectionsUploader.h"

#include "contribute/BundleCrypto.h"
#include "contribute/CorrectionStore.h"
#include "contribute/SystemFacts.h"
#include "imaging/ModelResolution.h"
#include "models/FileShare.h"
#include "platform/AtomicFile.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "platform/Paths.h"
#include "platform/crypto/Crypto.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace derodedo {
namespace {

struct Listed {
    fs::path path;
    std::uint64_t size = 0;
    std::optional<fs::file_time_type> modified;
};

// Who a file is on disk: a file replaced or rewritten since differs.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    // Device and inode catch a file swapped by rename, while size and the nanosecond mtime catch
    // one rewritten in place, even at the same length.
    bool same(const struct stat& st) const {
        return st.st_dev == dev && st.st_ino == ino && st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec &&
               st.st_mtim.tv_nsec == mtime.tv_nsec;
    }
};

class ScratchFolder {
public:
    ScratchFolder() {
        std::string tmpl = (paths::temporary() / "derodedo-upload-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("The upload's work folder could not be created.");
        path_ = tmpl;
    }
    ~ScratchFolder() { guarded::removeTree(path_.parent_path(), path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Being noreturn lets uploadBundle() use *url right after its null check. Status 0 stands for a
// URL that could not be built, so no request was made.
[[noreturn]] void rejected(long status) { throw std::runtime_error("upload rejected (HTTP " + std::to_string(status) + ")"); }

}  // namespace

// One file on its way out. size comes from the listing and only steers how bundles are filled;
// identity is set in uploadBundle() and means nothing until that call has opened the file.
struct CorrectionsUploader::Held {
    fs::path path;
    std::uint64_t size = 0;
    Identity identity;
    bool hashed = false;
};

CorrectionsUploader::CorrectionsUploader(std::string host_, std::string token_, std::string machineID_,
                                         std::string contact_)
    : host(std::move(host_)), token(std::move(token_)), machineID(std::move(machineID_)),
      contact(std::move(contact_)) {}

// Example: "scan_mask.png", "scan_seen.png", "scan.tif" and "scan.json" all give "scan", but
// "scan_mask.tif" keeps "scan_mask". The length test keeps substr() from being handed a
// wrapped-around start.
std::string CorrectionsUploader::groupKey(const fs::path& file) {
    std::string stem = file.stem().string();
    if (file.extension() == ".png" && stem.size() >= 5) {
        const std::string tail = stem.substr(stem.size() - 5);
        if (tail == "_mask" || tail == "_seen") stem.resize(stem.size() - 5);
    }
    return stem;
}

std::optional<std::string> CorrectionsUploader::parseTrace(const std::string& body) {
    std::optional<std::string> ip, loc;
    std::size_t from = 0;
    // A last line without a newline counts too: nl becomes body.size(), and from then passes it
    // and ends the loop. Lines "ip=A" and "loc=B" give "A (B)" in either order; if a key repeats,
    // the last one wins.
    while (from <= body.size()) {
        std::size_t nl = body.find('\n', from);
        if (nl == std::string::npos) nl = body.size();
        const std::string line = body.substr(from, nl - from);
        if (line.rfind("ip=", 0) == 0) ip = line.substr(3);
        else if (line.rfind("loc=", 0) == 0) loc = line.substr(4);
        from = nl + 1;
    }
    if (!ip) return std::nullopt;
    return loc ? *ip + " (" + *loc + ")" : *ip;
}

std::optional<std::string> CorrectionsUploader::edgeSeenAddress(const std::string& host, const net::Http& http) {
    auto url = FileShare::fileURL("https://" + host, "cdn-cgi/trace");
    if (host.empty() || !url) return std::nullopt;
    net::Request request;
    request.url = *url;
    request.totalTimeoutSeconds = 8;
    request.idleTimeoutSeconds = 8;
    try {
        const auto answer = http.fetch(request, 64 * 1024);
        if (answer.status < 200 || answer.status > 299) return std::nullopt;
        const std::string body(answer.body.begin(), answer.body.end());
        // Not UTF-8: nothing.
        for (std::size_t i = 0; i < body.size();) {
            // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes,
            // while a stray 0x80 matches no case and gives 0. The text ends up in the manifest,
            // where nlohmann's dump() would throw on invalid UTF-8 and stop the bundle.
            const auto c = static_cast<unsigned char>(body[i]);
            const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            if (len == 0 || i + len > body.size()) return std::nullopt;
            for (int k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(body[i + k]) >> 6) != 2) return std::nullopt;
            i += static_cast<std::size_t>(len);
        }
        return parseTrace(body);
    } catch (...) {
        return std::nullopt;
    }
}

// force skips only the wait for recent files, not the writer check. Files that could not be sent
// stay where they are, so a later run can find them again.
CorrectionsUploader::Outcome CorrectionsUploader::run(bool force) const {
    if (token.empty()) return {Result::dormant};
    const ShareConfig config = ShareConfig::current();
    const std::string base = FileShare::dropBase(config, host, token);
    if (!FileShare::fileURL(base, "x")) return {Result::dormant};

    const fs::path dir = CorrectionStore::directory();
    std::vector<std::vector<Held>> groups;
    {
        // Listing, writer check and moves hold the folder: a save never
        // lands half-way through them.
        std::lock_guard lock(CorrectionStore::folderLock());
        std::vector<Listed> listed;
        std::error_code ec;
        // Not recursive, so samples in "foreign" are not picked up again and sweeps have to be
        // added by name further down.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto ext = it->path().extension();
            if (ext != ".tif" && ext != ".png" && ext != ".json") continue;
            Listed l{it->path()};
            std::error_code e2;
            const auto size = it->file_size(e2);
            l.size = e2 ? 0 : size;
            const auto t = it->last_write_time(e2);
            if (!e2) l.modified = t;
            listed.push_back(std::move(l));
        }
        std::map<std::string, std::vector<Listed>> byKey;
        for (auto& l : listed) byKey[groupKey(l.path)].push_back(std::move(l));
        if (!force) {
            // One recent file holds back its whole group, so a sample is not sent in parts. At
            // 12:00 a mask written at 11:52 keeps its group waiting, one from 11:49 does not.
            const auto cutoff = std::chrono::file_clock::from_sys(now() - settleInterval);
            std::erase_if(byKey, [&](const auto& kv) {
                return std::any_of(kv.second.begin(), kv.second.end(),
                                   [&](const Listed& l) { return l.modified && *l.modified > cutoff; });
            });
        }
        if (byKey.empty()) return {Result::nothingNew};
        for (auto& [key, files] : byKey) {
            std::optional<std::string> writer;
            const fs::path record = dir / (key + ".json");
            {
                std::ifstream in(record, std::ios::binary);
                if (in) {
                    std::string text((std::istreambuf_iterator<char>(in)), {});
                    auto j = nlohmann::json::parse(text, nullptr, false);
                    if (j.is_object())
                        if (auto w = j.find("writer"); w != j.end() && w->is_string()) writer = w->get<std::string>();
                }
            }
            // An empty optional differs from any string, so a group whose record is missing,
            // broken or names no writer is set aside as well.
            if (writer != machineID) {
                const fs::path foreign = dir / "foreign";
                fs::create_directories(foreign, ec);
                for (const auto& f : files) fs::rename(f.path, foreign / f.path.filename(), ec);
                dlog("upload: refused " + key + " (writer " + writer.value_or("none") + ", not " + machineID +
                     "); moved to foreign/");
                continue;
            }
            std::vector<Held> group;
            for (auto& f : files) group.push_back(Held{f.path, f.size});
            const fs::path sweeps = dir / "sweeps" / (key + "sweeps.json");
            // Sweeps join after the settling test, so their own age does not count; they travel in
            // the same bundle as their sample.
            if (fs::is_regular_file(sweeps, ec)) {
                const auto size = fs::file_size(sweeps, ec);
                group.push_back(Held{sweeps, ec ? 0 : size});
            }
            groups.push_back(std::move(group));
        }
    }
    if (groups.empty()) return {Result::nothingNew};

    std::int64_t files = 0, bundles = 0;
    std::vector<Held> bundle;
    std::uint64_t running = 0;
    // Sends the current bundle and empties it; a returned Outcome means run() must stop. A failure
    // on the first bundle is failed, on the third it is partial with the counts of the first two.
    auto send = [&]() -> std::optional<Outcome> {
        try {
            uploadBundle(bundle, base, bundles);
        } catch (const std::exception& e) {
            if (files == 0) return Outcome{Result::failed, 0, 0, e.what()};
            return Outcome{Result::partial, files, bundles, e.what()};
        }
        // Only what is still exactly what was sent goes; a sample saved
        // again meanwhile waits for the next run.
        std::lock_guard lock(CorrectionStore::folderLock());
        for (const auto& f : bundle) {
            // Opened per file because sweeps lie one level deeper than the rest. A file already
            // gone or changed is passed over, yet still counts in files, since it was delivered.
            const auto folder = guarded::Folder::open(paths::appSupport(), f.path.parent_path());
            const auto e = folder ? folder->entry(f.path.filename().string()) : std::nullopt;
            if (e && f.identity.same(e->status)) folder->removeFile(e->name);
        }
        files += static_cast<std::int64_t>(bundle.size());
        ++bundles;
        bundle.clear();
        running = 0;
        return std::nullopt;
    };
    for (auto& group : groups) {
        std::uint64_t size = 0;
        for (const auto& f : group) size += f.size;
        // Groups are never split. With a limit of 75,000,000 and groups of 40, 30 and 10 million,
        // the third would make 80 million, so the first two are sent before it joins. The empty
        // check lets an oversized group through without sending an empty bundle first.
        if (!bundle.empty() && running + size > limit)
            if (auto stop = send()) return *stop;
        for (auto& f : group) bundle.push_back(std::move(f));
        running += size;
    }
    if (!bundle.empty())
        if (auto stop = send()) return *stop;
    return {Result::uploaded, files, bundles};
}

void CorrectionsUploader::uploadBundle(std::vector<Held>& files, const std::string& base, std::int64_t index) const {
    struct FileClose {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    // Each file is opened once: what is hashed is what goes into the zip,
    // even if a save replaces it meanwhile.
    std::vector<std::unique_ptr<std::FILE, FileClose>> open;
    nlohmann::json hashes = nlohmann::json::object();
    std::vector<std::uint8_t> block(1 << 20);
    for (auto& f : files) {
        std::unique_ptr<std::FILE, FileClose> fp(std::fopen(f.path.c_str(), "rb"));
        struct stat st {};
        if (!fp || ::fstat(::fileno(fp.get()), &st) != 0)
            throw std::runtime_error("The file “" + f.path.filename().string() + "” couldn’t be opened.");
        // Taken from the open stream rather than the path, so it describes the very file being
        // hashed and packed even if the path now leads to another.
        f.identity = Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        crypto::Sha256 sha;
        std::size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), fp.get())) > 0) sha.update(std::span(block.data(), n));
        if (std::ferror(fp.get()))
            throw std::runtime_error("The file “" + f.path.filename().string() + "” couldn’t be read.");
        // Hashing leaves the stream at its end; the zip source reads the same stream again from
        // the start.
        std::rewind(fp.get());
        hashes[f.path.filename().string()] = sha.hexDigest();
        open.push_back(std::move(fp));
    }
    nlohmann::ordered_json manifest;
    manifest["kind"] = "derodedo-corrections";
    manifest["schema"] = 2;
    manifest["machine"] = machineID;
    manifest["created"] = SystemFacts::isoNow();
    manifest["files"] = hashes;
    const std::string app(buildinfo::projectVersion());
    manifest["app"] = app.empty() ? "?" : app;
    manifest["model"] = ModelResolution::resolvedModel();
    if (!contact.empty()) manifest["contact"] = contact;
    if (auto name = SystemFacts::hostName(); name && !name->empty()) manifest["host"] = *name;
    if (auto address = edgeSeenAddress(host, *http)) manifest["address"] = *address;

    ScratchFolder scratch;
    const fs::path manifestFile = scratch.path() / "manifest.json";
    const std::string manifestText = manifest.dump(2);
    if (!atomicfile::write(manifestFile, manifestText, 0600))
        throw std::runtime_error("The manifest could not be written.");

    const fs::path zipFile = scratch.path() / "bundle.zip";
    int err = 0;
    zip_t* zip = zip_open(zipFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) throw std::runtime_error("The bundle could not be packed.");
    auto add = [&](zip_source_t* src, const std::string& name) {
        if (!src) return false;
        const zip_int64_t at = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (at < 0) {
            zip_source_free(src);
            return false;
        }
        return true;
    };
    // libzip reads its sources only in zip_close(), so the manifest file and the streams must last
    // until then.
    bool ok = add(zip_source_file(zip, manifestFile.c_str(), 0, -1), "manifest.json");
    for (std::size_t i = 0; ok && i < files.size(); ++i) {
        // A source closes its stream when it is freed, with the archive or
        // on a failed add; a source that was never made leaves it ours.
        zip_source_t* source = zip_source_filep(zip, open[i].get(), 0, -1);
        // Must come before add(): a failed add frees the source and closes the stream, and open[i]
        // would then close it a second time.
        if (source) open[i].release();
        ok = add(source, files[i].path.filename().string());
    }
    // A failed zip_close() leaves the archive open, so both failures need zip_discard(), which
    // frees it and the sources it took over.
    if (!ok || zip_close(zip) != 0) {
        zip_discard(zip);
        throw std::runtime_error("The bundle could not be packed.");
    }

    const fs::path sealed = scratch.path() / "bundle.zip.enc";
    BundleCrypto::sealFile(zipFile, sealed, recipientKey.empty() ? BundleCrypto::publicKeyB64() : recipientKey);

    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    // index keeps the names apart when two bundles of one run fall in the same second.
    const std::string name = "derodedo-corrections-" + machineID + "-" + std::to_string(secs) + "-" +
                             std::to_string(index) + ".zip.enc";
    auto url = FileShare::fileURL(base, name);
    if (!url) rejected(0);
    net::Request request;
    request.method = "PUT";
    request.url = *url;
    request.headers = FileShare::headers(token, "");
    request.totalTimeoutSeconds = 600;
    request.idleTimeoutSeconds = 600;
    request.bodyFile = sealed;
    const auto answer = http->fetch(request, 1 << 20);
    // Any status outside 2xx throws, so send() does not get as far as deleting the files.
    if (answer.status < 200 || answer.status > 299) rejected(answer.status);
}

}  // namespace derodedo
