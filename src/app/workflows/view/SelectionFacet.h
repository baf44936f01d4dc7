#pragma once
// Selecting and stepping through the open images: the load of the chosen
// image and its settling, the clicks of the filmstrip and grid, the images
// the filmstrip shows under its filter and the scope of bulk commands, the
// look-ahead around the current image, and the opening of files.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/KeyEvent.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class SelectionFacet : public Facet<SelectionFacet> {
public:
    // ---- Selection and stepping.
    DocRef current() const;
    void select(const std::string& id, bool keepSelection = false);
    void click(const std::string& id, const KeyModifiers& modifiers);
    void selectAllImages();
    void step(int delta);
    void stepSelected(int delta);
    void stepExtendingSelection(int delta);
    void toggleGrid();
    void openFromGrid(const std::string& id);
    std::int64_t repairedCount() const;
    void runPendingLaunchNotices();
    std::function<void()> pendingLaunchNotices;
    // Runs `fn` once the running image load has ended (adopted, failed or
    // dropped); at once when none runs.
    void whenLoadEnds(std::function<void()> fn);

    // ---- What the filmstrip shows, and what bulk commands act on.
    std::vector<DocRef> visibleDocs() const;
    void sampleFilmstripAspect();
    bool isFiltering() const;
    std::set<std::string> selectionInView() const;
    std::optional<std::int64_t> bulkScopeCount() const;
    std::vector<DocRef> batchTargets() const;
    // The batch targets that the batch runs work on (Detect All, Repair All,
    // Repair + Export All): the files found unreadable are left out, so
    // that one damaged file is not a failure of every run. `run` names the
    // run in the log line that counts them.
    std::vector<DocRef> readableBatchTargets(const char* run) const;
    // How many of the batch targets are left out for being unreadable, and
    // the status line's note on them ("" for none): a run's summary says
    // what it did not reach.
    std::int64_t unreadableBatchCount() const;
    static std::string leftOutNote(std::int64_t unreadable);
    // How many images the bulk command in scope works on: bulkScopeCount
    // without the files found unreadable, which every run leaves out, so
    // that a button names what it will do. None where bulkScopeCount is.
    std::optional<std::int64_t> bulkWorkCount() const;
    // A file found unreadable (by its thumbnail or its load): said once per
    // run on the status line, with what is left out because of it.
    void noteUnreadable(const ImageDoc& doc);
    // The file of an image held in memory is gone (moved away, deleted, its
    // drive unmounted): the image stops showing its picture from memory and
    // is marked missing, as a load of it would find it, with the load's own
    // words on the status line. Its work stays, and it opens again once the
    // file is back (or located). Nothing changes while a run works (it may
    // be working on those pixels). Whether the image was taken off.
    bool noteFileGone(const DocRef& doc);
    void clearStripFilters();
    void dismissReRepair();
    // Folded for a search that ignores case and accents.
    static std::string searchFold(const std::string& text);

    // ---- Look-ahead.
    std::vector<std::string> lookaheadIDs() const;
    void prefetchCleanedNeighbours();
    void lineUpNextHandoff();
    // Prepares one lined-up file's view off the main thread, throwing when
    // the loader refuses it (unset: the raw loader's look-ahead load).
    std::function<void(const std::filesystem::path&)> prepareLineup;

    // ---- Settling a selected image, the repaired view, opening files.
    // `keepStatus`: the status line is left as it is (the open summary
    // still waits for an image that settles later).
    void finishSelect(const DocRef& doc, bool keepStatus = false);
    // A line of the selection's own while it settles ("Loading the repaired
    // image…"): not one a landing load must leave standing.
    void interimStatus(const std::string& text);
    void warmCleaned();

private:
    void selectAlone(const std::string& id);
    void publishThreshold(const DocRef& doc);
    void startLoad(const DocRef& doc);
    // A file still arriving is loaded again once it holds still, while it
    // stays the image on screen: looked at every two seconds, up to ten
    // minutes, as the hot folder waits for its scans.
    void loadWhenStill(const DocRef& doc);
    void loadEnded();
    bool lineupWanted(const ImageDoc& doc) const;
    void lineupRun(std::shared_ptr<std::vector<DocRef>> queue, std::size_t at, int waits);

    int loadsRunning_ = 0;
    // The status line's count of sets when the running load began, moved
    // by the selection's own interim lines.
    std::uint64_t statusAtLoad_ = 0;
    std::set<std::string> toldUnreadable_;
    std::map<std::string, int> arrivingLooks_;
    std::vector<std::function<void()>> afterLoad_;
};

}  // namespace derodedo
