/*
 * Turns the TIFF compression choice into its stored name, its label and its numeric tag, and finds
 * the choice in force. Names are parsed by comparing them with what rawValue gives for each listed
 * case, so a new case must be added to allCases as well as to the switches.
 */
#include "imaging/ExportChoices.h"

#include "platform/UserDefaults.h"

#include <cstdlib>

namespace derodedo {

std::optional<TIFFCompression> TIFFCompression::fromRaw(const std::string& raw) {
    for (TIFFCompression c : allCases())
        if (c.rawValue() == raw) return c;
    return std::nullopt;
}

const std::vector<TIFFCompression>& TIFFCompression::allCases() {
    static const std::vector<TIFFCompression> all = {followOriginal, none, lzw, zip};
    return all;
}

std::string TIFFCompression::rawValue() const {
    switch (value_) {
    case followOriginal: return "followOriginal";
    case none: return "none";
    case lzw: return "lzw";
    case zip: return "zip";
    }
    return "followOriginal";
}

std::string TIFFCompression::label() const {
    switch (value_) {
    case followOriginal: return "Follow the original";
    case none: return "None";
    case lzw: return "LZW";
    case zip: return "ZIP";
    }
    return {};
}

// Empty for followOriginal, which names no compression by itself.
std::optional<int> TIFFCompression::tag() const {
    switch (value_) {
    case followOriginal: return std::nullopt;
    case none: return 1;
    case lzw: return 5;
    case zip: return 8;
    }
    return std::nullopt;
}

TIFFCompression TIFFCompression::current() {
    // An unknown name does not end the search: it falls through to the stored setting, and from
    // there to the default.
    if (const char* env = std::getenv("DERODEDO_TIFF_COMPRESSION"))
        if (auto c = fromRaw(env)) return *c;
    if (auto stored = UserDefaults::standard().text(key))
        if (auto c = fromRaw(*stored)) return *c;
    return followOriginal;
}

}  // namespace derodedo
