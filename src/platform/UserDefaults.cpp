/*
 * Keeps the settings as one JSON object in memory and copies it to a file from a background
 * thread. A setter replaces its value under the reader-writer lock, marks the store dirty, wakes
 * the writer and then calls the watchers on its own thread. The writer waits half a second and
 * writes a snapshot; flush and the destructor write through the same routine. Readers copy a value
 * out under a shared lock and convert the copy. The lock on the values and the mutex on the
 * writer's flags are never held together; the file mutex is taken before the values lock.
 */
#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/DefaultsChanges.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

namespace derodedo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Bytes have no JSON form of their own; they are stored as {"$data": base64}.
constexpr const char* kDataKey = "$data";

// Three bytes make 24 bits, cut into four groups of six. A single last byte 0x4D becomes 0x4D0000,
// whose first two groups are 19 and 16, so the text is "TQ==".
std::string base64Encode(const std::vector<std::uint8_t>& in) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Adding to i, rather than taking 2 from the size, keeps the unsigned arithmetic from wrapping
    // when the input has fewer than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    if (i < in.size()) {
        std::uint32_t v = in[i] << 16;
        if (i + 1 < in.size()) v |= in[i + 1] << 8;
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += i + 1 < in.size() ? tbl[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects six bits a character and puts out a byte whenever eight are waiting. For "TQ==", 19 and
// 16 give 1232 in 12 bits; shifted right by 4 that is 0x4D, and the four bits left over are
// dropped. The first '=' ends the text, and a character outside the alphabet, a line break
// included, gives none.
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        int v = val(c);
        if (v < 0) return std::nullopt;
        // Bits already put out run off the top of the unsigned value; at most 12 are ever waiting,
        // so none still needed is lost.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// The one-member test keeps a dictionary that has other entries beside this key a dictionary.
bool isData(const json& v) { return v.is_object() && v.size() == 1 && v.contains(kDataKey) && v[kDataKey].is_string(); }

// The whole text must be used up: "12" gives 12, while "12px" and "12 " give none because reading
// stops before the end. Leading blanks are skipped by the stream.
std::optional<double> parseNumber(const std::string& s) {
    std::istringstream in(s);
    double d;
    if (in >> d && in.eof()) return d;
    return std::nullopt;
}
}  // namespace

struct UserDefaults::Impl {
    fs::path file;
    // Guards values. Mutable, so that the const readers can take it shared.
    mutable std::shared_mutex lock;
    json values = json::object();

    // Writes behind: a change marks the store dirty and wakes the writer,
    // which waits a moment so that a burst of changes costs one write.
    std::mutex writerMutex;
    // Waited on with writerMutex, which also guards dirty, stopping and held; change those three
    // only under it.
    std::condition_variable writerWake;
    bool dirty = false;
    bool stopping = false;
    // While held, changes stay in memory: the file is neither made nor
    // changed until the hold ends (the terms of use not yet accepted).
    bool held = false;
    std::thread writer;

    // A file that can't be opened leaves values as they were. Only an object is accepted, since
    // settings are looked up by key; valid JSON such as [1] is set aside just like text that fails
    // to parse.
    void load() {
        std::ifstream in(file, std::ios::binary);
        if (!in) return;
        try {
            json j = json::parse(in);
            if (j.is_object()) {
                values = std::move(j);
                return;
            }
        } catch (const std::exception&) {
        }
        in.close();
        setAside();
    }

    // A damaged settings file starts the user with defaults, and its bytes
    // are kept as defaults.corrupt-<seconds>.json: what the user had set may
    // still be read out of it, and the next write makes a new file.
    void setAside() {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        const std::string stem = file.stem().string() + ".corrupt-" + std::to_string(seconds);
        fs::path aside = file.parent_path() / (stem + ".json");
        // A second damaged file within the same second finds the name taken and gets "-1" after
        // the seconds, then "-2", and so on.
        for (int i = 1; fs::exists(aside) && i < 100; ++i)
            aside = file.parent_path() / (stem + "-" + std::to_string(i) + ".json");
        std::error_code ec;
        // With an error code the rename reports failure instead of throwing, so the store still
        // starts, with the reason in the log.
        fs::rename(file, aside, ec);
        dlog("settings: " + file.filename().string() + " could not be read; " +
             (ec ? "it could not be kept aside (" + ec.message() + ")" : "kept as " + aside.filename().string()) +
             "; starting with defaults");
    }

    // Held from the snapshot to the end of its write: the writer behind and
    // a flush may write at once, and the one that writes last must hold the
    // newer values, or a flush is undone by an older write landing after it.
    std::mutex fileMutex;

