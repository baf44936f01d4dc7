// The usage counters and their file.

#include "app/workflows/contribute/Usage.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace fs = std::filesystem;

namespace derodedo {

namespace {

// A counters file is a few kilobytes; anything far larger is not ours.
constexpr std::uintmax_t readLimit = std::uintmax_t{4} << 20;

// Empty until shared() makes the store, and again after forgetShared(). Shared ownership lets a
// delayed save hold a weak pointer to it.
std::shared_ptr<Usage>& holder() {
    static std::shared_ptr<Usage> usage;
    return usage;
}

std::int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The counters of the file's bytes: one object of integer members, else none.
std::optional<Usage::Counters> decode(const std::string& bytes) {
    // With exceptions turned off, broken text comes back as a discarded value.
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    Usage::Counters counters;
    for (const auto& [key, value] : json.items()) {
        // Unsigned values above the signed 64-bit maximum would turn negative in the conversion
        // below. One such member, or one like 3.5 or "7", rejects the whole file rather than
        // losing a single count.
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
        } else if (!value.is_number_integer()) {
            return std::nullopt;
        }
        counters[key] = value.get<std::int64_t>();
    }
    return counters;
}

}  // namespace

Usage& Usage::shared() {
    auto& usage = holder();
    if (!usage) usage = std::make_shared<Usage>();
    return *usage;
}

void Usage::forgetShared() { holder().reset(); }

fs::path Usage::file() { return paths::appSupport() / "usage.json"; }

std::int64_t Usage::dayNumber(std::int64_t secondsSince1970) {
    // Whole days, the fraction cut toward zero.
    return secondsSince1970 / 86400;
}

Usage::Usage() : counters(*this) {
    const fs::path path = file();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present, fails the size
    // query and is set aside like an unreadable file.
    if (fs::exists(fs::symlink_status(path, ec))) {
        std::optional<Counters> read;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec && size <= readLimit) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.good() || in.eof()) read = decode(bytes);
        }
        if (read) {
            counters = std::move(*read);
        } else {
            // The next save would write over it: the old counts are kept
            // beside it for whoever wants them back.
            fs::path aside = path;
            aside += ".bad";
            fs::rename(path, aside, ec);
            dlog(ec ? "usage: usage.json is unreadable and could not be set aside"
                    : "usage: usage.json is unreadable\u2014set aside as usage.json.bad");
        }
    }
    // Set in memory without scheduling a save; it reaches the file with the next one.
    if (!counters->contains("meta.firstDay"))
        counters.modify([](Counters& c) { c["meta.firstDay"] = dayNumber(wallSeconds()); });
}

void Usage::install() {
    usageHook = [](const std::string& name) { bump(name, 1); };
}

void Usage::bump(const std::string& name, std::int64_t by) {
    Usage& usage = shared();
    usage.counters.modify([&](Counters& c) { c[name] += by; });
    usage.scheduleSave();
}

void Usage::tally(const std::string& prefix, const std::string& value) { bump(prefix + "." + value, 1); }

void Usage::scheduleSave() {
    // Later changes do not push the timer back: bumps at 0 and 3 seconds are both written at 5.
    if (saveScheduled_) return;
    saveScheduled_ = true;
    // A weak pointer, so a waiting timer neither keeps a forgotten store alive nor saves it.
    std::weak_ptr<Usage> weak = holder();
    mainloop::postAfter(saveDelay, [weak] {
        if (auto usage = weak.lock()) usage->save();
    });
}

void Usage::saveNow() {
    auto& usage = holder();
    // Asks holder() rather than shared(), so quitting does not create a store just to find nothing
    // waiting.
    if (usage && usage->saveScheduled_) usage->save();
}

void Usage::holdSaves(bool held) {
    // Must change before save() runs, which would otherwise see the hold and only mark itself
    // waiting again.
    held_ = held;
    if (held || !std::exchange(waitingForRelease_, false)) return;
    if (auto& usage = holder()) usage->save();
}

void Usage::save() {
    // Cleared even when the save is held, so the next bump can schedule another.
    saveScheduled_ = false;
    if (held_) {
        waitingForRelease_ = true;
        return;
    }
    paths::ensureDirectory(paths::appSupport());
    // A failed write keeps the counts in memory for the next save.
    atomicfile::write(file(), nlohmann::json(counters.get()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace derodedo
