#pragma once
// The two legal documents that ship among the resources (terms of use and
// privacy notice): their texts, the edition each one names, the user's
// acceptance of the pair, and the local stores the privacy pane lists.
//
// A build whose documents cannot be read (missing, not UTF-8, or naming no
// edition) never counts as accepted: whoever asks before sending anything
// holds, and no stored key unlocks it. Nothing here is cached; every call
// reads the resource again.

#include "app/state/StateTypes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {
class UserDefaults;
}

namespace derodedo::LegalDocs {

using Doc = LegalDoc;

inline constexpr const char* unreadableVersion = "unreadable";
inline constexpr const char* acceptedVersionKey = "acceptedTermsVersion";
inline constexpr const char* acceptedAtKey = "acceptedTermsAt";

// Both documents, terms first.
std::vector<Doc> allDocs();
// The document named by its identifier ("legal-terms", "legal-privacy").
std::optional<Doc> fromRaw(const std::string& raw);

// The document's text, or a short stand-in that names it and the support
// address when its file is missing or not UTF-8.
std::string text(Doc doc);
// The edition: the first yyyy-mm-dd on the second non-empty line, else that
// line trimmed to 40 characters; "unreadable" when the file is missing, not
// UTF-8, or has fewer than two non-empty lines.
std::string version(Doc doc);
// The version rule on a text (both documents' files go through it).
std::string versionOf(const std::string& markdown);
// Found, UTF-8 and versioned.
bool readable(Doc doc);
bool allReadable();

std::optional<std::string> acceptedVersion(const UserDefaults& defaults);
std::optional<std::chrono::system_clock::time_point> acceptedAt(const UserDefaults& defaults);
// "<terms version>|<privacy version>".
std::string acceptanceKey();
// A stored key in words.
std::string describe(const std::string& acceptance);
// True when the current pair was never accepted, or when a document cannot
// be read (then it logs that once per run, and nothing may be sent).
bool needsAcceptance(const UserDefaults& defaults);
bool isFirstAcceptance(const UserDefaults& defaults);
// Stores the acceptance of the current pair; refused (logged) while a
// document cannot be read.
void accept(UserDefaults& defaults);

// The words the status line shows while a document cannot be read.
std::string unreadableStatus();

// One store of the application's on this computer.
struct LocalStore {
    std::string name;
    std::string what;
    std::filesystem::path url;
    std::vector<std::filesystem::path> excluding;  // folders another store counts
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    bool exists() const { return files > 0; }
};

// The four stores, unmeasured: the application folder (less the repaired
// images and the corrections), the repaired images, the corrections waiting
// to be sent, and the debug log this run writes.
std::vector<LocalStore> localStoreList();
// Counts files and bytes below the store: hidden entries, symbolic links and
// the excluded folders are passed over. Blocking; run it off the main thread.
void measure(LocalStore& store);
std::vector<LocalStore> localStores();

}  // namespace derodedo::LegalDocs

namespace derodedo::LegalDocs::detail {
// The once-per-run warning starts afresh (tests).
void resetWarning();
}  // namespace derodedo::LegalDocs::detail
