/*
 * Runs a Python HTTPS server as a child process and steers it over two pipes, with one line of
 * JSON out and one line back for each command. The first use in a process makes a test authority
 * and a server certificate with openssl, and later servers share them. The constructor has to read
 * the server's first line, which carries the port, before any command is sent. Bodies cross the
 * pipe as base64.
 */
#include "HttpsServer.h"

#include "Scratch.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace derodedo::testing {
namespace fs = std::filesystem;

namespace {

// Takes three bytes at a time as 24 bits and writes them as four 6-bit digits.
std::string base64(const std::string& bytes) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from turning negative and filling the higher bits with
        // ones.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {a[(v >> 18) & 63], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // One or two bytes are left. The missing ones count as zero bits and their digits become "=":
    // "M" gives "TQ==", "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {a[(v >> 18) & 63], a[(v >> 12) & 63], i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

std::string unbase64(const std::string& text) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        // Padding and line breaks are skipped, since they carry no bits.
        if (d < 0) continue;
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        // A byte goes out once eight bits are there. For "TQ==", T (19) and Q (16) make 1232 in 12
        // bits; shifted right by 4 that is 77, "M", and the last 4 bits are dropped. Older bits
        // shifted off the top of v are already written.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((v >> bits) & 0xFF));
        }
    }
    return out;
}

// Runs a program to its end with its output discarded, and throws unless it exits with 0.
// posix_spawn does not search PATH, so args[0] must be a path; args[1] must exist too, as the
// error message names it.
void runOrThrow(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // argv needs writable strings, and its pointers lead into this copy, which must stay unchanged
    // until the spawn.
    std::vector<std::string> copy = args;
    for (auto& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " " + args[1] + " failed");
}

// The authority and the server's certificate, made once per test process
// in a folder of its own.
struct Certificates {
    fs::path dir, ca, cert, key;
};

// The order matters: the authority's key and certificate come first, then the server's key and
// request, and last the signing, which reads them all.
Certificates makeCertificates() {
    const fs::path dir = makeScratchFolder("tls-");
    Certificates out{dir, dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const std::string d = dir.string();
    const std::string openssl = DERODEDO_OPENSSL;
    runOrThrow({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Derodedo Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    runOrThrow({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"});
    // Clients that connect by IP address check it against the IP entry here, not against the CN.
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                     "basicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n";
    runOrThrow({openssl, "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext.cnf"});
    return out;
}

// Never destroyed, so the exit handler that removes the folder still reads
// its path: a static's destructor runs before the handlers registered while
// it was being made.
const Certificates& certificates() {
    static const Certificates* c = [] {
        // If this throws, the static stays unset and the next call tries again in a new folder.
        const auto* made = new Certificates(makeCertificates());
        std::atexit([] { scratchRemoveAll(certificates().dir); });
        return made;
    }();
    return *c;
}

}  // namespace

// Returns the first match when a header occurs more than once.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return std::nullopt;
}

fs::path HttpsServer::caFile() { return certificates().ca; }

HttpsServer::HttpsServer() {
    // Fetched before the pipes are opened, because the first call runs openssl and can throw.
    const Certificates& c = certificates();
    int in[2], out[2];
    // Close-on-exec, so no other child holds the server's stdin open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not inherit close-on-exec, so the child keeps its stdin and
    // stdout while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {DERODEDO_PYTHON3, DERODEDO_HTTPS_SERVER, c.cert.string(), c.key.string()};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toServer_ = in[1];
    fromServer_ = fdopen(out[0], "r");
    if (rc != 0) throw std::runtime_error("cannot start the test server");
    char* line = nullptr;
    std::size_t cap = 0;
    // Blocks until the server has written its first line. End of file here means that it exited
    // without one.
    if (getline(&line, &cap, static_cast<FILE*>(fromServer_)) <= 0) {
        std::free(line);
        throw std::runtime_error("the test server did not start");
    }
    port_ = nlohmann::json::parse(line).at("port").get<int>();
    std::free(line);
}

// Closing the server's stdin is its signal to stop, so that must come before waitpid, which would
// otherwise wait for a server still reading commands.
HttpsServer::~HttpsServer() {
    if (toServer_ >= 0) ::close(toServer_);
    if (fromServer_) std::fclose(static_cast<FILE*>(fromServer_));
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpsServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

// Sends one command and waits for its one-line answer. The JSON must not contain a raw line break,
// which would split it into two commands; dump() without an indent writes none.
std::string HttpsServer::command(const std::string& json) {
    const std::string line = json + "\n";
    if (::write(toServer_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the test server went away");
    char* answer = nullptr;
    std::size_t cap = 0;
    if (getline(&answer, &cap, static_cast<FILE*>(fromServer_)) <= 0) {
        std::free(answer);
        throw std::runtime_error("the test server did not answer");
    }
    std::string text(answer);
    std::free(answer);
    return text;
}

// Optional settings are sent only when set. The body goes as base64 because dump() throws on
// strings that are not valid UTF-8.
void HttpsServer::route(const Route& r) {
    nlohmann::json j = {{"op", "route"},     {"method", r.method},       {"path", r.path},
                        {"status", r.status}, {"body", base64(r.body)}, {"contentLength", r.contentLength}};
    j["headers"] = nlohmann::json::array();
    // Each header becomes a [name, value] pair in a list, which keeps the order and repeated names
    // that an object would lose.
    for (const auto& [k, v] : r.headers) j["headers"].push_back({k, v});
    if (r.trickle) j["trickle"] = {r.trickle->first, r.trickle->second};
    if (r.stallAfter) j["stallAfter"] = *r.stallAfter;
    if (!r.statuses.empty()) j["statuses"] = r.statuses;
    if (r.prefix) j["prefix"] = true;
    if (r.dropAfter) j["dropAfter"] = *r.dropAfter;
    // The answer is not used but must be read, or the next requests() would take it for its own.
    command(j.dump());
}

std::vector<RecordedRequest> HttpsServer::requests() {
    auto j = nlohmann::json::parse(command(R"({"op":"requests"})"));
    std::vector<RecordedRequest> out;
    for (const auto& r : j.at("requests")) {
        RecordedRequest rec;
        rec.method = r.at("method").get<std::string>();
        rec.path = r.at("path").get<std::string>();
        for (const auto& h : r.at("headers")) rec.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
        rec.bodyLength = r.at("bodyLength").get<std::size_t>();
        // The body is optional in the answer; without it rec.body stays empty while bodyLength
        // still tells the size.
        if (r.contains("body")) rec.body = unbase64(r.at("body").get<std::string>());
        out.push_back(std::move(rec));
    }
    return out;
}

void HttpsServer::clear() { command(R"({"op":"clear"})"); }

}  // namespace derodedo::testing
