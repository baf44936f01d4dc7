#pragma once
// A loopback HTTPS server for tests (https_server.py): 127.0.0.1, a port
// of the system's choosing, a certificate signed by an authority made for
// this test process. Routes are scripted from the test; every request is
// recorded with its method, path and headers. The server stops with the
// object (and by itself if the test process dies).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace derodedo::testing {

struct Route {
    std::string method = "GET";
    std::string path;
    int status = 200;
    std::string body;
    bool contentLength = true;  // false: the body ends where the connection ends
    std::vector<std::pair<std::string, std::string>> headers;
    // Sends the body `bytes` at a time with a pause of `seconds` after each.
    std::optional<std::pair<std::size_t, double>> trickle;
    // Sends this many bytes of the body, then nothing until the client goes.
    std::optional<std::size_t> stallAfter;
    // Sends this many bytes of the body, then cuts the connection.
    std::optional<std::size_t> dropAfter;
    // The status of each next request in turn (the last one kept once they
    // run out), in place of `status`.
    std::vector<int> statuses;
    // Also answers every path that begins with `path` and has no route of
    // its own.
    bool prefix = false;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t bodyLength = 0;
    std::string body;

    // The value of a header by case-insensitive name, or none.
    std::optional<std::string> header(const std::string& name) const;
};

class HttpsServer {
public:
    // Starts the server; throws std::runtime_error when it cannot.
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;
    // "127.0.0.1:<port>": a host as the share settings take it.
    std::string host() const;
    // The authority's certificate, for net::Http::Options::caFile.
    static std::filesystem::path caFile();

    void route(const Route& route);
    std::vector<RecordedRequest> requests();
    void clear();

private:
    std::string command(const std::string& json);

    pid_t pid_ = -1;
    int toServer_ = -1;
    void* fromServer_ = nullptr;  // FILE*
    int port_ = 0;
};

}  // namespace derodedo::testing
