// The tone sections and their stored layout.

#include "ui/tone/ToneLayout.h"

#include "platform/UserDefaults.h"

#include <algorithm>

namespace derodedo {

namespace toneSection {

// Ties each tone section to its stored token, its label and its fields in AdjustmentState, and
// keeps the panel's layout as three comma-separated strings in the user defaults. The ToneLayout
// constructor parses those strings, adds sections the order lacks and runs two one-time
// migrations, each guarded by a flag in the store. Only then does it attach the observers, through
// which later changes to order, hidden or collapsed reach persist().
const std::vector<ToneSection>& allCases() {
    static const std::vector<ToneSection> all{ToneSection::histogram, ToneSection::scope,  ToneSection::light,
                                              ToneSection::curves,    ToneSection::levels, ToneSection::color,
                                              ToneSection::split};
    return all;
}

// These strings are the storage format. Renaming one makes stored layouts lose that section's
// place and its hidden or folded mark, because unknown tokens are dropped on loading.
std::string rawValue(ToneSection section) {
    switch (section) {
    case ToneSection::histogram: return "histogram";
    case ToneSection::scope: return "scope";
    case ToneSection::light: return "light";
    case ToneSection::curves: return "curves";
    case ToneSection::levels: return "levels";
    case ToneSection::color: return "color";
    case ToneSection::split: return "split";
    }
    return {};
}

// Searches through rawValue() itself, so the two directions cannot drift apart. The match is
// exact, including case.
std::optional<ToneSection> fromRawValue(std::string_view raw) {
    for (ToneSection s : allCases())
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::optional<ToneSection> named(std::string_view token) {
    // Accepted on reading only: rawValue() gives "color", so the next persist() replaces the old
    // spelling.
    if (token == "colour") return ToneSection::color;
    return fromRawValue(token);
}

const char* label(ToneSection section) {
    switch (section) {
    case ToneSection::histogram: return "Histogram";
    case ToneSection::scope: return "Vectorscope";
    case ToneSection::light: return "Light";
    case ToneSection::curves: return "Curves";
    case ToneSection::levels: return "Levels";
    case ToneSection::color: return "Color";
    case ToneSection::split: return "Split Toning";
    }
    return "";
}

bool hasSettings(ToneSection section) {
    return section != ToneSection::histogram && section != ToneSection::scope;
}

// With splitBalance at 10 and splitActive() false, this returns true while changesImage() returns
// false.
bool isActive(ToneSection section, const AdjustmentState& a) {
    switch (section) {
    case ToneSection::light: return a.lightActive() || a.localToneActive();
    case ToneSection::curves: return a.curvesActive();
    case ToneSection::levels: return a.levelsActive() || a.outputBlack != 0 || a.outputWhite != 255;
    case ToneSection::color: return a.colorActive();
    case ToneSection::split: return a.splitActive() || a.splitBalance != 0;
    default: return false;
    }
}

void reset(ToneSection section, AdjustmentState& a) {
    // A default-constructed state supplies the neutral values, so none is repeated here. A new
    // field of a section has to be added to its case below, or the reset leaves it alone.
    const AdjustmentState d;
    switch (section) {
    case ToneSection::light:
        a.exposure = d.exposure;
        a.contrast = d.contrast;
        a.whites = d.whites;
        a.blacks = d.blacks;
        a.highlights = d.highlights;
        a.shadows = d.shadows;
        break;
    case ToneSection::curves: a.curves = d.curves; break;
    case ToneSection::levels:
        a.blackPoint = d.blackPoint;
        a.whitePoint = d.whitePoint;
        a.gamma = d.gamma;
        a.outputBlack = d.outputBlack;
        a.outputWhite = d.outputWhite;
        break;
    case ToneSection::color:
        a.saturation = d.saturation;
        a.vibrance = d.vibrance;
        a.warmth = d.warmth;
        a.tint = d.tint;
        break;
    case ToneSection::split:
        a.splitShadowHue = d.splitShadowHue;
        a.splitShadowSat = d.splitShadowSat;
        a.splitHighlightHue = d.splitHighlightHue;
        a.splitHighlightSat = d.splitHighlightSat;
        a.splitBalance = d.splitBalance;
        break;
    default: break;
    }
}

// hiddenButActive() relies on this test to pick the sections it names as still applied.
bool changesImage(ToneSection section, const AdjustmentState& a) {
    switch (section) {
    case ToneSection::light: return a.lightActive();
    case ToneSection::curves: return a.curvesActive();
    case ToneSection::levels: return a.levelsActive();
    case ToneSection::color: return a.colorActive();
    case ToneSection::split: return a.splitActive();
    default: return false;
    }
}

}  // namespace toneSection

namespace {

// Splits at commas and drops empty pieces; spaces are not trimmed. "light,,curves" gives "light"
// and "curves".
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // The min() turns "no more commas" into the end of the text. With a bare npos, comma + 1
        // would wrap to 0 and the loop would start over without end.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Takes the ordered list as well as the sets. A set iterates in enum order, so equal sets always
// give the same string.
template <class Range>
std::string joined(const Range& sections) {
    std::string out;
    for (ToneSection s : sections) {
        if (!out.empty()) out += ',';
        out += toneSection::rawValue(s);
    }
    return out;
}

// Every missing section goes right after the nearest earlier section of the
// default order that the list holds, else to the front.
void complete(std::vector<ToneSection>& order) {
    const auto& all = toneSection::allCases();
    // Goes in default order, so a section just inserted can anchor the next. From {color, light}
    // the result is histogram, scope, color, split, light, curves, levels.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (std::find(order.begin(), order.end(), all[i]) != order.end()) continue;
        auto at = order.begin();
        // Walks from i - 1 down to 0. For i = 0 the body does not run and the section goes to the
        // front.
        for (std::size_t j = i; j-- > 0;) {
            auto found = std::find(order.begin(), order.end(), all[j]);
            if (found != order.end()) {
                at = found + 1;
                break;
            }
        }
        order.insert(at, all[i]);
    }
}

}  // namespace

ToneLayout::ToneLayout(UserDefaults& store) : order(*this), hidden(*this), collapsed(*this), store_(store) {
    // Kept as read, so that the comparison at the end notices any repair: a dropped token, an
    // added section or a changed spelling.
    const std::string storedOrder = store.text(orderKey).value_or("");
    std::vector<ToneSection> list;
    for (const auto& t : tokens(storedOrder))
        if (auto s = toneSection::named(t)) list.push_back(*s);
    complete(list);
    bool migrated = false;
    // Moves the split section to the bottom a single time; once the flag is set, a place the user
    // gives it later is kept.
    if (!store.boolean(splitMovedKey)) {
        std::erase(list, ToneSection::split);
        list.push_back(ToneSection::split);
        store.set(splitMovedKey, true);
        migrated = true;
    }
    std::set<ToneSection> hiddenSet = decodeSet(store.text(hiddenKey));
    // Hides the vectorscope once. After that the stored set alone decides, so showing it lasts.
    if (!store.boolean(scopeIntroducedKey)) {
        hiddenSet.insert(ToneSection::scope);
        store.set(scopeIntroducedKey, true);
        migrated = true;
    }
    // Asks for the kind because a missing value and a text without tokens differ: the first folds
    // Curves, the second means that nothing is folded.
    const bool collapsedStored = store.kind(collapsedKey) == UserDefaults::Kind::text;
    std::set<ToneSection> collapsedSet =
        collapsedStored ? decodeSet(store.text(collapsedKey)) : std::set<ToneSection>{ToneSection::curves};
    // Initial values: no observer is told and nothing is written yet.
    order.modify([&](auto& v) { v = std::move(list); });
    hidden.modify([&](auto& v) { v = std::move(hiddenSet); });
    collapsed.modify([&](auto& v) { v = std::move(collapsedSet); });
    order.didSet([this](const auto&) { persist(); });
    hidden.didSet([this](const auto&) { persist(); });
    collapsed.didSet([this](const auto&) { persist(); });
    // The migrations are written at once with their flags; otherwise a run
    // that changes nothing leaves the old strings while the flags say done,
    // and the next launch shows the vectorscope and the split section's
    // old place again.
    if (migrated || joined(order.get()) != storedOrder) persist();
}

ToneLayout& ToneLayout::shared(UserDefaults& store) {
    struct Held {
        std::unique_ptr<ToneLayout> layout;
        const UserDefaults* store = nullptr;
        std::filesystem::path file;
    };
    static Held held;
    // The address alone is not enough, since a new store can be created where an old one stood;
    // the file path is compared too. A rebuild destroys the previous layout, and references from
    // earlier calls end with it.
    if (!held.layout || held.store != &store || held.file != store.file()) {
        held.layout = std::make_unique<ToneLayout>(store);
        held.store = &store;
        held.file = store.file();
    }
    return *held.layout;
}

// Follows the order list and leaves out the hidden sections, which keep their place in it for when
// they are shown again.
std::vector<ToneSection> ToneLayout::visible() const {
    std::vector<ToneSection> out;
    for (ToneSection s : order.get())
        if (!hidden->count(s)) out.push_back(s);
    return out;
}

bool ToneLayout::isVisible(ToneSection section) const { return !hidden->count(section); }

void ToneLayout::setVisible(ToneSection section, bool visible) {
    hidden.modify([&](auto& h) {
        if (visible)
            h.erase(section);
        else
            h.insert(section);
    });
}

void ToneLayout::showAll() {
    hidden.modify([](auto& h) { h.clear(); });
}

// Restores order and visibility, with the vectorscope hidden as on a first run. Folded sections
// and the migration flags are left alone.
void ToneLayout::resetLayout() {
    order = toneSection::allCases();
    hidden = std::set<ToneSection>{ToneSection::scope};
}

// Writes all three strings whichever one changed, and counts as one write.
void ToneLayout::persist() {
    store_.set(orderKey, joined(order.get()));
    store_.set(hiddenKey, joined(hidden.get()));
    store_.set(collapsedKey, joined(collapsed.get()));
    ++persists_;
}

// A missing text gives an empty set, just like a text without known tokens. A caller that must
// tell them apart checks the store first, as the constructor does for the folded sections.
std::set<ToneSection> ToneLayout::decodeSet(const std::optional<std::string>& text) {
    std::set<ToneSection> out;
    if (!text) return out;
    for (const auto& t : tokens(*text))
        if (auto s = toneSection::named(t)) out.insert(*s);
    return out;
}

}  // namespace derodedo
