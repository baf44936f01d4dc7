// One pass of the watch loop: check the folders, tidy emptied ones, walk In,
// decide for every file whether it is new, changed, done or still arriving,
// wait until it holds still, is whole and no writer holds it, and hand the
// ready files to the lanes. Every file-system look runs on the worker pool;
// the decisions are made on the main thread.

#include "hotfolder/HotFolderEngine.h"

#include "hotfolder/FileCompleteness.h"
#include "hotfolder/FolderWatch.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Runs `work` on the pool and hands its value to `then` on the main thread,
// while the engine lives.
template <class T>
void offMain(std::weak_ptr<HotFolderEngine> weak, std::function<T()> work, std::function<void(HotFolderEngine&, T)> then) {
    // Only a weak pointer travels along, so queued work does not keep the engine alive. If the
    // engine is gone by the time the value arrives, then is dropped, and with it the rest of the
    // pass, including its done callback.
    dispatch::async(dispatch::Priority::utility, [weak, work = std::move(work), then = std::move(then)] {
        T value = work();
        mainloop::post([weak, value = std::move(value), then] {
            if (auto s = weak.lock()) then(*s, value);
        });
    });
}

// The error_code overload does not throw: a missing or unreadable path simply counts as no
// directory.
bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// What one pass carries from stage to stage. entries and local run in parallel: local[i] tells
// whether entries[i] lies on a local volume. The type is private to this anonymous namespace, so
// the stages take it as shared_ptr<void> and cast it back; passing another type there would be
// undefined behaviour.
struct PassState {
    fs::path input, output;
    std::shared_ptr<DetectionEngine> detection;
    std::shared_ptr<LamaEngine> lama;
    std::function<void()> done;
    std::vector<HotFolderEngine::ScanEntry> entries;
    std::vector<bool> local;
};

struct LedgerLook {
    bool outputExists = false, completedCopy = false, reviewCopy = false;
};

// A file that has kept its size and time long enough to be judged. held counts on the engine's
// clock; stamp is "size|mtime" and, put after the path, forms the give-up key.
struct Ready {
    fs::path url;
    double held = 0;
    std::string stamp;
    // How long the file has stood still by its own modification time: the
    // engine's own clock starts again with every Start and every launch,
    // the file's does not.
    double still = 0;
};

// The verdict stays unknown when a writer is found, because the structure is not checked then.
struct Judged {
    FileCompleteness::Verdict verdict = FileCompleteness::Verdict::unknown;
    bool writer = false;
};

}  // namespace

void HotFolderEngine::forgetEmptied(const std::vector<std::string>& paths) {
    if (emptiedByUs.empty()) return;
    for (const auto& p : paths) emptiedByUs.erase(p);
}

// failedKeys maps a path to the key it has in gaveUp. Both go together, so passJudge no longer
// passes over the file at that size and time.
void HotFolderEngine::forgetFailure(const Path& url) {
    auto it = failedKeys.find(url.string());
    if (it == failedKeys.end()) return;
    gaveUp.erase(it->second);
    failedKeys.erase(it);
}

// Starts a chain of callbacks and returns without waiting for it: pollOnce, passCheckedFolders,
// passScan, passDecide, passJudge, then the lanes. done is called either here, when a folder is
// missing, or after the lanes finish, so a stage that returns early must call it or hand on to the
// next one.
void HotFolderEngine::pollOnce(const Path& input, const Path& output, std::shared_ptr<DetectionEngine> detection,
                               std::shared_ptr<LamaEngine> lama, std::function<void()> done) {
    auto pass = std::make_shared<PassState>();
    pass->input = input;
    pass->output = output;
    pass->detection = std::move(detection);
    pass->lama = std::move(lama);
    pass->done = std::move(done);
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();

    // 1. Folder check.
    const bool checkOut = !overwriteOriginals.get();
    offMain<std::optional<std::string>>(
        weak,
        [input, output, checkOut]() -> std::optional<std::string> {
            if (!isDirectory(input))
                return "Can’t find the In folder “" + input.filename().string() + "”. Choose it again, or put it back.";
            // When originals are overwritten the Out folder is not required, so its absence does
            // not stop the pass.
            if (checkOut && !isDirectory(output))
                return "Can’t find the Out folder “" + output.filename().string() + "”. Choose it again, or put it back.";
            return std::nullopt;
        },
        [pass](HotFolderEngine& s, std::optional<std::string> line) {
            // Compared with the last line, so a folder that stays missing is logged once and its
            // return once, not on each pass.
            if (line != s.missingFolderLine.get()) {
                dlog("hotfolder: " + (line ? *line : std::string("watched folders are back")));
                s.missingFolderLine = line;
            }
            if (line) {
                if (!s.isPaused.get()) s.statusLine = *line;
                return pass->done();
            }
            s.passCheckedFolders(pass);
        });
}

