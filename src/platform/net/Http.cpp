/*
 * Runs one blocking libcurl transfer per call and turns its C callbacks into the receiver's
 * functions. stream checks the request, sets up a fresh handle and an Exchange on its own stack,
 * then performs; the callbacks find that Exchange through their user pointer and record in it why
 * they stopped. Once curl has returned, stream reads those records before curl's result code and
 * rethrows, throws or returns. fetch is stream with a receiver that gathers the body up to a
 * limit.
 */
#include "platform/net/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

namespace derodedo::net {
namespace {

void globalInit() {
    // curl's global setup must be done once before handles are used; call_once makes concurrent
    // first requests wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state one transfer shares with its callbacks. When a callback aborts, curl reports just a
// generic failure, so stopped, canceled and error keep the real reason for stream to read
// afterwards. The pointers and the span are borrowed: stream closes the file, and the receiver and
// request outlive the call.
struct Exchange {
    CURL* curl = nullptr;
    const Receiver* receiver = nullptr;
    long status = 0;
    bool finalSeen = false;
    bool stopped = false;
    bool canceled = false;
    std::exception_ptr error;  // never unwound through curl's C frames
    // The PUT body.
    std::span<const std::uint8_t> memory;
    std::size_t memoryAt = 0;
    std::FILE* file = nullptr;
};

// curl hands over one header line per call, so the blank line is the cue that a block is complete.
// Returning anything but the given length aborts the transfer, which is how a stop or an exception
// takes effect. After the final block, finalSeen lets later header lines, such as trailers, pass
// without a second onResponse.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (ex.finalSeen || (line != "\r\n" && line != "\n")) return length;
    // The blank line that ends a header block; 1xx blocks come before the
    // final answer.
    long code = 0;
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;
    ex.status = code;
    ex.finalSeen = true;
    curl_off_t contentLength = -1;
    curl_easy_getinfo(ex.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    if (!ex.receiver->onResponse) return length;
    try {
        if (ex.receiver->onResponse(code, contentLength < 0 ? -1 : static_cast<std::int64_t>(contentLength)))
            return length;
        ex.stopped = true;
    } catch (...) {
        ex.error = std::current_exception();
    }
    return 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // An empty block must return its length of 0 here, before the receiver could see it.
    if (!ex.receiver->onData || length == 0) return length;
    try {
        if (ex.receiver->onData(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) return length;
        ex.stopped = true;
    } catch (...) {
        ex.error = std::current_exception();
    }
    return 0;
}

// A non-zero return makes curl abort the transfer; zero lets it go on.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& ex = *static_cast<Exchange*>(user);
    if (!ex.receiver->shouldContinue) return 0;
    try {
        if (ex.receiver->shouldContinue()) return 0;
        ex.canceled = true;
    } catch (...) {
        ex.error = std::current_exception();
    }
    return 1;
}

// Fills curl's upload buffer from the file when there is one, else from memory. Returning 0 ends
// the body, so a read error needs the separate abort code or it would pass for the end of the
// file.
std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t room = size * count;
    if (ex.file) {
        const std::size_t n = std::fread(buffer, 1, room, ex.file);
        if (n == 0 && std::ferror(ex.file)) return CURL_READFUNC_ABORT;
        return n;
    }
    // memoryAt never passes the body's size, so the subtraction cannot wrap. With 10 bytes, 8 sent
    // and room for 4, it copies 2; the next call returns 0.
    const std::size_t n = std::min(room, ex.memory.size() - ex.memoryAt);
    if (n > 0) std::memcpy(buffer, ex.memory.data() + ex.memoryAt, n);
    ex.memoryAt += n;
    return n;
}

// A line break inside a name or value would end the header early and let the rest be sent as
// further headers.
bool headerSafe(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// curl's messages may quote the address; a share's address holds its token.
std::string withoutAddress(std::string message, const std::string& url) {
    auto cut = [&](const std::string& part) {
        if (part.empty()) return;
        for (std::size_t at; (at = message.find(part)) != std::string::npos;)
            message.replace(at, part.size(), "<address>");
    };
    cut(url);
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    // The path and what follows are cut as well, since a message may quote them without the host.
    // The search starts past "://", so its slashes are not taken for the path. A bare "/" is left
    // alone, or each slash in the message would be replaced.
    if (path != std::string::npos && path + 1 < url.size()) cut(url.substr(path));
    return message;
}

// Frees the handle and the header list on each way out of stream, thrown errors included. curl
// does not copy the list, so it has to live until the transfer is over.
struct CurlHandle {
    CURL* curl;
    curl_slist* headers = nullptr;
    CurlHandle() : curl(curl_easy_init()) {}
    ~CurlHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

}  // namespace

Http::Http() = default;
Http::Http(Options options) : options_(std::move(options)) {}

std::shared_ptr<const Http> Http::standard() {
    static const auto client = std::make_shared<const Http>();
    return client;
}

Http::Streamed Http::stream(const Request& request, const Receiver& receiver) const {
    globalInit();
    const bool put = request.method == "PUT";
    if (!put && request.method != "GET") throw std::invalid_argument("Http: only GET and PUT");
    for (const Header& h : request.headers)
        if (!headerSafe(h.name) || !headerSafe(h.value) || h.name.empty())
            throw std::invalid_argument("Http: a header holds a line break");
    // Asked once before any connection is made, so a request already canceled sends nothing.
    if (receiver.shouldContinue && !receiver.shouldContinue()) throw HttpError("canceled", true);

    CurlHandle handle;
    if (!handle.curl) throw HttpError("out of memory", false);
    CURL* curl = handle.curl;
    Exchange ex;
    ex.curl = curl;
    ex.receiver = &receiver;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
    // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    // At least 1, because curl reads 0 as its own default for the connect limit and as no check at
    // all for the low-speed time.
    const long idle = std::max(1, request.idleTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle);
    if (request.totalTimeoutSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.totalTimeoutSeconds));

    for (const Header& h : request.headers)
        handle.headers = curl_slist_append(handle.headers, (h.name + ": " + h.value).c_str());

    std::FILE* file = nullptr;
    if (put) {
        curl_off_t size = 0;
        if (!request.bodyFile.empty()) {
            file = std::fopen(request.bodyFile.c_str(), "rb");
            if (!file) throw HttpError(std::strerror(errno), false);
            std::error_code ec;
            size = static_cast<curl_off_t>(std::filesystem::file_size(request.bodyFile, ec));
            if (ec) {
                std::fclose(file);
                throw HttpError(ec.message(), false);
            }
            ex.file = file;
        } else {
            ex.memory = request.body;
            size = static_cast<curl_off_t>(request.body.size());
        }
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
        // A header name with nothing after the colon tells curl to leave out the one it would add
        // itself.
        handle.headers = curl_slist_append(handle.headers, "Expect:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    // curl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);

    const CURLcode rc = curl_easy_perform(curl);
    // Closed before the checks below, several of which throw.
    if (file) std::fclose(file);

    // The receiver's own outcome comes before rc: after an abort by a callback, rc is an error too
    // and would hide the exception, the cancel or the stop.
    if (ex.error) std::rethrow_exception(ex.error);
    if (ex.canceled) throw HttpError("canceled", true);
    if (ex.stopped) return {ex.status, true};
    if (rc != CURLE_OK) {
        std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
        throw HttpError(withoutAddress(std::move(text), request.url), false);
    }
    long code = ex.status;
    // With no final header block seen, curl's last code is used, 0 if it received none.
    if (!ex.finalSeen) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return {code, false};
}

Response Http::fetch(const Request& request, std::size_t maxBody,
                     const std::function<bool()>& shouldContinue) const {
    Response response;
    bool oversized = false;
    Receiver receiver;
    receiver.onData = [&](std::span<const std::uint8_t> block) {
        // The body never exceeds maxBody, so the subtraction cannot wrap. With a limit of 10 and 8
        // bytes held, a block of 3 is refused whole, while a block of 2 still fits.
        if (block.size() > maxBody - response.body.size()) {
            oversized = true;
            return false;
        }
        response.body.insert(response.body.end(), block.begin(), block.end());
        return true;
    };
    receiver.shouldContinue = shouldContinue;
    const Streamed done = stream(request, receiver);
    // stream reports a receiver's stop as a normal return, so the flag is what turns it into an
    // error here.
    if (oversized) throw HttpError("the answer is larger than " + std::to_string(maxBody) + " bytes", false);
    response.status = done.status;
    return response;
}

}  // namespace derodedo::net
