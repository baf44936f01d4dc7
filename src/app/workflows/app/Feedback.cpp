// Send Feedback: the note goes to the maker's drop as it is (a short text
// the user wrote to be read), or waits in the folder of held notes until
// the server takes it.

#include "app/state/AppState.h"

#include "contribute/Drop.h"
#include "contribute/SystemFacts.h"
#include "platform/AtomicFile.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/GuardedDelete.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace derodedo {

namespace {

// Sends the user's feedback note with a PUT and keeps on disk a note that did not get through.
// sendFeedback() builds the note, uploads it in the background and posts the status back to
// finishFeedbackSend(), which closes the sheet or calls hold(). A success also starts
// flushPendingFeedback(), which tries the held files one after another. sendingFeedback bars a
// second send and flushing_ a second flush; the background blocks touch neither, but post their
// results to the main loop, where the flags are cleared.
constexpr int noteChars = 4000;
constexpr std::size_t logLines = 120;
constexpr int feedbackTimeout = 30;
// Only the end of a larger log is read; the rotation keeps it near 20 MB.
constexpr std::uintmax_t logReadLimit = std::uintmax_t{32} << 20;

icu::UnicodeString unicode(const std::string& text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The first (or last) `count` user-perceived characters.
icu::UnicodeString graphemes(const icu::UnicodeString& text, int count, bool fromEnd) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the text is passed on uncut.
    if (U_FAILURE(status)) return text;
    it->setText(text);
    int32_t at = fromEnd ? it->last() : it->first();
    // Steps over whole characters until count is reached or the text runs out. For the last 2 of
    // "abcdef" the position goes 6, 5, 4 and "ef" is kept; "abc" with a count of 5 comes back
    // whole.
    for (int n = 0; n < count && at != icu::BreakIterator::DONE; ++n) at = fromEnd ? it->previous() : it->next();
    if (at == icu::BreakIterator::DONE) return text;
    return fromEnd ? icu::UnicodeString(text, at) : icu::UnicodeString(text, 0, at);
}

bool validUTF8(const std::string& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // A dry run with no buffer, which only measures the length. Valid text therefore ends in an
    // overflow status, or in the not-terminated warning when it is empty, and both count as valid
    // below.
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

// The span only points into the vector, which must outlive its use.
std::span<const std::uint8_t> asBytes(const std::vector<std::uint8_t>& v) { return std::span(v.data(), v.size()); }

std::shared_ptr<const net::Http> clientOf(const AppState& s) {
    // A client set on the state takes the place of the standard one.
    return s.dropHttp ? s.dropHttp : net::Http::standard();
}

// The status of one PUT of a note; none for a transport failure.
std::optional<long> putNote(const net::Http& http, const std::string& url, const std::string& token,
                            const std::vector<std::uint8_t>& note) {
    // A thrown error becomes an empty status, so callers can tell no answer at all from a refusal
    // by the server.
    try {
        return Drop::put(http, url, token, asBytes(note), feedbackTimeout);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path OnboardingFacet::pendingFeedbackDir() {
    // The folder is created on each call, so callers can write to it or list it at once.
    const fs::path dir = paths::appSupport() / "pending-feedback";
    paths::ensureDirectory(dir);
    return dir;
}

// Trims white space at both ends, then keeps the first 4000 characters. A text of white space
// alone comes out empty, which sendFeedback() takes as nothing to send.
std::string OnboardingFacet::feedbackNoteText(const std::string& typed) {
    const icu::UnicodeString u = unicode(typed);
    int32_t start = 0, end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        // moveIndex32 steps over a surrogate pair as one, so the trim cannot split a character.
        const int32_t prev = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(prev))) break;
        end = prev;
    }
    return utf8(graphemes(icu::UnicodeString(u, start, end - start), noteChars, false));
}

// Gives nothing when the log is missing, cannot be opened or is not valid UTF-8; the note then
// goes out without it.
std::optional<std::string> OnboardingFacet::feedbackLogTail(const fs::path& log) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(log, ec);
    if (ec) return std::nullopt;
    std::ifstream in(log, std::ios::binary);
    if (!in) return std::nullopt;
    // A 40 MB log skips its first 8 MB and reads the last 32.
    const std::uintmax_t skip = size > logReadLimit ? size - logReadLimit : 0;
    in.seekg(static_cast<std::streamoff>(skip));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A cut start falls inside a line: the partial line goes.
    if (skip > 0) bytes.erase(0, std::min(bytes.size(), bytes.find('\n') + 1));
    // Checked after the partial line is dropped, because a start inside a multi-byte character
    // would fail here.
    if (!validUTF8(bytes)) return std::nullopt;