void HotFolderEngine::passCheckedFolders(std::shared_ptr<void> opaque) {
    auto pass = std::static_pointer_cast<PassState>(opaque);
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    const auto watched = watchedFolders.get();
    auto afterChecked = [pass](HotFolderEngine& s) {
        // 4. Sweep of emptied folders, not awaited.
        const double now = mainloop::now();
        if (s.removeOriginals.get() && s.removeEmptiedFolders.get() && !s.emptiedByUs.empty() &&
            now - s.lastFolderSweep > 60) {
            // Set before the work is queued, so a pass that comes while the sweep still runs does
            // not start another within the minute.
            s.lastFolderSweep = now;
            std::vector<std::string> paths(s.emptiedByUs.begin(), s.emptiedByUs.end());
            std::vector<std::string> keep;
            for (auto e : s.watchedFolders.get().value_or(std::vector<std::string>{})) {
                // A checked entry may end in "/."; it is passed on as the bare folder, so "Roll
                // 1/." becomes "Roll 1".
                if (e.size() >= 2 && e.compare(e.size() - 2, 2, "/.") == 0) e.resize(e.size() - 2);
                keep.push_back(e);
            }
            std::weak_ptr<HotFolderEngine> w = s.weak_from_this();
            const fs::path in = pass->input;
            dispatch::async(dispatch::Priority::utility, [w, paths, in, keep] {
                auto removed = sweepEmptyFolders(paths, in, keep, 600);
                std::vector<std::string> gone;
                std::error_code ec;
                for (const auto& p : paths)
                    if (!fs::exists(p, ec)) gone.push_back(p);
                // Gone are the folders that had already vanished and those the sweep removed. A
                // path in both lists does no harm, as erasing it a second time does nothing.
                // Folders that remain stay in emptiedByUs for a later sweep.
                gone.insert(gone.end(), removed.begin(), removed.end());
                if (gone.empty()) return;
                mainloop::post([w, gone] {
                    if (auto st = w.lock()) st->forgetEmptied(gone);
                });
            });
        }
        s.passScan(pass);
    };
    if (!watched || watched->empty()) {
        // Without a checked list nothing can be missing; clearing this also takes the warning off
        // the status line.
        missingChecked.clear();
        return afterChecked(*this);
    }
    std::vector<std::string> names;
    for (auto e : *watched) {
        if (e.size() >= 2 && e.compare(e.size() - 2, 2, "/.") == 0) e.resize(e.size() - 2);
        names.push_back(e);
    }
    const fs::path in = pass->input;
    offMain<std::vector<std::string>>(
        weak,
        [names, in] {
            std::vector<std::string> missing;
            for (const auto& n : names)
                if (!n.empty() && !isDirectory(in / n)) missing.push_back(n);
            return missing;
        },
        [afterChecked](HotFolderEngine& s, std::vector<std::string> missing) {
            // setPassStatus reads missingChecked, so it is kept current here; the log speaks only
            // when the list changes.
            if (missing != s.missingChecked) {
                std::string joined;
                for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
                dlog("hotfolder: checked folder(s) not in In: " + (missing.empty() ? std::string("none now") : joined));
                s.missingChecked = missing;
            }
            afterChecked(s);
        });
}

