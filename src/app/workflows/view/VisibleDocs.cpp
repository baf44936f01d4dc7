// What the filmstrip shows under its filters, the strip's common ratio from
// the files' headers, and what a bulk command acts on.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/graphics/ImageFile.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/RawScan.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Cuts the characters in `blanks` off both ends. Text made up of blanks alone gives an empty
// string, and " ab " starts at 1, ends at 2 and yields the two characters between.
std::string trimmed(const std::string& s, const char* blanks) {
    auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// A file's cell ratio, clamped to 0.4...2.5: a raw's stored render view,
// else its host's render, else the header's pixel size (unturned).
std::optional<double> stripRatio(const fs::path& url) {
    // A panorama of 10000 by 1000 has ratio 10 and comes out as 2.5, so one extreme file cannot
    // stretch its cell without limit.
    auto clamped = [](double w, double h) { return std::clamp(w / h, 0.4, 2.5); };
    if (ScanImage::isRaw(url)) {
        // A stored view with a zero side is passed over, since it would mean a division by zero,
        // and the next source is tried.
        if (const auto view = DNGRepair::RenderView::read(url); view && view->map.renderW > 0 && view->map.renderH > 0)
            return clamped(view->map.renderW, view->map.renderH);
        if (const auto host = RawScan::hostRenderAspect(url)) return host;
    }
    const auto props = gfx::readImageProperties(url);
    // No ratio is better than a made-up one here: the caller leaves such a file out of the median.
    if (!props || props->pixelWidth == 0 || props->pixelHeight == 0) return std::nullopt;
    return clamped(static_cast<double>(props->pixelWidth), static_cast<double>(props->pixelHeight));
}

}  // namespace

// Makes text comparable without regard to accents or case. NFD splits "É" into E and a combining
// accent, the loop drops the accent, and case folding leaves "e". Both the filter and the file
// names must pass through here, or a match would depend on how each was typed.
std::string SelectionFacet::searchFold(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed = icu::UnicodeString::fromUTF8(text);
    // Should the normalizer be unavailable, the text stays as it came: precomposed accents then
    // remain, but case is still folded.
    if (U_SUCCESS(status) && nfd) decomposed = nfd->normalize(decomposed, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // Steps by one or two UTF-16 units, so a character outside the basic plane is read once
        // and not split into its surrogates.
        i += U16_LENGTH(c);
    }
    bare.foldCase();
    std::string out;
    bare.toUTF8String(out);
    return out;
}

// The files shown, in the order of `docs`. The re-repair set and the name filter both have to let
// a file through when both are on.
std::vector<DocRef> SelectionFacet::visibleDocs() const {
    const auto& s = self();
    const auto& docs = s.docs.get();
    const std::string filter = trimmed(s.filmstripFilter.get(), " \t\r\n\v\f");
    std::optional<std::set<std::string>> reRepair;
    if (s.reRepairFilterOn.get()) {
        std::set<std::string> ids(s.reRepairIDs->begin(), s.reRepairIDs->end());
        // The set counts only if at least one of its files is open. With ids left over from files
        // no longer in the list, the strip would otherwise be empty.
        if (std::any_of(docs.begin(), docs.end(), [&](const DocRef& d) { return ids.contains(d->id); }))
            reRepair = std::move(ids);
    }
    if (!reRepair && filter.empty()) return docs;
    const std::string folded = searchFold(filter);
    std::vector<DocRef> out;
    for (const auto& d : docs) {
        if (reRepair && !reRepair->contains(d->id)) continue;
        // A filter of nothing but combining marks folds to an empty string, which hides no file.
        if (!folded.empty() && searchFold(d->name()).find(folded) == std::string::npos) continue;
        out.push_back(d);
    }
    return out;
}

bool SelectionFacet::isFiltering() const {
    const auto& s = self();
    if (s.reRepairFilterOn.get() && !s.reRepairDocs().empty()) return true;
    return !trimmed(s.filmstripFilter.get(), " \t").empty();
}

// The selected files a bulk command may touch: while a filter is on, selected files it hides are
// left out, so that nothing out of sight is changed.
std::set<std::string> SelectionFacet::selectionInView() const {
    const auto& s = self();
    if (!isFiltering()) return s.selectedIDs.get();
    std::set<std::string> out;
    for (const auto& d : visibleDocs())
        if (s.selectedIDs->contains(d->id)) out.insert(d->id);
    return out;
}

// The number a bulk command would cover, or none when there is neither a multiple selection nor a
// filter. With ten files, a filter showing four and one of those selected, the answer is 4;
// without the filter it is none.
std::optional<std::int64_t> SelectionFacet::bulkScopeCount() const {
    const std::size_t n = selectionInView().size();
    if (n >= 2) return static_cast<std::int64_t>(n);
    if (isFiltering()) return static_cast<std::int64_t>(visibleDocs().size());
    return std::nullopt;
}

// One selected file is not taken as a batch: below two, the targets are all visible files. The
// result follows strip order, not the order of the ids in the selection set.
std::vector<DocRef> SelectionFacet::batchTargets() const {
    auto visible = visibleDocs();
    const auto selection = selectionInView();
    if (selection.size() < 2) return visible;
    std::vector<DocRef> out;
    for (const auto& d : visible)
        if (selection.contains(d->id)) out.push_back(d);
    return out;
}