    // The values are locked only while they are turned into text, so readers and setters don't
    // wait for the disk. False means that the directory or the file could not be written.
    bool writeNow() {
        std::lock_guard f(fileMutex);
        std::string text;
        {
            std::shared_lock r(lock);
            // Text that is not UTF-8 (a file name from an odd volume, a
            // pasted byte string) is written with replacement characters:
            // a throw here would end the program from the writer thread.
            text = values.dump(1, ' ', false, json::error_handler_t::replace);
        }
        if (!paths::ensureDirectory(file.parent_path())) return false;
        return atomicfile::write(file, text, 0600);
    }

    // Runs on the writer thread until stopping is set. It holds writerMutex except while waiting
    // and while writing.
    void writerLoop() {
        std::unique_lock l(writerMutex);
        for (;;) {
            writerWake.wait(l, [&] { return (dirty && !held) || stopping; });
            if (stopping) return;
            // Only stopping cuts this wait short. Changes at 0, 100 and 400 ms all land in the one
            // write at about 500 ms.
            writerWake.wait_for(l, std::chrono::milliseconds(500), [&] { return stopping; });
            if (stopping) return;  // the destructor writes the last state
            // A hold may have begun during the wait. dirty stays set, so the write happens once
            // the hold is released.
            if (held) continue;
            // Cleared before the snapshot is taken: a change that comes during the write sets it
            // again and gets a write of its own. Clearing it afterwards would lose that change.
            dirty = false;
            l.unlock();
            writeNow();
            l.lock();
        }
    }

    // The flag is set under the mutex so that the writer can't check it, miss the change and then
    // sleep through the wake-up.
    void changed() {
        {
            std::lock_guard l(writerMutex);
            dirty = true;
        }
        writerWake.notify_one();
    }

    // Returns a copy, so no reference into values outlives the lock and callers can convert it at
    // leisure.
    std::optional<json> get(const std::string& key) const {
        std::shared_lock r(lock);
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return *it;
    }

    // Adds the key or replaces its value. The values lock is released before changed() takes
    // writerMutex.
    void put(const std::string& key, json v) {
        {
            std::unique_lock w(lock);
            values[key] = std::move(v);
        }
        changed();
    }
};

namespace {

// One table for all stores; each entry names the store it watches. Ids count up from 1 and the map
// is ordered by id, so callbacks run in the order they were registered.
struct ChangeWatchers {
    std::mutex mutex;
    std::map<int, std::pair<const UserDefaults*, defaults::ChangeCallback>> callbacks;
    int next = 1;
};

ChangeWatchers& watchers() {
    static ChangeWatchers w;
    return w;
}

// Callbacks are copied out and called without the mutex, so one may add or remove watchers without
// deadlock. One removed after the copy was made can still be called for this change.
void notifyChange(const UserDefaults* store, const std::string& key) {
    std::vector<defaults::ChangeCallback> now;
    {
        auto& w = watchers();
        std::lock_guard l(w.mutex);
        for (const auto& [id, entry] : w.callbacks)
            if (entry.first == store) now.push_back(entry.second);
    }
    for (const auto& fn : now) fn(key);
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults store(paths::appConfig() / "defaults.json");
    return store;
}

// The thread starts last because it uses the file path and the values set up before it.
UserDefaults::UserDefaults(fs::path file) : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(file);
    impl_->load();
    impl_->writer = std::thread([this] { impl_->writerLoop(); });
}

// Joining first lets a write under way finish, so the last write here has the newest values.
// Changes made under a hold that is still on are not written.
UserDefaults::~UserDefaults() {
    bool pending;
    {
        std::lock_guard l(impl_->writerMutex);
        impl_->stopping = true;
        pending = impl_->dirty && !impl_->held;
    }
    impl_->writerWake.notify_all();
    impl_->writer.join();
    if (pending) impl_->writeNow();
}

const fs::path& UserDefaults::file() const { return impl_->file; }

// The order matters: integers also count as numbers, and data is also an object, so the narrower
// test comes first. A stored JSON null reads as missing.
UserDefaults::Kind UserDefaults::kind(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v) return Kind::missing;
    if (v->is_boolean()) return Kind::boolean;
    if (v->is_number_integer()) return Kind::integer;
    if (v->is_number()) return Kind::real;
    if (v->is_string()) return Kind::text;
    if (isData(*v)) return Kind::data;
    if (v->is_array()) return Kind::array;
    if (v->is_object()) return Kind::dictionary;
    return Kind::missing;
}