void HotFolderEngine::passScan(std::shared_ptr<void> opaque) {
    auto pass = std::static_pointer_cast<PassState>(opaque);
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    struct Found {
        std::vector<Path> heldGone;
        std::vector<ScanEntry> entries;
        std::vector<bool> local;
    };
    // Settings and lists are copied on the main thread, as is the result of ownOutputPaths(),
    // which is evaluated when the lambda is made; the worker reads only these copies.
    const auto held = heldNow.get();
    const auto watched = watchedFolders.get();
    const fs::path in = pass->input, out = pass->output;
    offMain<Found>(
        weak,
        [held, watched, in, out, outputs = ownOutputPaths()] {
            Found f;
            std::error_code ec;
            for (const auto& h : held)
                if (!fs::exists(h, ec)) f.heldGone.push_back(h);
            f.entries = scan(in, out, watched, outputs);
            // The volume is asked once per parent folder, not once per file: a thousand frames in
            // one folder cost one question. One flag is pushed per entry, which keeps local in
            // step with entries.
            std::map<std::string, bool> byFolder;
            for (const auto& e : f.entries) {
                const std::string folder = e.url.parent_path().string();
                auto it = byFolder.find(folder);
                if (it == byFolder.end()) it = byFolder.emplace(folder, volumeIsLocal(e.url.parent_path())).first;
                f.local.push_back(it->second);
            }
            return f;
        },
        [pass](HotFolderEngine& s, Found f) {
            // 5. Held files that vanished or were opened leave the list.
            s.heldNow.modify([&](std::vector<Path>& list) {
                // Only paths the worker found gone are taken out for that reason, so a file added
                // to heldNow while it looked stays. The session test may be unset and is then left
                // out.
                std::erase_if(list, [&](const Path& p) {
                    return std::find(f.heldGone.begin(), f.heldGone.end(), p) != f.heldGone.end() ||
                           (s.isOpenInSession && s.isOpenInSession(p));
                });
            });
            pass->entries = std::move(f.entries);
            pass->local = std::move(f.local);
            // The memory of given-up, logged and open files is kept only for
            // files still in In, so it stays bounded however long the watch.
            std::set<std::string> listed;
            for (const auto& e : pass->entries) listed.insert(e.url.string());
            // Cuts off the last field. "/in/a.jpg|waiting" gives the path at the first cut;
            // "/in/a.jpg|500|12.5" gives "/in/a.jpg|500", which is not listed, and needs the
            // second cut.
            auto keyPath = [](const std::string& key) { return key.substr(0, key.rfind('|')); };
            std::erase_if(s.gaveUp, [&](const std::string& k) {
                std::string p = keyPath(k);
                if (!listed.count(p)) p = keyPath(p);  // "path|size|mtime"
                return !listed.count(p);
            });
            std::erase_if(s.loggedSkips, [&](const std::string& p) { return !listed.count(p); });
            std::erase_if(s.loggedOpen, [&](const std::string& p) { return !listed.count(p); });
            s.passDecide(pass);
        });
}