// The targets without the files whose load failed. `run` only labels the log line that says how
// many were dropped.
std::vector<DocRef> SelectionFacet::readableBatchTargets(const char* run) const {
    auto targets = batchTargets();
    const auto unreadable = std::erase_if(targets, [](const DocRef& d) { return d->loadFailed.get(); });
    if (unreadable > 0)
        dlog(std::string(run) + ": " + std::to_string(unreadable) + " unreadable file(s) left out");
    return targets;
}

std::int64_t SelectionFacet::unreadableBatchCount() const {
    const auto targets = batchTargets();
    return static_cast<std::int64_t>(
        std::count_if(targets.begin(), targets.end(), [](const DocRef& d) { return d->loadFailed.get(); }));
}

// A tail to append to a status message, hence the leading space and dot; it is empty for zero or a
// negative count.
std::string SelectionFacet::leftOutNote(std::int64_t unreadable) {
    if (unreadable <= 0) return {};
    return unreadable == 1 ? " \u00b7 1 image that could not be read was left out"
                           : " \u00b7 " + std::to_string(unreadable) + " images that could not be read were left out";
}

// Has a value exactly when bulkScopeCount has one, but leaves out files that failed to load, so it
// can be smaller: four in scope with one unreadable gives 3.
std::optional<std::int64_t> SelectionFacet::bulkWorkCount() const {
    if (!bulkScopeCount()) return std::nullopt;
    const auto targets = batchTargets();
    return static_cast<std::int64_t>(
        std::count_if(targets.begin(), targets.end(), [](const DocRef& d) { return !d->loadFailed.get(); }));
}

// Speaks once per path: the insert reports false when the path is already in the set, and the
// message is then skipped. A sample image is turned away before its path is recorded.
void SelectionFacet::noteUnreadable(const ImageDoc& doc) {
    auto& s = self();
    // A failed load has said so already (Selection.cpp marks it told).
    if (doc.isSample || !toldUnreadable_.insert(doc.url.string()).second) return;
    s.statusMessage = doc.name() + " could not be read. " + ImageDoc::troubleText(doc.loadTrouble) +
                      " Detect, Repair and Export leave it out.";
}

void SelectionFacet::clearStripFilters() {
    auto& s = self();
    // Logged before the reset, because the line quotes the filter text that is about to go.
    if (!s.filmstripFilter->empty() || s.reRepairFilterOn.get())
        dlog("filter: cleared on session change (was \"" + s.filmstripFilter.get() + "\"" +
             (s.reRepairFilterOn.get() ? ", re-repair chip on" : "") + ")");
    s.filmstripFilter = "";
    s.reRepairFilterOn = false;
}

void SelectionFacet::dismissReRepair() {
    self().reRepairFilterOn = false;
    self().reRepairIDs = {};
}

// Reads the headers on a background queue and brings the results back to the main loop. The token
// marks this pass, so results that arrive after a newer pass has begun are thrown away.
void SelectionFacet::sampleFilmstripAspect() {
    auto& s = self();
    const std::int64_t token = s.aspectSampleToken.next();
    std::vector<std::pair<std::string, fs::path>> pairs;
    // The worker gets its own copy of ids and paths and so never touches the live documents.
    for (const auto& d : s.docs.get()) pairs.emplace_back(d->id, d->url);
    if (pairs.empty()) return;
    // A weak pointer, so that a long read does not keep the state alive after its owner has let it
    // go.
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::background, [weak, pairs, token] {
        std::vector<std::pair<std::string, double>> found;
        for (const auto& [id, url] : pairs) {
            if (auto ratio = stripRatio(url)) found.emplace_back(id, *ratio);
        }
        if (found.empty()) return;
        std::vector<double> ratios;
        for (const auto& f : found) ratios.push_back(f.second);
        std::sort(ratios.begin(), ratios.end());
        // With an even count this is the upper of the two middle values: 0.67, 0.67, 1.5, 1.5
        // gives 1.5. The index is valid because an empty list has returned above.
        const double median = ratios[ratios.size() / 2];
        std::set<std::string> distinct;
        for (double r : ratios) {
            char t[32];
            // Ratios count as distinct by two decimals, so 1.498 and 1.5 are one value. The number
            // is used for the log alone.
            std::snprintf(t, sizeof t, "%.2f", r);
            distinct.insert(t);
        }
        mainloop::post([weak, found, median, token, count = ratios.size(), distinct = distinct.size()] {
            auto st = weak.lock();
            if (!st || !st->aspectSampleToken.isCurrent(token)) return;
            // Files are found again by id, as the list may have changed during the read. One whose
            // loaded scan has a raw render view keeps the aspect it has.
            for (const auto& [id, ratio] : found)
                for (const auto& d : st->docs.get())
                    if (d->id == id && !(d->scan && d->scan->rawRenderView)) d->headerAspect = ratio;
            // A shift of 0.01 or less leaves the common ratio alone, while the tick below is
            // bumped either way, since single files may have a new aspect.
            if (std::fabs(median - st->filmstripAspect.get()) > 0.01) st->filmstripAspect = median;
            bump(st->filmstripAspectTick);
            char line[160];
            std::snprintf(line, sizeof line, "filmstripAspect: %zu headers, median %.3f, distinct %zu", count, median,
                          distinct);
            dlog(line);
        });
    });
}

}  // namespace derodedo
