#pragma once
// The seven sections of the tone panel and their one shared layout: order,
// hidden and folded sections, stored in the user defaults. The panel, the
// View menu and the Settings window's Panels pane work on the same object
// and see each other's changes at once. No Qt here.

#include "platform/Published.h"
#include "tone/AdjustmentState.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo {

class UserDefaults;

enum class ToneSection { histogram, scope, light, curves, levels, color, split };

namespace toneSection {

// Declaration order: the panel's default order.
const std::vector<ToneSection>& allCases();
std::string rawValue(ToneSection section);
std::optional<ToneSection> fromRawValue(std::string_view raw);
// A stored token: the British spelling of colour counts too.
std::optional<ToneSection> named(std::string_view token);
// The English display name, the translation key.
const char* label(ToneSection section);
bool hasSettings(ToneSection section);
// Wider than the state's own tests: output levels and the split balance
// count, because the header's reset clears them.
bool isActive(ToneSection section, const AdjustmentState& state);
// The section's fields back to a fresh state's values; nothing else.
void reset(ToneSection section, AdjustmentState& state);
// The state's own, narrower test (histogram and scope: never).
bool changesImage(ToneSection section, const AdjustmentState& state);

}  // namespace toneSection

class ToneLayout final : public ObservableObject {
public:
    static constexpr const char* orderKey = "toneSectionOrder";
    static constexpr const char* hiddenKey = "toneSectionHidden";
    static constexpr const char* collapsedKey = "toneSectionCollapsed";
    static constexpr const char* splitMovedKey = "toneSplitToBottom";
    static constexpr const char* scopeIntroducedKey = "toneScopeIntroduced";

    // Loads (and migrates) the layout stored in `store`.
    explicit ToneLayout(UserDefaults& store);

    // The one layout of the run, over the store the application state was
    // made with (a store of another file gets a layout of its own: tests).
    static ToneLayout& shared(UserDefaults& store);

    Published<std::vector<ToneSection>> order;
    Published<std::set<ToneSection>> hidden;
    Published<std::set<ToneSection>> collapsed;

    std::vector<ToneSection> visible() const;
    bool isVisible(ToneSection section) const;
    void setVisible(ToneSection section, bool visible);
    void showAll();
    void resetLayout();

    // Times the three strings were written (tests).
    int persists() const { return persists_; }

private:
    void persist();
    static std::set<ToneSection> decodeSet(const std::optional<std::string>& text);

    UserDefaults& store_;
    int persists_ = 0;
};

}  // namespace derodedo