void HotFolderEngine::passDecide(std::shared_ptr<void> opaque) {
    auto pass = std::static_pointer_cast<PassState>(opaque);
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    // Files already processed in this very state need a look at their
    // output and moved-aside copies, off the main thread.
    struct Ask {
        std::size_t index;
        Path source, expected;
    };
    // Only entries whose ledger stamp fits the file's present size and time are asked about; a
    // changed file gets no look and is treated as new.
    std::vector<Ask> asks;
    for (std::size_t i = 0; i < pass->entries.size(); ++i) {
        const auto& e = pass->entries[i];
        if (inFlightIn.count(e.url.string())) continue;
        auto it = processed.find(e.url.string());
        const std::string stamp = ledgerStamp(e.size, e.mtime);
        if (it != processed.end() && (it->second == stamp || it->second == stamp + "|ow"))
            asks.push_back({i, e.url,
                            expectedOutput(e.url, pass->input, pass->output, outputExtension(e.url, exportFormat.get()),
                                           nameSuffix.get())});
    }
    const fs::path in = pass->input;
    offMain<std::map<std::size_t, LedgerLook>>(
        weak,
        [asks, in] {
            std::map<std::size_t, LedgerLook> looks;
            std::error_code ec;
            for (const auto& a : asks)
                looks[a.index] = {fs::exists(a.expected, ec), copyExists(a.source, in, completedDir),
                                  copyExists(a.source, in, reviewDir)};
            return looks;
        },
        [pass](HotFolderEngine& s, std::map<std::size_t, LedgerLook> looks) {
            const double now = mainloop::now();
            std::map<std::string, Pending> fresh;
            auto ready = std::make_shared<std::vector<Ready>>();
            for (std::size_t i = 0; i < pass->entries.size(); ++i) {
                const auto& e = pass->entries[i];
                const std::string path = e.url.string(), name = e.url.filename().string();
                // Asked again, since the main thread ran on while the worker looked and the set
                // may have changed.
                if (s.inFlightIn.count(path)) continue;
                if (auto look = looks.find(i); look != looks.end()) {
                    const bool ow = s.processed[path].size() >= 3 &&
                                    s.processed[path].compare(s.processed[path].size() - 3, 3, "|ow") == 0;
                    // An entry ending in "|ow" is passed over whatever the look found.
                    if (ow) continue;
                    const LedgerLook& l = look->second;
                    // A copy in completedDir beside a file in In means it was dropped again,
                    // whether or not the output exists. Without that copy, an output or a review
                    // copy shows that an earlier run got somewhere, so the file is skipped. With
                    // none of the three, the ledger entry has nothing behind it and is stale.
                    enum { redropped, stale, skipped } way;
                    if (l.outputExists)
                        way = l.completedCopy ? redropped : skipped;
                    else
                        way = l.completedCopy ? redropped : !l.reviewCopy ? stale : skipped;
                    // A failure stays given up until the file changes or the
                    // failure is dismissed, also across a Stop and Start or a
                    // relaunch (the failed list is kept): taking it again
                    // would only fail it again and log it once more. Nothing
                    // is processed, so nothing is said.
                    const bool listedFailure =
                        std::find(s.failedFiles->begin(), s.failedFiles->end(), e.url) != s.failedFiles->end();
                    if (way == stale && (listedFailure || s.gaveUp.count(path + "|" + std::to_string(e.size) +
                                                                         "|" + shortestDecimal(e.mtime))))
                        continue;
                    if (way == skipped) {
                        // With Remove originals on, a delivered original goes
                        // to the Trash, not to _completed: the move its run
                        // meant, else the one the setting means now.
                        const auto recorded = s.meantMove.find(path);
                        const std::string meant = recorded != s.meantMove.end() ? recorded->second
                                                  : s.removeOriginals.get()     ? "the Trash"
                                                                                : completedDir;
                        // insert().second is true only the first time, which makes this one log
                        // line per file while it stays in In.
                        if (s.loggedSkips.insert(path).second)
                            dlog("hotfolder: skipping " + name + "—already processed and its move to " + meant +
                                 " failed; still in IN");
                        continue;
                    }
                    // The entry must go now: the file still has to hold still over later passes,
                    // and each of them would otherwise find the same match and log it again.
                    s.processed.erase(path);
                    dlog(way == redropped ? "hotfolder: " + name + " re-dropped (copy in _completed)—processing again"
                                          : "hotfolder: " + name +
                                                " matched a stale ledger entry but has no output or moved-aside copy—processing");
                }
                auto p = s.pending.find(path);
                // Same size and time keep the old start; any change starts the clock anew. A file
                // seen for the first time is thus never ready in that pass. On a local volume, a
                // file first seen at 100 s waits at 103 and is ready at 104; elsewhere it is ready
                // at 115.
                if (p != s.pending.end() && p->second.size == e.size && p->second.mtime == e.mtime) {
                    fresh[path] = p->second;
                    const double held = now - p->second.since;
                    const double threshold = pass->local[i] ? 4 : 15;
                    // still takes the longer of both clocks: 5 s held with a file time an hour
                    // back gives 3600 s. A file time in the future gives a negative age, and held
                    // wins.
                    if (held >= threshold)
                        ready->push_back({e.url, held, std::to_string(e.size) + "|" + shortestDecimal(e.mtime),
                                          std::max(held, static_cast<double>(std::time(nullptr)) - e.mtime)});
                } else {
                    fresh[path] = {e.size, e.mtime, now};
                }
            }
            // Replacing the whole map drops the clocks of files that vanished or were skipped in
            // this pass.
            s.pending = std::move(fresh);
            s.passJudge(pass, ready);
        });
}

