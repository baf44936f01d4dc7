#pragma once
// HTTPS requests over libcurl: GET and PUT, the body in memory or streamed,
// with idle time-outs and cancellation.
//
// What holds for every exchange, on purpose:
// - Only https. The server's certificate is always verified; a test trusts
//   its own throwaway authority through Options::caFile, which replaces the
//   system's bundle but never turns verification off.
// - Redirects are not followed: a 3xx comes back as the answer, so the
//   Authorization header never reaches another host.
// - No "Expect: 100-continue" on uploads.
// - A failure carries curl's own message with the address taken out (share
//   addresses hold their token), or "canceled" when the caller stopped it.
// Nothing here logs: requests carry credentials.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace derodedo::net {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";  // "GET" or "PUT"
    std::string url;             // formed by net::formURL
    std::vector<Header> headers;
    // The exchange fails when less than one byte a second flows for this
    // long, connecting included.
    int idleTimeoutSeconds = 60;
    // A limit on the whole exchange; 0 for none (downloads have none).
    int totalTimeoutSeconds = 0;
    // The body of a PUT: `bodyFile` when set (streamed from disk), else `body`.
    std::vector<std::uint8_t> body;
    std::filesystem::path bodyFile;
};

struct Response {
    long status = 0;
    std::vector<std::uint8_t> body;
};

class HttpError : public std::runtime_error {
public:
    HttpError(const std::string& text, bool canceled) : std::runtime_error(text), canceled_(canceled) {}
    // The caller's shouldContinue stopped the exchange; the text is "canceled".
    bool canceled() const { return canceled_; }

private:
    bool canceled_;
};

// How a streamed answer reaches its reader; every call runs on the thread
// that called Http::stream.
struct Receiver {
    // Once the final answer's headers are in: its status and its
    // Content-Length (-1 when none was sent). False stops the exchange.
    std::function<bool(long status, std::int64_t contentLength)> onResponse;
    // Each block of the body, in order. False stops the exchange.
    std::function<bool(std::span<const std::uint8_t>)> onData;
    // Polled while the exchange runs, about once a second even when nothing
    // arrives; false cancels it (HttpError, canceled).
    std::function<bool()> shouldContinue;
};

class Http {
public:
    struct Options {
        // Trust anchors in PEM in place of the system's bundle (tests).
        std::filesystem::path caFile;
    };

    Http();
    explicit Http(Options options);

    // The client of the application: the system's trust anchors.
    static std::shared_ptr<const Http> standard();

    // Performs the request and keeps the whole body, at most `maxBody` bytes
    // (a longer answer fails). Throws HttpError for a transport failure, a
    // refused certificate, a time-out, an oversized answer or a cancel.
    Response fetch(const Request& request, std::size_t maxBody,
                   const std::function<bool()>& shouldContinue = {}) const;

    struct Streamed {
        long status = 0;       // 0 when no answer came
        bool stopped = false;  // the receiver said stop
    };
    // Performs the request and hands the answer to `receiver` as it arrives.
    // A receiver's stop is no error: the caller knows its reason. Throws
    // HttpError as fetch does.
    Streamed stream(const Request& request, const Receiver& receiver) const;

private:
    Options options_;
};

}  // namespace derodedo::net
