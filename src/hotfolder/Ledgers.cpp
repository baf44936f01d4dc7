// What survives relaunches and kills: the processed ledger, the owners of
// the outputs, and the quality log beside the scans; and `record`, the one
// place where a finished file becomes ledger entries, counters, list
// entries and a recent frame.
//
// Ledger files are written whole and atomically, in order, on a serial
// queue off the main thread, and never before this engine has read them: an
// engine that never started holds an empty ledger, and writing that would
// wipe the one on disk.

#include "hotfolder/HotFolderEngine.h"

#include "imaging/ScanImage.h"
#include "platform/AtomicFile.h"
#include "platform/Dispatch.h"
#include "platform/GuardedDelete.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/graphics/ImageFile.h"
#include "storage/SessionStore.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

namespace derodedo {

namespace fs = std::filesystem;

std::optional<HotFolderEngine::Path> HotFolderEngine::storeFolderOverride;

namespace {

std::mutex& qcLogLock() {
    static std::mutex lock;
    return lock;
}

dispatch::SerialQueue& ledgerQueue() {
    static dispatch::SerialQueue queue("derodedo.hotfolder.ledgers");
    return queue;
}

void writeJSONBehind(const fs::path& file, const nlohmann::json& value) { HotFolderEngine::writeBehind(file, value.dump()); }

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

HotFolderEngine::Path HotFolderEngine::storeFolder() {
    if (storeFolderOverride) return *storeFolderOverride;
    return SessionStore::directory();
}

void HotFolderEngine::waitForLedgerWrites() { ledgerQueue().drain(); }

void HotFolderEngine::writeBehind(const Path& file, std::string text) {
    ledgerQueue().async([file, text = std::move(text)] { atomicfile::write(file, text); });
}

void HotFolderEngine::saveProcessedState() {
    if (!ledgersRead_) return;
    writeJSONBehind(storeFolder() / "hotfolder-state.json", nlohmann::json(processed));
}

void HotFolderEngine::saveOutputOwners() {
    if (!ledgersRead_) return;
    writeJSONBehind(storeFolder() / "hotfolder-outputs.json", nlohmann::json(outputOwners));
}

std::map<std::string, std::string> HotFolderEngine::freshOwners(const std::map<std::string, std::string>& all,
                                                                std::int64_t now) {
    const std::int64_t cutoff = now - 3'888'000;
    std::map<std::string, std::string> kept;
    for (const auto& [path, line] : all) {
        std::string last;
        std::size_t i = 0;
        while (i <= line.size()) {
            const std::size_t j = std::min(line.find('\t', i), line.size());
            if (j > i) last = line.substr(i, j - i);
            i = j + 1;
        }
        if (last.empty()) continue;
        std::int64_t t = 0;
        try {
            std::size_t used = 0;
            t = std::stoll(last, &used, 10);
            if (used != last.size()) t = 0;
        } catch (...) {
            t = 0;
        }
        if (t >= cutoff) kept[path] = line;
    }
    return kept;
}

std::string HotFolderEngine::qcLine(const std::string& stamp, const std::string& name, double coverage,
                                    const std::string& action) {
    // A name or an action (a failure's reason, a turn note) is quoted only
    // where a comma, quote or line break would break the columns.
    auto field = [](const std::string& text) {
        if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
        std::string quoted = "\"";
        for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    char pct[64];
    std::snprintf(pct, sizeof pct, "%.4f%%", coverage * 100);
    return stamp + "," + field(name) + "," + pct + "," + field(action) + "\n";
}

void HotFolderEngine::appendQCLog(const Path& input, const std::string& name, double coverage,
                                  const std::string& action) {
    std::lock_guard guard(qcLogLock());
    const fs::path file = qcDir(input) / "log.csv";
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // Appends are whole lines in one write, so a kill never leaves half a
    // line, and the header is written exactly when the file is empty.
    // Never through a link planted under the log's name: In is the user's
    // folder, and the link could lead anywhere.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) text = "timestamp,file,masked%,action\n";
    text += qcLine(stamp, name, coverage, action);
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void HotFolderEngine::claimOutput(const Path& output, const Path& source) {
    outputOwners[output.string()] = source.string() + "\t" + fileStamp(source).value_or("") + "\t" +
                                    std::to_string(static_cast<std::int64_t>(std::time(nullptr)));
    saveOutputOwners();
}

void HotFolderEngine::withdrawClaim(const Path& output, const Path& source) {
    auto it = outputOwners.find(output.string());
    if (it == outputOwners.end() || it->second.rfind(source.string() + "\t", 0) != 0) return;
    outputOwners.erase(it);
    saveOutputOwners();
}

void HotFolderEngine::noteOverwritten(const Path& source, const std::string& stamp) {
    processed[source.string()] = stamp + "|ow";
    saveProcessedState();
}

void HotFolderEngine::record(const Path& url, const ProcessResult& result) {
    const std::string path = url.string();
    // 1. Processed ledger.
    if (result.movedTo || result.removed) {
        processed.erase(path);
    } else {
        struct stat st;
        if (::stat(url.c_str(), &st) == 0) {
            const double mtime =
                static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
            std::string stamp = ledgerStamp(static_cast<std::int64_t>(st.st_size), mtime);
            if (overwriteOriginals.get() && result.outcome == Outcome::repaired) stamp += "|ow";
            processed[path] = stamp;
            if (result.outcome == Outcome::failed) {
                // The stale-ledger rule would take a failed file again every
                // pass; its give-up key keeps it out until it changes, watching
                // starts afresh or the failure is dismissed.
                const std::string key =
                    path + "|" + std::to_string(static_cast<std::int64_t>(st.st_size)) + "|" + shortestDecimal(mtime);
                gaveUp.insert(key);
                failedKeys[path] = key;
            }
        }
    }
    // 2.
    loggedSkips.erase(path);
    if (result.outcome == Outcome::repaired && !result.movedTo && !result.removed)
        meantMove[path] = removeOriginals.get() ? "the Trash" : completedDir;
    else
        meantMove.erase(path);
    // 3. Output owner.
    if (result.writtenTo) {
        auto it = outputOwners.find(result.writtenTo->string());
        if (it == outputOwners.end() || it->second.rfind(path + "\t", 0) != 0) {
            outputOwners[result.writtenTo->string()] =
                path + "\t\t" + std::to_string(static_cast<std::int64_t>(std::time(nullptr)));
            saveOutputOwners();
        }
    }
    // 4.
    if (result.removed) emptiedByUs.insert(url.parent_path().string());
    // 5–7. The latest frame.
    // A frame without a picture (a failure) clears the last one: the latest
    // name never stands over another frame's picture.
    if (result.previewRGBA)
        lastPreview = Preview{*result.previewRGBA, result.previewW, result.previewH};
    else
        lastPreview = std::nullopt;
    lastName = url.filename().string();
    lastOutcome = result.outcome;
    recentActivity.modify([&](auto& list) {
        list.insert(list.begin(), {url.filename().string(), result.outcome});
        if (list.size() > 30) list.resize(30);
    });
    // 8. The recent frame.
    const int id = ++nextFrameID;
    FrameRecord frame;
    frame.id = id;
    frame.name = url.filename().string();
    frame.outcome = result.outcome;
    frame.at = wallNow();
    if (!result.removed) frame.original = result.movedTo ? *result.movedTo : url;
    frame.output = result.writtenTo;
    frame.opensWithMarks = result.movedTo.has_value();
    frame.skipped = result.leftAlone;
    frame.losslessDNG = result.jxlLarger;
    if (result.outcome != Outcome::failed && result.reason) frame.note = *result.reason;
    recentFrames.modify([&](auto& list) {
        list.insert(list.begin(), frame);
        if (list.size() > 300) list.resize(300);
    });
    // 9. Its marks picture, made off the main thread.
    if (result.previewRGBA && result.previewW > 0 && result.previewH > 0) {
        std::weak_ptr<HotFolderEngine> weak = weak_from_this();
        auto rgba = *result.previewRGBA;
        const int w = result.previewW, h = result.previewH;
        dispatch::async(dispatch::Priority::utility, [weak, rgba, w, h, id] {
            auto jpeg = marksJPEG(rgba, w, h);
            if (!jpeg) return;
            mainloop::post([weak, jpeg, id] {
                auto s = weak.lock();
                if (!s) return;
                s->recentFrames.modify([&](auto& list) {
                    for (auto& f : list)
                        if (f.id == id) {
                            f.marksJPEG = *jpeg;
                            break;
                        }
                });
            });
        });
    }
    // 10. By outcome.
    const double now = wallNow();
    switch (result.outcome) {
        case Outcome::repaired:
            processedCount = processedCount.get() + 1;
            if (result.writtenTo) {
                const Path out = *result.writtenTo;
                if (result.leftAlone < 1) {
                    lookFiles.modify([&](auto& l) { std::erase(l, out); });
                    skippedPerFile.modify([&](auto& m) { m.erase(out); });
                    skippedBoxes.modify([&](auto& m) { m.erase(out); });
                } else {
                    lookFiles.modify([&](auto& l) { putFirst(out, l); });
                    listedAt.modify([&](auto& m) { m[out] = now; });
                    skippedPerFile.modify([&](auto& m) { m[out] = result.leftAlone; });
                    skippedBoxes.modify([&](auto& m) { m[out] = result.leftBoxes; });
                }
            }
            break;
        case Outcome::flagged: {
            const Path listed = result.movedTo ? *result.movedTo : url;
            flaggedFiles.modify([&](auto& l) { putFirst(listed, l); });
            listedAt.modify([&](auto& m) { m[listed] = now; });
            break;
        }
        case Outcome::failed:
            failedFiles.modify([&](auto& l) { putFirst(url, l); });
            listedAt.modify([&](auto& m) { m[url] = now; });
            failReason.modify([&](auto& m) {
                if (result.reason)
                    m[url] = *result.reason;
                else
                    m.erase(url);
            });
            saveProcessedState();
            saveLists();
            return;
        case Outcome::canceled:
        case Outcome::deferred:
            break;
    }
    // 11.
    failedFiles.modify([&](auto& l) { std::erase(l, url); });
    failReason.modify([&](auto& m) { m.erase(url); });
    forgetFailure(url);
    saveProcessedState();
    saveLists();
}

std::optional<std::vector<std::uint8_t>> HotFolderEngine::marksJPEG(const std::vector<std::uint8_t>& rgba, int w,
                                                                    int h) {
    auto image = ScanImage::makeCGImage(rgba, static_cast<std::size_t>(w), static_cast<std::size_t>(h));
    if (!image) return std::nullopt;
    // The encoder writes files; the picture goes through a private
    // temporary one, in the temporary folder the session names.
    std::string tmpl = (paths::temporary() / "derodedo-marks-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    gfx::EncodeSettings settings;
    settings.type = gfx::FileType::jpeg;
    settings.jpegQuality = 0.8;
    std::optional<std::vector<std::uint8_t>> out;
    if (gfx::encodeImageFile(*image, tmpl, settings)) {
        std::ifstream in(tmpl, std::ios::binary);
        out = std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    guarded::removeFileByName(tmpl);
    return out;
}

}  // namespace derodedo