    // The last non-empty lines, found from the end.
    std::vector<std::string> lines;
    std::size_t end = bytes.size();
    while (end > 0 && lines.size() < logLines) {
        // For "a\nb\n" the passes find an empty piece after the last newline, then "b", then "a",
        // where no newline is left and the loop ends.
        const std::size_t nl = bytes.rfind('\n', end - 1);
        const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
        std::string line = bytes.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Each line is redacted before it is kept, and empty lines do not count towards the 120.
        if (!line.empty()) lines.push_back(Drop::redactForUpload(line));
        if (nl == std::string::npos) break;
        end = nl;
    }
    // The lines were gathered newest first.
    std::reverse(lines.begin(), lines.end());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined.append(i ? "\n" : "").append(lines[i]);
    // The cut is made at the front, so the newest lines survive and the first one kept may be
    // incomplete.
    return utf8(graphemes(unicode(joined), noteChars, true));
}

void OnboardingFacet::sendFeedback() {
    auto& s = self();
    const std::string text = feedbackNoteText(s.feedbackText.get());
    // The second test stops another send while one is on its way.
    if (text.empty() || s.sendingFeedback.get()) return;
    const std::string token = s.correctionUploadToken.get();
    // Without a target the text stays in the sheet, and the status line says why.
    if (token.empty()) {
        s.statusMessage = displayText("No upload source set\u2014Settings (\u2318,).");
        return;
    }
    auto& store = s.settings().store();
    const std::string host = Drop::uploadHost(store);
    const std::string machine = s.machineID();
    // The seconds in the name let flushPendingFeedback() sort held notes by age, and the same name
    // is used for the upload and the held file.
    const std::string name = "derodedo-feedback-" + machine + "-" + std::to_string(Drop::nowSeconds()) + ".json";
    const auto url = Drop::putURL(host, token, name);
    if (!url) {
        s.statusMessage = "Uploads are not configured in this build.";
        return;
    }
    // Set only after the last early return, because finishFeedbackSend() is what clears it.
    s.sendingFeedback = true;

    nlohmann::json note = {
        {"machine", machine},
        {"app", std::string(buildinfo::projectVersion()).empty() ? std::string("?")
                                                                   : std::string(buildinfo::projectVersion())},
        {"text", text},
        {"sent", std::to_string(Drop::nowSeconds())},
        {"os", SystemFacts::osDescription()},
    };
    // The contact key is left out altogether when nothing remains after cleaning.
    if (const std::string contact = Drop::sanitizeContact(s.contributorContact.get()); !contact.empty())
        note["contact"] = contact;
    const bool withLog = s.feedbackIncludeLog.get();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The log is read and redacted with the upload, off the main thread.
    dispatch::async(dispatch::Priority::utility,
                    [weak, note = std::move(note), withLog, url = *url, token, name, http = clientOf(s)]() mutable {
                        if (withLog)
                            if (auto tail = feedbackLogTail(dlogPath())) note["log"] = *tail;
                        // dump() throws on invalid UTF-8 by default; the replace handler puts a
                        // substitute character there, so the note can still be sent.
                        const std::string dumped = note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                        std::vector<std::uint8_t> bytes(dumped.begin(), dumped.end());
                        const std::optional<long> status = putNote(*http, url, token, bytes);
                        mainloop::post([weak, bytes = std::move(bytes), name, status] {
                            // No answer becomes -1, which lies outside 200 to 299, so the note is
                            // held.
                            if (auto st = weak.lock()) st->finishFeedbackSend(bytes, name, status.value_or(-1));
                        });
                    });
}

