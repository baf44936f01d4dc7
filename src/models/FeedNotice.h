#pragma once
// A short message from the maker carried by the signed model manifest, the
// rule that decides whether it is due on this machine, and its hand-over to
// the interface.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace derodedo {

class UserDefaults;

struct FeedNotice {
    std::string id;
    std::string text;
    std::optional<std::string> below;     // for application versions older than this
    std::optional<std::string> until;     // last day shown, "yyyy-MM-dd" (UTC)
    std::optional<std::string> platform;  // this build answers to "linux", in any case

    bool operator==(const FeedNotice&) const = default;

    // The user-defaults key of the ids already shown.
    static constexpr const char* shownKey = "feedNoticesShown";
    static constexpr const char* thisPlatform = "linux";

    // The manifest's "notice" object: "id" and "text" required texts, the
    // others optional texts (null counts as absent); none when it is not of
    // that shape. Other keys are ignored.
    static std::optional<FeedNotice> decode(const nlohmann::json& object);

    // Whether the notice is due now, for this user and this build.
    bool applies() const;
    bool applies(const UserDefaults& defaults, std::chrono::system_clock::time_point now,
                 std::string_view appVersion) const;

    // Whether version text `a` is strictly older than `b`: the first run of
    // digits and full stops of each, compared number by number, a missing
    // number counting as 0.
    static bool older(std::string_view a, std::string_view b);

    // When the notice applies, hands it to the show hook on the main loop;
    // with no hook set (no application state) it is dropped. Any thread;
    // returns at once.
    static void offer(const FeedNotice& notice);

    // Set by the application state (its showFeedNotice), cleared when it
    // goes. Called on the main loop only.
    static void setShowHook(std::function<void(const FeedNotice&)> hook);
};

}  // namespace derodedo
