/*
 * Keeps a ledger in the settings store, from a file's resolved path to a stamp of its size and
 * modification time, beside a list of the same paths by age. record reads both, changes them and
 * writes them back under one mutex, so two threads cannot lose each other's entries; all takes the
 * same mutex.
 */
#include "hotfolder/HandExports.h"

#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace derodedo::HandExports {

namespace {

constexpr const char* ledgerKey = "handExports2";
constexpr const char* orderKey = "handExports2.order";

std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Call with the mutex held. After an unusable ledger, the next record starts again from an empty
// one.
std::map<std::string, std::string> readLedger(UserDefaults& store) {
    std::map<std::string, std::string> out;
    auto j = store.jsonValue(ledgerKey);
    if (!j || !j->is_object()) return {};
    for (auto it = j->begin(); it != j->end(); ++it) {
        if (!it->is_string()) return {};  // one bad value: the whole ledger is unusable
        out[it.key()] = it->get<std::string>();
    }
    return out;
}

// Different links to one file share a key. Where the path cannot be resolved, it is used as given.
std::string resolved(const std::filesystem::path& url) {
    std::error_code ec;
    auto p = std::filesystem::canonical(url, ec);
    return ec ? url.string() : p.string();
}

}  // namespace

std::optional<std::string> stamp(const std::filesystem::path& url) {
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Cut to whole milliseconds: 5 s and 7900000 ns give 5007, so a file of 2048 bytes is stamped
    // "2048|5007".
    const long long ms = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return std::to_string(static_cast<long long>(st.st_size)) + "|" + std::to_string(ms);
}

void record(const std::filesystem::path& url) { record(url, UserDefaults::standard()); }

void record(const std::filesystem::path& url, UserDefaults& store) {
    const auto s = stamp(url);
    if (!s) return;
    const std::string key = resolved(url);
    std::lock_guard guard(lock());
    auto ledger = readLedger(store);
    ledger[key] = *s;
    std::vector<std::string> order = store.stringArray(orderKey).value_or(std::vector<std::string>{});
    // Moves a path recorded again to the young end. A copy left behind would later drop its fresh
    // entry from the ledger.
    std::erase(order, key);
    order.push_back(key);
    // With two paths over cap, the two oldest leave both the ledger and the list, which keeps them
    // in step.
    if (order.size() > cap) {
        const std::size_t excess = order.size() - cap;
        for (std::size_t i = 0; i < excess; ++i) ledger.erase(order[i]);
        order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    store.setJSON(ledgerKey, nlohmann::json(ledger));
    store.setStringArray(orderKey, order);
}

std::map<std::string, std::string> all() { return all(UserDefaults::standard()); }

std::map<std::string, std::string> all(UserDefaults& store) {
    std::lock_guard guard(lock());
    return readLedger(store);
}

}  // namespace derodedo::HandExports