void HotFolderEngine::passJudge(std::shared_ptr<void> opaque, std::shared_ptr<void> readyOpaque) {
    auto pass = std::static_pointer_cast<PassState>(opaque);
    auto ready = std::static_pointer_cast<std::vector<Ready>>(readyOpaque);
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    std::vector<std::pair<Path, bool>> files;  // url, on a local volume
    for (const auto& r : *ready) {
        bool local = true;
        for (std::size_t i = 0; i < pass->entries.size(); ++i)
            if (pass->entries[i].url == r.url) local = pass->local[i];
        files.push_back({r.url, local});
    }
    auto watch = folderWatch_;
    offMain<std::vector<Judged>>(
        weak,
        [files, watch] {
            std::vector<Judged> out;
            for (const auto& [url, local] : files) {
                Judged j;
                // A writer that still holds the file open is waited for,
                // whatever the structure says: a JPEG may look whole while
                // its writer appends.
                if (local) {
                    // An unknown answer falls back on the folder watch, and no answer there counts
                    // as no writer. Files on other volumes are not asked about, so for them only
                    // the longer wait and the structure check speak.
                    auto w = FileCompleteness::openForWriting(url);
                    if (w == FileCompleteness::Writers::open)
                        j.writer = true;
                    else if (w == FileCompleteness::Writers::unknown && watch)
                        j.writer = watch->writtenSinceClose(url).value_or(false);
                }
                if (!j.writer) j.verdict = FileCompleteness::check(url);
                out.push_back(j);
            }
            return out;
        },
        [pass, ready](HotFolderEngine& s, std::vector<Judged> judged) {
            std::vector<Path> waiting;
            for (std::size_t i = 0; i < ready->size() && i < judged.size(); ++i) {
                const Ready& r = (*ready)[i];
                const std::string path = r.url.string(), name = r.url.filename().string();
                const std::string key = path + "|" + r.stamp;
                // The key holds size and time, so a given-up file that grows or is written again
                // gets a new key and a new chance.
                if (s.gaveUp.count(key)) continue;
                if (judged[i].writer) {
                    // Held open by a writer: pending, outside the give-up,
                    // whose clock starts when the writer lets go.
                    if (auto p = s.pending.find(path); p != s.pending.end()) p->second.since = mainloop::now();
                    // "path|open" shares the set only to log once; it never equals a key made with
                    // a stamp.
                    if (s.gaveUp.insert(path + "|open").second)
                        dlog("hotfolder: " + name + " is still open for writing; waiting");
                    continue;
                }
                using V = FileCompleteness::Verdict;
                // Only a clear incomplete stops a file; an unknown verdict goes on to the lanes
                // like a whole one.
                if (judged[i].verdict == V::incomplete) {
                    if (r.still >= giveUpSeconds) {
                        // Noted before it is recorded, so the next pass skips the file and the
                        // failure is reported once.
                        s.gaveUp.insert(key);
                        dlog("hotfolder: " + name + " still incomplete after " +
                             std::to_string(static_cast<long long>(r.still / 60)) + " min; reported as failed");
                        appendQCLog(pass->input, name, 0, "FAILED incomplete file: it stopped arriving before it was whole");
                        s.record(r.url, ProcessResult::only(Outcome::failed, "The file stopped arriving before it was whole."));
                    } else if (s.gaveUp.insert(path + "|waiting").second) {
                        dlog("hotfolder: " + name + " holds still but is not whole yet; waiting");
                    }
                    continue;
                }
                waiting.push_back(r.url);
            }
            std::weak_ptr<HotFolderEngine> w = s.weak_from_this();
            // Called even when waiting is empty, since the closing callback is what ends the pass.
            // Results reach record() through a weak pointer, so late ones fall away if the engine
            // is gone.
            s.runLanes(
                waiting, pass->input, pass->output, pass->detection, pass->lama,
                [w](const Path& url, const ProcessResult& result) {
                    if (auto st = w.lock()) st->record(url, result);
                },
                [w, pass] {
                    auto st = w.lock();
                    if (!st) return;
                    st->setPassStatus();
                    pass->done();
                });
        });
}

// Builds the line from counts, with most parts added only when they apply, such as "Watching—3
// repaired, 1 need review, 3 FAILED: a.jpg, b.jpg…". Paused comes first and replaces it all; a
// stopped engine keeps the line it has.
void HotFolderEngine::setPassStatus() {
    if (isPaused.get()) {
        statusLine = "Paused";
        return;
    }
    if (!isRunning.get()) return;
    std::string line = overwriteOriginals.get() ? "OVERWRITING ORIGINALS—" : "Watching—";
    line += std::to_string(processedCount.get()) + " repaired";
    if (openInApp.get() != 0) line += ", " + std::to_string(openInApp.get()) + " open in Derodedo—left for you";
    if (!lookFiles->empty()) {
        const int t = skippedTotal();
        line += ", " + std::to_string(t) + " repair" + (t == 1 ? "" : "s") + " skipped";
    }
    if (!flaggedFiles->empty()) line += ", " + std::to_string(flaggedFiles->size()) + " need review";
    if (missingChecked.size() == 1)
        line += "; the checked folder “" + missingChecked[0] + "” is not in In (renamed or moved?), so it is not watched";
    else if (missingChecked.size() > 1)
        line += "; " + std::to_string(missingChecked.size()) +
                " checked folders are not in In (renamed or moved?), so they are not watched";
    if (!failedFiles->empty()) {
        const auto& f = failedFiles.get();
        line += ", " + std::to_string(f.size()) + " FAILED: " + f[0].filename().string();
        if (f.size() >= 2) line += ", " + f[1].filename().string();
        if (f.size() >= 3) line += "…";
    }
    statusLine = line;
}

}  // namespace derodedo
