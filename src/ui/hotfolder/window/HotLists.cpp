#include "ui/hotfolder/window/HotLists.h"

#include "ui/hotfolder/HotFolderConfirm.h"
#include "ui/hotfolder/window/WindowTexts.h"
#include "ui/inspector/StatusChip.h"
#include "ui/kit/Translate.h"

#include <cmath>
#include <ctime>
#include <unordered_map>

namespace derodedo::ui::hotwindow {

namespace {

using Outcome = HotFolderEngine::Outcome;
const std::string sep = " \u00b7 ";

std::string lastName(const Path& p) {
    auto n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path()) n = n.parent_path();
    return n.filename().string();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// The chips' wording of a time, kept per minute for the local day it was
// made on: making a date format costs far more than a row, and a tab
// rebuilds up to a thousand rows on every engine change.
std::string chipWhen(double t) {
    static std::unordered_map<long long, std::string> made;
    static long long madeOn = -1;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long long today = (local.tm_year + 1900LL) * 1000 + local.tm_yday;
    if (today != madeOn) {
        made.clear();
        madeOn = today;
    }
    const long long minute = static_cast<long long>(std::floor(t / 60));
    auto it = made.find(minute);
    if (it == made.end()) {
        if (made.size() > 4096) made.clear();
        it = made.emplace(minute, StatusChip::when(t)).first;
    }
    return it->second;
}

std::string whenText(double t, const WhenText& when) { return when ? when(t) : chipWhen(t); }

std::string timeOf(const HotFolderEngine& hot, const Path& file, const WhenText& when) {
    const auto& at = hot.listedAt.get();
    const auto it = at.find(file);
    if (it == at.end()) return {};
    return whenText(it->second, when);
}

}  // namespace

std::string rawValue(Viewing v) {
    switch (v) {
        case Viewing::marks: return "marks";
        case Viewing::original: return "original";
        case Viewing::repaired: return "repaired";
    }
    return {};
}

std::optional<Viewing> viewingFromRaw(const std::string& raw) {
    for (Viewing v : {Viewing::marks, Viewing::original, Viewing::repaired})
        if (rawValue(v) == raw) return v;
    return std::nullopt;
}

QString outcomeWord(Outcome o) {
    switch (o) {
        case Outcome::repaired: return localized("Repaired");
        case Outcome::flagged: return localized("Set aside for review");
        case Outcome::failed: return localized("Failed");
        case Outcome::canceled: return localized("Stopped");
        case Outcome::deferred: return localized("Open in Derodedo, left for you");
    }
    return {};
}

Tint outcomeTint(Outcome o) {
    switch (o) {
        case Outcome::repaired: return Tint::green;
        case Outcome::flagged: return Tint::orange;
        case Outcome::failed: return Tint::red;
        default: return Tint::grey;
    }
}

std::vector<Row> rows(const HotFolderEngine& hot, ListTab tab, const WhenText& when) {
    std::vector<Row> out;
    auto listed = [&](const std::vector<Path>& files, char letter, Tint tint) {
        out.reserve(files.size());
        for (const auto& f : files) {
            Row r;
            r.id = std::string(1, letter) + f.string();
            r.name = lastName(f);
            r.tint = tint;
            r.listURL = f;
            const auto frame = hot.frame(f);
            if (frame) r.marks = frame->marksJPEG;
            const std::string time = timeOf(hot, f, when);
            switch (tab) {
                case ListTab::review:
                    r.original = f;
                    r.opensWithMarks = true;
                    r.note = time;
                    break;
                case ListTab::skipped: {
                    r.output = f;
                    if (frame) {
                        r.original = frame->original;
                        r.opensWithMarks = frame->opensWithMarks;
                    }
                    std::string count;
                    const auto& per = hot.skippedPerFile.get();
                    if (auto it = per.find(f); it != per.end()) count = std::to_string(it->second) + " skipped";
                    r.note = joined({count, time});
                    break;
                }
                case ListTab::failed: {
                    r.original = f;
                    r.failed = true;
                    const auto& reasons = hot.failReason.get();
                    const auto it = reasons.find(f);
                    r.note = joined({it == reasons.end() ? std::string() : it->second, time});
                    break;
                }
                case ListTab::recent: break;
            }
            out.push_back(std::move(r));
        }
    };
    switch (tab) {
        case ListTab::recent: {
            const auto& held = hot.heldNow.get();
            const auto& frames = hot.recentFrames.get();
            out.reserve(held.size() + frames.size());
            for (const auto& f : held) {
                Row r;
                r.id = "h" + f.string();
                r.name = lastName(f);
                r.note = localized("Held for its roll, up to a minute").toStdString();
                r.original = f;
                r.held = true;
                out.push_back(std::move(r));
            }
            for (const auto& rec : frames) {
                Row r;
                r.id = "r" + std::to_string(rec.id);
                r.name = rec.name;
                r.tint = outcomeTint(rec.outcome);
                r.original = rec.original;
                r.output = rec.output;
                r.opensWithMarks = rec.opensWithMarks;
                r.failed = rec.outcome == Outcome::failed;
                r.recentID = rec.id;
                r.marks = rec.marksJPEG;
                std::string note = outcomeWord(rec.outcome).toStdString();
                if (rec.losslessDNG) note += sep + localized("saved as lossless DNG").toStdString();
                if (rec.skipped >= 1) note += sep + withNumber("%lld skipped", rec.skipped).toStdString();
                if (!rec.note.empty()) note += sep + rec.note;
                note += sep + whenText(rec.at, when);
                r.note = std::move(note);
                out.push_back(std::move(r));
            }
            break;
        }
        case ListTab::review: listed(hot.flaggedFiles.get(), 'v', Tint::orange); break;
        case ListTab::skipped: listed(hot.lookFiles.get(), 's', Tint::yellow); break;
        case ListTab::failed: listed(hot.failedFiles.get(), 'f', Tint::red); break;
    }
    return out;
}

std::optional<Row> selectedRow(const std::vector<Row>& rows, const std::set<std::string>& selection) {
    if (selection.empty()) return std::nullopt;
    for (const auto& r : rows)
        if (selection.count(r.id)) return r;
    return std::nullopt;
}

std::vector<Row> rowsFor(const std::vector<Row>& all, const std::set<std::string>& ids) {
    std::vector<Row> out;
    for (const auto& r : all)
        if (ids.count(r.id)) out.push_back(r);
    return out;
}

bool available(Viewing v, const Row& row) {
    switch (v) {
        case Viewing::marks: return row.marks.has_value();
        case Viewing::original: return row.original.has_value();
        case Viewing::repaired: return row.output.has_value();
    }
    return false;
}

QString emptyNote(ListTab tab) {
    switch (tab) {
        case ListTab::recent: return localized("Nothing yet since Derodedo opened.");
        case ListTab::review: return localized("No image is waiting for review.");
        case ListTab::skipped: return localized("The second look has skipped no repairs.");
        case ListTab::failed: return localized("Nothing has failed.");
    }
    return {};
}

QString tabTitle(const HotFolderEngine& hot, ListTab tab) {
    switch (tab) {
        case ListTab::recent: return localized("Recent");
        case ListTab::review: return withNumber("To review %lld", static_cast<long long>(hot.flaggedFiles->size()));
        case ListTab::skipped:
            return withNumber("Skipped repairs %lld", static_cast<long long>(hot.lookFiles->size()));
        case ListTab::failed: return withNumber("Failed %lld", static_cast<long long>(hot.failedFiles->size()));
    }
    return {};
}

QString tabReason(const HotFolderEngine& hot, ListTab tab) {
    switch (tab) {
        case ListTab::recent:
            return localized("The images finished since Derodedo opened, newest first. Click one to see it; "
                             "double-click to open its repaired file in Derodedo.");
        case ListTab::review:
            return localized("Not repaired. So much of each image read as dust that it was set aside in "
                             "In/_needs_review for a person.");
        case ListTab::skipped:
            if (hot.lookFiles->empty())
                return localized("Images that were repaired and saved, but where the second look left a large mark "
                                 "alone.");
            return QString::number(hot.skippedTotal()) + " " + QString::fromStdString(skippedLabel(hot)) + ". " +
                   localized("Each image was repaired and saved; those large marks were left alone because they "
                             "looked like part of the picture.");
        case ListTab::failed:
            return localized("Could not be read or written, so nothing was changed. The QC log says why. They are "
                             "tried again on the next Start.");
    }
    return {};
}

std::vector<Path> tabFiles(const HotFolderEngine& hot, ListTab tab) {
    switch (tab) {
        case ListTab::recent: {
            std::vector<Path> out = hot.heldNow.get();
            for (const auto& f : hot.recentFrames.get()) {
                if (f.output)
                    out.push_back(*f.output);
                else if (f.original)
                    out.push_back(*f.original);
            }
            return out;
        }
        case ListTab::review: return hot.flaggedFiles.get();
        case ListTab::skipped: return hot.lookFiles.get();
        case ListTab::failed: return hot.failedFiles.get();
    }
    return {};
}

bool canClear(const HotFolderEngine& hot, ListTab tab) {
    return tab == ListTab::recent ? !hot.recentFrames->empty() : !tabFiles(hot, tab).empty();
}

void clearList(HotFolderEngine& hot, ListTab tab) {
    switch (tab) {
        case ListTab::recent: {
            std::vector<int> ids;
            for (const auto& f : hot.recentFrames.get()) ids.push_back(f.id);
            hot.forgetRecent(ids);
            break;
        }
        case ListTab::review: hot.clearFlagged(); break;
        case ListTab::skipped: hot.clearLook(); break;
        case ListTab::failed: hot.clearFailed(); break;
    }
}

void remove(HotFolderEngine& hot, ListTab tab, const std::vector<Row>& rows) {
    std::vector<int> ids;
    for (const auto& r : rows) {
        if (r.recentID) ids.push_back(*r.recentID);
        if (!r.listURL) continue;
        switch (tab) {
            case ListTab::review: hot.dismissFlagged(*r.listURL); break;
            case ListTab::skipped: hot.dismissLook(*r.listURL); break;
            case ListTab::failed: hot.dismissFailed(*r.listURL); break;
            case ListTab::recent: break;
        }
    }
    if (!ids.empty()) hot.forgetRecent(ids);
}

OpenPlan openPlan(const Row& row, const Exists& exists) {
    const QString gone = localized("That file is no longer where the Hot Folder left it.");
    if (row.output) {
        if (!exists(*row.output)) return {std::nullopt, gone};
        const bool hint = row.opensWithMarks && row.original && exists(*row.original);
        return {row.output, hint ? localized("Opened the repaired file, not the original. To see its marks on the "
                                             "original, use Review Marks.")
                                 : localized("Opened the repaired file, not the original.")};
    }
    if (!row.original || !exists(*row.original)) return {std::nullopt, gone};
    if (row.failed)
        return {row.original, localized("There is no repaired file: the Hot Folder could not repair this one. Opened "
                                        "the scan as it is.")};
    if (row.held)
        return {row.original, localized("There is no repaired file yet: this image is waiting for its roll. Opened "
                                        "the scan as it is.")};
    return {row.original, localized("There is no repaired file: this image was set aside for review. Opened the scan "
                                    "with its marks.")};
}

bool canReviewMarks(const Row& row, const Exists& exists) {
    return row.opensWithMarks && row.original && exists(*row.original);
}

std::vector<Path> reviewable(const std::vector<Row>& rows, const std::set<std::string>& selection,
                             const Exists& exists) {
    std::vector<Path> out;
    for (const auto& r : rows)
        if (selection.count(r.id) && canReviewMarks(r, exists)) out.push_back(*r.original);
    return out;
}

QString reviewedNote(std::size_t opened) {
    if (opened == 1) return localized("Opened the original with its marks.");
    return withNumber("Opened %lld originals with their marks.", static_cast<long long>(opened));
}

std::vector<MenuItem> menuItems(const std::vector<Row>& acted, const Exists& exists) {
    std::vector<MenuItem> items;
    if (acted.empty()) return items;
    if (acted.size() >= 2) {
        const auto n = static_cast<long long>(acted.size());
        items.push_back({withNumber("Open %lld Repaired Files in Derodedo", n), MenuAction::openAll});
        items.push_back({});
        items.push_back({withNumber("Remove %lld from List", n), MenuAction::removeAll});
        return items;
    }
    const Row& r = acted.front();
    items.push_back({localized(r.output ? "Open Repaired File in Derodedo" : "Open in Derodedo"), MenuAction::open});
    items.push_back({localized("Review Marks"), MenuAction::reviewMarks, canReviewMarks(r, exists)});
    if (r.output) items.push_back({localized("Show Repaired File in Finder"), MenuAction::revealOutput});
    if (r.original) items.push_back({localized("Show Original in Finder"), MenuAction::revealOriginal});
    if (r.fileToShow()) items.push_back({localized("Quick Look"), MenuAction::quickLook});
    items.push_back({});
    items.push_back({localized("Remove from List"), MenuAction::remove});
    return items;
}

Viewing viewingFor(const std::optional<Row>& row, Viewing current) {
    if (!row || available(current, *row)) return current;
    for (Viewing v : {Viewing::marks, Viewing::repaired, Viewing::original})
        if (available(v, *row)) return v;
    return Viewing::marks;
}

QString unavailableNote(Viewing v, const Row& row) {
    switch (v) {
        case Viewing::marks:
            return localized("The picture of this image's marks is kept only for images finished since Derodedo "
                             "opened.");
        case Viewing::original: return localized("The original was removed from In after it was repaired.");
        case Viewing::repaired:
            if (row.held) return localized("This image is waiting for the rest of its roll. It has not been repaired yet.");
            if (row.failed) return localized("This image was not repaired.");
            return localized("This image was set aside for review, not repaired.");
    }
    return {};
}

QString emptyDescription(const std::optional<Path>& input) {
    const QString name = input ? QString::fromStdString(lastName(*input)) : localized("the In folder");
    return localized("Drop files into \u201c") + name +
           localized("\u201d and they are repaired on their own. Each one shows here with what was marked.");
}

std::optional<QString> heldLine(const HotFolderEngine& hot) {
    const auto& held = hot.heldNow.get();
    if (!hot.isRunning.get() || held.empty()) return std::nullopt;
    if (held.size() == 1)
        return localized("Holding ") + QString::fromStdString(lastName(held.front())) +
               localized(" for the rest of its roll, up to a minute.");
    return withNumber("Holding %lld images for the rest of their rolls, up to a minute.",
                      static_cast<long long>(held.size()));
}

std::vector<double> upright(const std::vector<double>& b, int orientation) {
    if (b.size() != 4) return b;
    const double x = b[0], y = b[1], w = b[2], h = b[3];
    switch (orientation) {
        case 3: return {1 - x - w, 1 - y - h, w, h};
        case 6: return {1 - y - h, x, h, w};
        case 8: return {y, 1 - x - w, h, w};
        default: return b;
    }
}

QString skipCounter(int index, int count) {
    return withNumbers("Skipped repair %lld of %lld", {index + 1, count});
}

}  // namespace derodedo::ui::hotwindow
