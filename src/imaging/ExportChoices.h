#pragma once
// Choices shared by the export bar, the export sheet, batch runs and the hot
// folder.

#include <optional>
#include <string>
#include <vector>

namespace derodedo {

// How TIFF files are compressed when written.
class TIFFCompression {
public:
    enum Value { followOriginal, none, lzw, zip };
    static constexpr const char* key = "exportTIFFCompression";

    constexpr TIFFCompression(Value v = followOriginal) : value_(v) {}
    constexpr operator Value() const { return value_; }

    static std::optional<TIFFCompression> fromRaw(const std::string& raw);
    static const std::vector<TIFFCompression>& allCases();  // followOriginal, none, lzw, zip

    std::string rawValue() const;  // "followOriginal", "none", "lzw", "zip"
    std::string id() const { return rawValue(); }
    std::string label() const;          // "Follow the original", "None", "LZW", "ZIP"
    std::optional<int> tag() const;     // the TIFF compression value: none, 1, 5, 8

    // DERODEDO_TIFF_COMPRESSION when it holds a raw value, else the setting
    // "exportTIFFCompression" when it does, else followOriginal. Read afresh
    // at every call.
    static TIFFCompression current();

private:
    Value value_;
};

}  // namespace derodedo