// Text is compared without regard to case, then tried as a number: "Yes" and "2" are true, "no"
// and "0.0" are false. Data, arrays and dictionaries give false.
bool UserDefaults::boolean(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        // tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == "true" || s == "yes") return true;
        auto n = parseNumber(s);
        return n && *n != 0;
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    // Tested before the general number case so that a large integer doesn't pass through a double
    // and lose digits.
    if (v->is_number_integer()) return v->get<std::int64_t>();
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
    if (v->is_string()) {
        auto n = parseNumber(v->get<std::string>());
        return n ? static_cast<std::int64_t>(*n) : 0;
    }
    return 0;
}

double UserDefaults::real(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parseNumber(v->get<std::string>()).value_or(0);
    return 0;
}

std::optional<std::string> UserDefaults::text(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    // A real takes its JSON form, so 2.0 reads as "2.0" and stays distinct from the integer 2.
    // Booleans give none.
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v || !isData(*v)) return std::nullopt;
    return base64Decode((*v)[kDataKey].get<std::string>());
}

// One element that isn't text makes the whole result none: ["a", 1] is refused, while an empty
// array gives an empty list.
std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<bool> UserDefaults::storedBool(const std::string& key) const {
    auto v = impl_->get(key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::storedInteger(const std::string& key) const {
    auto v = impl_->get(key);
    if (v && v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> UserDefaults::storedReal(const std::string& key) const {
    auto v = impl_->get(key);
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

// Filters out only data; text, numbers and booleans come back as JSON too.
std::optional<json> UserDefaults::jsonValue(const std::string& key) const {
    auto v = impl_->get(key);
    if (!v || isData(*v)) return std::nullopt;
    return v;
}

// As in the other setters, the watchers run after the value is in place, so a callback that reads
// the key sees the new one. They are called even when the value equals the old one.
void UserDefaults::set(const std::string& key, bool value) {
    impl_->put(key, value);
    notifyChange(this, key);
}
void UserDefaults::set(const std::string& key, std::int64_t value) {
    impl_->put(key, value);
    notifyChange(this, key);
}
void UserDefaults::set(const std::string& key, double value) {
    impl_->put(key, value);
    notifyChange(this, key);
}
void UserDefaults::set(const std::string& key, const std::string& value) {
    impl_->put(key, value);
    notifyChange(this, key);
}
void UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& value) {
    // The double braces make an object with one member, not an array: the byte 0x4D is stored as
    // {"$data": "TQ=="}.
    impl_->put(key, nlohmann::json{{kDataKey, base64Encode(value)}});
    notifyChange(this, key);
}
void UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    impl_->put(key, nlohmann::json(value));
    notifyChange(this, key);
}
void UserDefaults::setJSON(const std::string& key, const nlohmann::json& value) {
    impl_->put(key, value);
    notifyChange(this, key);
}

// Removing a key that isn't there still schedules a write and calls the watchers.
void UserDefaults::remove(const std::string& key) {
    {
        std::unique_lock w(impl_->lock);
        impl_->values.erase(key);
    }
    impl_->changed();
    notifyChange(this, key);
}

// The store's address is its identity here. The callback is kept until its id is removed, so what
// it captures must live that long.
int defaults::onChange(const UserDefaults& store, ChangeCallback fn) {
    auto& w = watchers();
    std::lock_guard l(w.mutex);
    const int id = w.next++;
    w.callbacks.emplace(id, std::make_pair(&store, std::move(fn)));
    return id;
}

void defaults::removeOnChange(int id) {
    auto& w = watchers();
    std::lock_guard l(w.mutex);
    w.callbacks.erase(id);
}

// Clearing dirty first spares the writer a second write of the same values. Under a hold dirty is
// left set, so the changes are still written after release.
bool UserDefaults::flush() {
    {
        std::lock_guard l(impl_->writerMutex);
        if (impl_->held) return true;
        impl_->dirty = false;
    }
    return impl_->writeNow();
}

// The writer's wait depends on held, so it must be woken on release; changes waiting then go out
// half a second later.
void UserDefaults::holdWrites(bool held) {
    {
        std::lock_guard l(impl_->writerMutex);
        impl_->held = held;
    }
    impl_->writerWake.notify_one();
}

// Values are emptied first because load() leaves them alone when there is no file. Watchers are
// not called.
void UserDefaults::reload() {
    {
        std::unique_lock w(impl_->lock);
        impl_->values = nlohmann::json::object();
    }
    impl_->load();
}

}  // namespace derodedo