void OnboardingFacet::finishFeedbackSend(const std::vector<std::uint8_t>& note, const std::string& name, long status) {
    auto& s = self();
    if (status >= 200 && status <= 299) {
        s.statusMessage = "Thanks\u2014feedback sent.";
        s.feedbackText = "";
        s.feedbackIncludeLog = false;
        s.showFeedback = false;
        // The server has just taken a note, so the held ones are tried now.
        flushPendingFeedback();
    } else {
        // Every other status lands here, refusals included; a later flush decides whether the file
        // is kept.
        hold(note, name);
    }
    // Reached on both paths, or the next send would be blocked.
    s.sendingFeedback = false;
}

bool OnboardingFacet::hold(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    auto& s = self();
    // Mode 0600 lets only the owner read and write the file. If the write fails, the text and the
    // sheet stay, so the user still has what was typed.
    if (!atomicfile::write(pendingFeedbackDir() / name, asBytes(bytes), 0600)) {
        s.statusMessage = "Couldn't send feedback, and couldn't save it.";
        return false;
    }
    dlog("feedbackqueue: held " + name + "\u2014will send when the server answers");
    s.statusMessage = "Saved\u2014your feedback will send when the server is reachable.";
    s.feedbackText = "";
    s.feedbackIncludeLog = false;
    s.showFeedback = false;
    return true;
}

void OnboardingFacet::flushPendingFeedback() {
    auto& s = self();
    // One flush at a time: a note sent by two would reach the server twice.
    if (flushing_) {
        // Requests made during a flush are merged into one more run after it.
        flushAgain_ = true;
        return;
    }
    std::vector<fs::path> notes;
    std::error_code ec;
    for (fs::directory_iterator it(pendingFeedbackDir(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") notes.push_back(it->path());
    if (ec || notes.empty()) return;
    const std::string token = s.correctionUploadToken.get();
    if (token.empty()) return;
    // Names carry their time: oldest first.
    std::sort(notes.begin(), notes.end());
    dlog("feedbackqueue: " + std::to_string(notes.size()) + " note(s) held, trying to send");
    // Set after the early returns, because only the block posted at the end clears it.
    flushing_ = true;

    const std::string host = Drop::uploadHost(s.settings().store());
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::utility, [weak, notes = std::move(notes), host, token, http = clientOf(s)] {
        std::size_t delivered = 0;
        for (const auto& path : notes) {
            std::ifstream in(path, std::ios::binary);
            // A file that cannot be read stays for a later flush and does not stop the others.
            if (!in) continue;
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.bad()) continue;
            const std::string name = path.filename().string();
            const auto url = Drop::putURL(host, token, name);
            if (!url) continue;
            const std::optional<long> status = putNote(*http, *url, token, bytes);
            // With no answer the file is kept and the next one is tried.
            if (!status) continue;
            if (*status >= 200 && *status <= 299) {
                // Deleted only once the server has accepted it, so an interrupted flush leaves the
                // unsent notes on disk.
                guarded::removeStoreFile(path);
                ++delivered;
            } else if (*status >= 400 && *status <= 499 && *status != 401 && *status != 403 && *status != 408 &&
                       *status != 429) {
                // Such a refusal, a 400 for example, is taken as final and the file goes. After
                // 401, 403, 408, 429 or a 5xx the file stays for another try.
                dlog("feedbackqueue: dropping " + name + "\u2014server refused it with " + std::to_string(*status));
                guarded::removeStoreFile(path);
            }
        }
        mainloop::post([weak, delivered] {
            auto st = weak.lock();
            if (!st) return;
            // Must come before the repeat below: with the flag still set, that call would only set
            // flushAgain_ again and return.
            st->flushing_ = false;
            if (delivered > 0) {
                dlog("feedbackqueue: delivered " + std::to_string(delivered) + " held note(s)");
                st->statusMessage = delivered == 1 ? std::string("Sent the feedback that was waiting.")
                                                   : "Sent " + std::to_string(delivered) +
                                                         " pieces of feedback that were waiting.";
            }
            // The exchange clears the request as it reads it, so one request leads to one more
            // run.
            if (std::exchange(st->flushAgain_, false)) st->flushPendingFeedback();
        });
    });
}

}  // namespace derodedo
