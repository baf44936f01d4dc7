// Files and folders into the session, and the round trip a host's hand-off
// begins.

#include "app/state/AppState.h"

#include "app/workflows/view/FinderOrder.h"
#include "app/workflows/opening/Handoff.h"
#include "hotfolder/HotFolderEngine.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainPhase.h"
#include "platform/Paths.h"
#include "storage/EditsIndex.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Gives the extension without its dot and in lower case, so "Scan.TIF" yields "tif"; a name
// without an extension, or a dot file such as ".tif", yields an empty string. The lambda takes
// unsigned char because std::tolower is undefined for the negative values a UTF-8 byte can have as
// plain char.
std::string lowerExt(const fs::path& p) {
    std::string e = p.extension().string();
    if (!e.empty()) e.erase(0, 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// The file manager's order: case ignored, runs of digits by their value.
// One sort key per path, so the comparison of a large folder stays cheap.
std::unique_ptr<icu::Collator> finderCollator() {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale reads as ICU's POSIX variant, whose order is by code
    // point: take the root order there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string(locale.getVariant()) == "POSIX" || std::string(locale.getLanguage()).empty())
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !c) {
        // ICU calls return at once when the status they are handed already holds a failure, so it
        // has to be cleared before the second attempt. If the root collator fails as well, the
        // null result makes sortFinderLike order by plain bytes.
        status = U_ZERO_ERROR;
        c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return nullptr;
    }
    // Secondary strength tells accents apart but not case, and numeric collation places "frame2"
    // before "frame10".
    c->setStrength(icu::Collator::SECONDARY);
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return c;
}

}  // namespace

// Sorts in place by way of (key, index) pairs: each path is turned into a collation key once, the
// pairs are sorted, and the paths are then moved out in the order of the indices.
void sortFinderLike(std::vector<fs::path>& files) {
    auto collator = finderCollator();
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(files.size());
    std::vector<std::uint8_t> buf(256);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(files[i].native());
        std::string key;
        if (collator) {
            // getSortKey returns the length the key needs even when the buffer is too small. A key
            // of 300 bytes against the initial 256 therefore grows the buffer and is asked for
            // again; the larger buffer then serves the remaining paths.
            int32_t n = collator->getSortKey(u, buf.data(), static_cast<int32_t>(buf.size()));
            if (n > static_cast<int32_t>(buf.size())) {
                buf.resize(static_cast<std::size_t>(n));
                n = collator->getSortKey(u, buf.data(), n);
            }
            key.assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(std::max(n, 0)));
        } else {
            key = files[i].native();
        }
        keys.emplace_back(std::move(key), i);
    }
    // Stable, so paths whose keys are equal, such as two that differ only in case, keep the order
    // they came in.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> sorted;
    sorted.reserve(files.size());
    // Each index occurs exactly once among the keys, so no path is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(files[k.second]));
    files = std::move(sorted);
}

// The union of the ordinary and the raw image extensions, built on the first call. Lookups must go
// through lowerExt, which supplies the bare lower-case form.
const std::set<std::string>& OpeningFacet::supportedExts() {
    static const std::set<std::string> exts = [] {
        std::set<std::string> e = ScanImage::supportedExtensions();
        e.insert(ScanImage::rawExtensions().begin(), ScanImage::rawExtensions().end());
        return e;
    }();
    return exts;
}

const std::set<std::string>& OpeningFacet::skipDirNames() {
    // The hot folder's archive, its review folder and its quality log.
    static const std::set<std::string> names{HotFolderEngine::completedDir, HotFolderEngine::reviewDir,
                                            HotFolderEngine::qcDirName};
    return names;
}

// Walks the tree with an explicit stack instead of recursion. The order in which folders are
// visited does not matter, because the whole result is sorted at the end. The hidden-name and
// skip-name tests apply to what lies inside, not to the starting folder, so a folder chosen
// directly is read whatever its name.
std::vector<fs::path> OpeningFacet::imagesUnder(const fs::path& folder) {
    std::vector<fs::path> found;
    std::vector<fs::path> pending{folder};
    const auto& exts = supportedExts();
    const auto& skip = skipDirNames();
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        // An unreadable folder contributes nothing; the rest goes on.
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            const std::string name = p.filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code tec;
            // is_directory follows links, so a linked folder reports true for both tests and is
            // dropped below. A link to an image file is not a directory and is still judged by its
            // extension.
            const bool link = it->is_symlink(tec);
            const bool isDir = it->is_directory(tec);
            if (isDir) {
                // A link to a folder is never followed: a loop of links, or a
                // link to the whole disk, would run away.
                if (!link && !skip.contains(name)) pending.push_back(p);
                continue;
            }
            if (exts.contains(lowerExt(p))) found.push_back(p);
        }
    }
    sortFinderLike(found);
    return found;
}

