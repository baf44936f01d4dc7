/*
 * Turns a JSON object into a notice, decides from the user defaults, the clock and the application
 * version whether it is due, and passes a due one to the interface. decode checks the shape alone;
 * the day and version texts are interpreted when applies runs. offer runs applies on the calling
 * thread and posts a copy to the main loop, where the function last given to setShowHook is looked
 * up. That function is shared between threads and guarded by its mutex.
 */
#include "models/FeedNotice.h"

#include "platform/BuildInfo.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

namespace derodedo {
namespace {

struct Hook {
    std::mutex mutex;
    std::function<void(const FeedNotice&)> show;
};

// Built on the first call, which C++ makes thread-safe, so setShowHook and offer may come first in
// either order.
Hook& hook() {
    static Hook h;
    return h;
}

// A required text member; false when absent or not text.
bool requiredText(const nlohmann::json& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// An optional text member; false when present with another type.
bool optionalText(const nlohmann::json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    // out stays untouched here, so the field keeps its empty state. A wrong type fails instead: a
    // numeric "below" must not pass as no limit.
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Seconds since 1970 of 00:00 UTC on the day "yyyy-MM-dd"; none for any
// other text or a day that does not exist.
std::optional<std::int64_t> dayStartUTC(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    // days[1] is 28, plus 1 in a leap year: 29 February passes for 2000, which 400 divides, and
    // fails for 1900. The month was checked above, so the index stays within 0 to 11.
    if (*d > days[*m - 1] + (*m == 2 && leap ? 1 : 0)) return std::nullopt;
    using namespace std::chrono;
    const sys_days day = year_month_day(year(*y), month(static_cast<unsigned>(*m)), std::chrono::day(*d));
    // The second day of 1970 gives 86400; days before 1970 come out negative.
    return duration_cast<seconds>(day.time_since_epoch()).count();
}

// "v1.10-beta2" has the first run "1.10" and gives {1, 10}. "beta" has no run, is tried whole,
// does not parse and gives {0}; empty text gives an empty list, which older reads as zeros.
std::vector<std::uint64_t> versionNumbers(std::string_view text) {
    auto versionChar = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    // The first run of digits and full stops, or the whole text.
    std::string_view run = text;
    auto begin = std::find_if(text.begin(), text.end(), versionChar);
    if (begin != text.end()) {
        auto end = std::find_if_not(begin, text.end(), versionChar);
        run = text.substr(static_cast<std::size_t>(begin - text.begin()), static_cast<std::size_t>(end - begin));
    }
    std::vector<std::uint64_t> out;
    std::size_t from = 0;
    while (from <= run.size()) {
        std::size_t dot = run.find('.', from);
        if (dot == std::string_view::npos) dot = run.size();
        std::string_view piece = run.substr(from, dot - from);
        // Empty pieces add nothing, so "1..2" gives {1, 2}.
        if (!piece.empty()) {
            std::uint64_t v = 0;
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
            const bool whole = ec == std::errc() && end == piece.data() + piece.size() &&
                               v <= static_cast<std::uint64_t>(INT64_MAX);
            // A piece that is no number or exceeds INT64_MAX still takes its place as 0, so the
            // numbers after it do not shift.
            out.push_back(whole ? v : 0);
        }
        from = dot + 1;
    }
    return out;
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<FeedNotice> FeedNotice::decode(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    FeedNotice n;
    if (!requiredText(o, "id", n.id) || !requiredText(o, "text", n.text)) return std::nullopt;
    if (!optionalText(o, "below", n.below) || !optionalText(o, "until", n.until) ||
        !optionalText(o, "platform", n.platform))
        return std::nullopt;
    return n;
}

bool FeedNotice::older(std::string_view a, std::string_view b) {
    const auto x = versionNumbers(a), y = versionNumbers(b);
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const std::uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        // The first difference decides: "1.9" is older than "1.10" because 9 < 10, though it sorts
        // later as text.
        if (p != q) return p < q;
    }
    return false;
}

bool FeedNotice::applies(const UserDefaults& defaults, std::chrono::system_clock::time_point now,
                         std::string_view appVersion) const {
    if (platform && lower(*platform) != thisPlatform) return false;
    if (auto shown = defaults.stringArray(shownKey))
        if (std::find(shown->begin(), shown->end(), id) != shown->end()) return false;
    if (until) {
        // Text that dayStartUTC cannot read sets no end day.
        if (auto start = dayStartUTC(*until)) {
            const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
            if (nowSeconds > *start + 86400) return false;
        }
    }
    if (below && !older(appVersion.empty() ? "0" : appVersion, *below)) return false;
    return !text.empty();
}

bool FeedNotice::applies() const {
    return applies(UserDefaults::standard(), std::chrono::system_clock::now(), buildinfo::projectVersion());
}

void FeedNotice::offer(const FeedNotice& notice) {
    if (!notice.applies()) return;
    mainloop::post([notice] {
        std::function<void(const FeedNotice&)> show;
        {
            Hook& h = hook();
            std::lock_guard lock(h.mutex);
            // Copied under the lock and called after its release: a hook that itself calls
            // setShowHook would otherwise lock the same mutex twice.
            show = h.show;
        }
        if (show) show(notice);
    });
}

void FeedNotice::setShowHook(std::function<void(const FeedNotice&)> show) {
    Hook& h = hook();
    std::lock_guard lock(h.mutex);
    h.show = std::move(show);
}

}  // namespace derodedo
