// The window subtitle (the session's name or the first image's folder, with
// the count) and the presentation of the session browser.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

namespace derodedo {

namespace {

std::string countText(std::size_t n) { return n == 1 ? std::string("1 image") : std::to_string(n) + " images"; }

}  // namespace

std::string SessionFacet::sessionSubtitle() const {
    const auto& s = self();
    const auto& docs = s.docs.get();
    if (s.sessionLabel.get() && !s.sessionLabelDocs.empty()) {
        std::set<std::string> open;
        for (const auto& d : docs) open.insert(d->url.string());
        std::size_t common = 0;
        for (const auto& p : s.sessionLabelDocs) common += open.count(p);
        if (common > 0 || docs.empty()) {
            const std::string name = "Session \u201C" + *s.sessionLabel.get() + "\u201D \u00B7 ";
            if (common == s.sessionLabelDocs.size() && common == open.size()) return name + countText(docs.size());
            return name + "changed \u00B7 " + countText(docs.size());
        }
    }
    if (!docs.empty()) return docs.front()->url.parent_path().filename().string() + " \u00B7 " + countText(docs.size());
    return {};
}

void SessionFacet::markSession(const std::string& name) {
    auto& s = self();
    s.sessionLabel = name;
    s.sessionLabelDocs.clear();
    for (const auto& d : s.docs.get()) s.sessionLabelDocs.insert(d->url.string());
    dlog("subtitle: " + sessionSubtitle());
    // The manifest keeps the name, so a relaunch still shows it.
    s.scheduleSessionSave();
}

void SessionFacet::refreshWindowSubtitle() { dlog("subtitle: " + sessionSubtitle()); }

void SessionFacet::presentSessionPicker() {
    auto& s = self();
    if (s.pickerSheet) {
        s.showSessionPicker = false;
        return;
    }
    UIToken sheet = s.ui().presentSessionPicker ? s.ui().presentSessionPicker() : nullptr;
    if (!sheet) {
        // No window to carry the sheet: the request is dropped so a later
        // one can try again.
        s.showSessionPicker = false;
        return;
    }
    s.pickerSheet = sheet;
}

void SessionFacet::dismissSessionPicker() {
    auto& s = self();
    if (!s.pickerSheet) return;
    UIToken sheet = std::exchange(s.pickerSheet, nullptr);
    if (s.ui().endSheet) s.ui().endSheet(sheet);
}

void SessionFacet::maybeShowSessionPicker() {
    auto& s = self();
    if (!s.sessionBrowserAtLaunch.get()) return;
    if (!s.docs->empty()) return;
    if (s.restoringSession.get() || s.showWelcome.get() || s.showTermsGate.get()) return;
    if (s.recentSessions->empty()) return;
    if (s.sessionHistoryCount.get() < 1) return;
    s.showSessionPicker = true;
}

}  // namespace derodedo