// Compares standardized forms on both sides, so "/scans/x/../a.tif" finds the frame opened as
// "/scans/a.tif". Returns null when no open frame matches.
DocRef OpeningFacet::docFor(const fs::path& url) const {
    const std::string want = Handoff::standardized(url);
    for (const auto& d : self().docs.get())
        if (Handoff::standardized(d->url) == want) return d;
    return nullptr;
}

// Selects the first path even if it was open before. Nothing is selected when that path is a
// folder, or when the frames are not in the session yet because add is still waiting for an answer
// to its question.
void OpeningFacet::openAndShow(const std::vector<fs::path>& urls) {
    add(urls);
    if (urls.empty()) return;
    if (auto d = docFor(urls.front())) self().select(d->id);
}

fs::path OpeningFacet::openPanelFolder() const {
    const auto& s = self();
    // The roll on screen is where the next frames most likely are.
    auto doc = s.current();
    if (!doc && !s.docs->empty()) doc = s.docs->front();
    std::error_code ec;
    // The sample, or a frame whose folder is no longer there, falls through to the home folder.
    if (doc && !doc->isSample && fs::is_directory(doc->url.parent_path(), ec)) return doc->url.parent_path();
    return paths::home();
}

void OpeningFacet::openPanel() {
    auto& s = self();
    if (!s.ui().openPanel) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    UIHooks::OpenRequest request{
        "Choose images, or select a folder to open every image inside it, subfolders included. Double-click a "
        "folder to look inside instead.",
        openPanelFolder()};
    // The panel may answer after the state is gone, hence the weak pointer. An empty choice
    // changes nothing.
    s.ui().openPanel(request, [weak](std::vector<std::string> chosen) {
        auto st = weak.lock();
        if (!st || chosen.empty()) return;
        st->add(std::vector<fs::path>(chosen.begin(), chosen.end()));
    });
}

// Builds one sentence for skipped files and one for empty folders, joined by a space. A single
// item is named and several are counted; with neither, the result is empty, which callers take as
// nothing to report.
std::string OpeningFacet::skippedNote(const std::vector<fs::path>& files, const std::vector<fs::path>& emptyFolders) {
    auto quoted = [](const fs::path& p) {
        std::string name = p.filename().string();
        // A path with a trailing slash has an empty filename: "/scans/roll/" takes "roll" from its
        // parent path. For "/" that is empty too, so the whole path is shown.
        if (name.empty()) name = p.parent_path().filename().string();
        if (name.empty()) name = p.string();
        return "\u201c" + name + "\u201d";
    };
    std::string note;
    if (files.size() == 1)
        note = quoted(files.front()) + " was skipped: Derodedo opens TIFF, JPEG, PNG and DNG images.";
    else if (files.size() > 1)
        note = std::to_string(files.size()) + " files were skipped: Derodedo opens TIFF, JPEG, PNG and DNG images.";
    if (!emptyFolders.empty()) {
        if (!note.empty()) note += " ";
        note += emptyFolders.size() == 1
                    ? quoted(emptyFolders.front()) + " has no TIFF, JPEG, PNG or DNG images inside it."
                    : std::to_string(emptyFolders.size()) +
                          " folders have no TIFF, JPEG, PNG or DNG images inside them.";
    }
    return note;
}

// Sorts a request into images, empty folders and other files, keeping the order of the request.
// For a.tif, a folder of three images and notes.txt, it gives four images, an inFolders count of
// three, one named path and one entry in notImages. Images found in folders stay out of `named`,
// which is what keeps a sidecar beside them from starting a round trip.
OpeningFacet::Sorted OpeningFacet::sortRequest(const std::vector<fs::path>& urls) {
    Sorted sorted;
    for (const auto& url : urls) {
        std::error_code ec;
        if (fs::is_directory(url, ec)) {
            auto inside = imagesUnder(url);
            if (inside.empty()) sorted.emptyFolders.push_back(url);
            sorted.inFolders += inside.size();
            sorted.images.insert(sorted.images.end(), inside.begin(), inside.end());
        } else if (supportedExts().contains(lowerExt(url))) {
            sorted.images.push_back(url);
            sorted.named.insert(Handoff::standardized(url));
        } else {
            sorted.notImages.push_back(url);
        }
    }
    return sorted;
}

