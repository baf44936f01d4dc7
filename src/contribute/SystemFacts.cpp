/*
 * Reads facts about the machine from files under /etc and /proc, from system calls and from the
 * environment. Nothing is cached, so each call reads its source again. What cannot be read comes
 * back as none, 0, empty text or a general name, depending on the function.
 */
#include "contribute/SystemFacts.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace derodedo::SystemFacts {
namespace {

// Takes off one matching pair of quotes. The length check keeps a lone quote from being taken as
// both ends, and escapes inside the value stay as written.
std::string unquoted(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// The value of `key=` in a shell-style file of assignments.
std::optional<std::string> assignment(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    // The key must start the line, so "NAME" does not match "PRETTY_NAME=". The first match wins,
    // and a file that cannot be opened yields no lines.
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return unquoted(line.substr(key.size() + 1));
    return std::nullopt;
}

std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

std::optional<std::string> hostName() {
    if (auto pretty = assignment("/etc/machine-info", "PRETTY_HOSTNAME"); pretty && !trimmed(*pretty).empty())
        return trimmed(*pretty);
    // Zeroed and offered one byte short, so the name is terminated even when it is cut.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) return std::string(buf);
    return std::nullopt;
}

std::string osDescription() {
    std::string name = assignment("/etc/os-release", "PRETTY_NAME").value_or("Linux");
    struct utsname u {};
    const std::string release = ::uname(&u) == 0 ? u.release : "";
    return name + " (Linux " + release + ")";
}

std::optional<std::string> chip() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = trimmed(line.substr(colon + 1));
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

std::int64_t memoryGB() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::int64_t kb = 0;
    std::string unit;
    // Reads three fields at a time and stops at the first line that does not fit. The result is
    // rounded down: 16303428 kB is about 15.5 GiB and gives 15.
    while (in >> key >> kb >> unit)
        if (key == "MemTotal:") return (kb * 1024) >> 30;
    return 0;
}

std::string locale() {
    const char* v = std::getenv("LANG");
    std::string s = v ? v : "";
    // Cuts the encoding and modifier: "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes "C",
    // which counts as no locale.
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return {};
    return s;
}

std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast makes the
    // product 64-bit.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string isoTime(std::int64_t secs) {
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // Broken down as UTC, which the "Z" in the format promises.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string isoNow() {
    return isoTime(std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
}

}  // namespace derodedo::SystemFacts