// Opens at once or asks first, depending only on how many images came out of folders; files picked
// one by one never raise the question, however many they are. A count equal to largeOpenWarnAt
// already asks.
void OpeningFacet::add(const std::vector<fs::path>& urls, bool viaOpenEvent, const std::set<std::string>& trustedPaths) {
    auto& s = self();
    MainPhase::enter("open files");
    Sorted sorted = sortRequest(urls);
    std::vector<fs::path> candidates = std::move(sorted.images);
    const std::set<std::string> named = std::move(sorted.named);
    const std::size_t folderCount = sorted.inFolders;
    const std::string skipped = sorted.skipped();
    if (!skipped.empty()) dlog("open: " + skipped);
    if (folderCount < largeOpenWarnAt) {
        addCandidates(std::move(candidates), viaOpenEvent, trustedPaths, named, skipped);
        return;
    }
    const std::size_t open = s.docs->size();
    Alert alert;
    alert.message = "Open " + ViewFacet::grouped(static_cast<std::int64_t>(folderCount)) + " images?";
    alert.informativeText = "That folder contains " + std::to_string(folderCount) + " images, including " +
                            "everything in its subfolders";
    if (open > 0)
        alert.informativeText += ", and " + std::to_string(open) + " " + (open == 1 ? "is" : "are") + " already open.";
    else
        alert.informativeText += ".";
    alert.informativeText += " Opening them all takes a while and uses a lot of memory.";
    alert.buttons = {"Open All", "Cancel"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Shared ownership lets the callback be copied without copying a long list of paths. The list
    // is moved out when the answer is yes, so it can serve one answer only.
    auto held = std::make_shared<std::vector<fs::path>>(std::move(candidates));
    s.alerts().present(alert, [weak, held, viaOpenEvent, trustedPaths, named, skipped](const AlertAnswer& a) {
        auto st = weak.lock();
        // Button 0 is "Open All", the first in the list above; any other answer drops the whole
        // request, files named singly included.
        if (!st || a.button != 0) return;
        st->addCandidates(std::move(*held), viaOpenEvent, trustedPaths, named, skipped);
    });
}

// The order of the steps matters: hand-offs are recognised first, then the session is set aside or
// made ordinary again, then failed frames are dropped, and only then are the new frames built and
// compared with what is still open.
void OpeningFacet::addCandidates(std::vector<fs::path> candidates, bool viaOpenEvent,
                                 const std::set<std::string>& trustedPaths, const std::set<std::string>& named,
                                 const std::string& skipped) {
    auto& s = self();
    std::set<std::string> handoffs;
    // The drop file is deleted once read, so the lookup is made once per open event and its result
    // kept for the rest of this method. Opens from within the app never look.
    if (viaOpenEvent) {
        handoffs = Handoff::roundTripPaths(candidates, named);
        for (const auto& c : candidates)
            if (trustedPaths.contains(c.string()) || trustedPaths.contains(Handoff::standardized(c)))
                handoffs.insert(Handoff::standardized(c));
    }

    if (!handoffs.empty()) {
        // Entered only while the session is still being saved. A second hand-off during a round
        // trip skips this block, so it joins the frames already there and leaves the remembered
        // slider value alone.
        if (s.persistSession) {
            const std::size_t open = s.docs->size();
            s.sessionSetAsideByRoundTrip = open > 0;
            if (open > 0) {
                dlog("handoff: a session of " + std::to_string(open) + " open frame(s) set aside for the round trip");
                s.sliderBeforeRoundTrip = s.threshold.get();
            } else {
                s.sliderBeforeRoundTrip.reset();
            }
            s.docs = {};
            s.dismissReRepair();
            s.selectedIDs = {};
            s.currentID = std::nullopt;
            s.accessOrder.clear();
            s.overlayImage = nullptr;
            s.persistSession = false;
            s.sessionInitialized = true;
            s.replaceNamedThisRoundTrip = false;
        }
        // Frames from earlier open events that failed to load must go before the set of open paths
        // is built; otherwise handing over the same file again would count as already open and be
        // passed over. Their ids leave the selection, the access order and the current frame too,
        // so none points at a removed frame.
        std::set<std::string> stale;
        for (const auto& d : s.docs.get())
            if (d->viaOpenEvent && d->loadFailed.get()) stale.insert(d->id);
        if (!stale.empty()) {
            s.docs.modify([&](auto& docs) { std::erase_if(docs, [&](const DocRef& d) { return stale.contains(d->id); }); });
            s.selectedIDs.modify([&](auto& ids) { std::erase_if(ids, [&](const std::string& id) { return stale.contains(id); }); });
            std::erase_if(s.accessOrder, [&](const std::string& id) { return stale.contains(id); });
            if (s.currentID.get() && stale.contains(*s.currentID.get())) s.currentID = std::nullopt;
            dlog("handoff: " + std::to_string(stale.size()) + " frame(s) that never opened dropped before the new hand-off");
        }
    } else if (!s.persistSession && !s.sessionSetAsideByRoundTrip) {
        // An open without a hand-off makes the session ordinary again, unless
        // a session waits set aside: its manifest on disk is its only copy, so
        // a file opened meanwhile joins the round trip's window, is never saved
        // over that manifest, and joins the session when it comes back.
        s.persistSession = true;
    }

    std::set<fs::path> open;
    for (const auto& d : s.docs.get()) open.insert(d->url);
    std::vector<DocRef> made;
    std::vector<std::string> keptWork;
    // Thousands of lookups in one turn: the index file is asked once.
    const EditsIndex::Pin pin;
    for (const auto& url : candidates) {
        // The insert both tests and records, so a file named in the request and found again in its
        // folder under the same path is made once.
        if (!open.insert(url).second) continue;
        auto doc = ImageDoc::make(url);
        doc->viaOpenEvent = handoffs.contains(Handoff::standardized(url));
        if (doc->viaOpenEvent && ViewFacet::freshenForHostRender(url) == ViewFacet::HostRenderFreshen::keptHandWork)
            keptWork.push_back(doc->name());
        s.reattachEdits(doc);
        made.push_back(doc);
    }
    // Every candidate was open already, or there was none. Returns before the selection, the count
    // message and the session save below.
    if (made.empty()) {
        // Nothing new opened: only what was passed over is news.
        if (!skipped.empty()) s.statusMessage = skipped;
        // A file handed over from outside again is shown again, so that the
        // request is seen to land.
        if (viaOpenEvent && handoffs.empty() && !candidates.empty())
            if (auto shown = s.docFor(candidates.front())) {
                if (s.currentID.get() != shown->id) s.select(shown->id);
                bringForward();
            }
        return;
    }

    const bool roundTrip = !handoffs.empty();
    s.docs.modify([&](auto& docs) { docs.insert(docs.end(), made.begin(), made.end()); });
    // During a round trip the sample is not asked to leave, because the test stops at the first
    // operand.
    const bool sampleLeft = !roundTrip && s.sampleLeavesTheRoll();
    s.sampleFilmstripAspect();
    if (roundTrip) s.select(made.front()->id);

    bool requested = false;
    // One frame asking for the automatic clean is enough for the whole batch.
    for (const auto& d : made)
        if (Handoff::wantsAutoClean(d->url)) {
            requested = true;
            break;
        }
    if (roundTrip && (requested || s.autoCleanOnOpen.get())) {
        s.autoCleanRoundTrip(requested);
    } else if (!s.currentID.get() || (viaOpenEvent && !roundTrip)) {
        // A file handed over from outside (a file manager, `derodedo FILE`)
        // is shown; one opened from within joins the filmstrip behind the
        // image the user works on.
        s.select(made.front()->id);
    }

    if (roundTrip) {
        s.statusMessage = "Opened " + made.front()->name() + " for editing\u2014repair, then Save & Return (\u2318S)";
    } else {
        const std::size_t n = s.docs->size();
        // Counts the whole session, not just this request: two files added to one open frame read
        // "3 images loaded".
        s.statusMessage = n == 1 ? std::string("1 image loaded") : ViewFacet::grouped(static_cast<std::int64_t>(n)) + " images loaded";
        if (sampleLeft) s.statusMessage = s.statusMessage.get() + "\u2014sample scan closed";
        if (!skipped.empty()) s.statusMessage = s.statusMessage.get() + ". " + skipped;
    }
    // Set last on purpose of order: this note replaces whichever message was chosen above, the
    // round trip's included.
    if (keptWork.size() == 1)
        s.statusMessage = keptWork.front() +
                          " keeps the picture its heals were made on\u2014Reset Image takes Lightroom's current render "
                          "and starts over.";
    else if (keptWork.size() > 1)
        s.statusMessage = std::to_string(keptWork.size()) +
                          " images keep the picture their heals were made on\u2014Reset Image takes Lightroom's current "
                          "render and starts over.";
    s.scheduleSessionSave();

    if (viaOpenEvent) bringForward();
}

// Runs in a later turn of the main loop, so the state is held weakly and checked again there.
// Without a bringToFront hook nothing happens.
void OpeningFacet::bringForward() {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    mainloop::post([weak] {
        auto st = weak.lock();
        if (st && st->ui().bringToFront) st->ui().bringToFront();
    });
}

void OpeningFacet::pruneHandoffRenders(int days) { Handoff::pruneRenders(days); }

void OpeningFacet::rearmLook(const fs::path& url) { Handoff::rearmLook(url); }

}  // namespace derodedo
