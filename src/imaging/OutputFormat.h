#pragma once
// The output format of an export and the form raw DNG sources export in.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class OutputFormat {
public:
    enum Value { automatic, tiff, jpeg, png };

    constexpr OutputFormat(Value v = automatic) : value_(v) {}
    constexpr operator Value() const { return value_; }

    static std::optional<OutputFormat> fromRaw(const std::string& raw);
    static const std::vector<OutputFormat>& allCases();    // auto, tiff, jpeg, png
    static const std::vector<OutputFormat>& selectable();  // auto, tiff, jpeg

    std::string rawValue() const;  // "auto", "tiff", "jpeg", "png"
    std::string id() const { return rawValue(); }
    std::string label() const;
    std::string ext() const;  // "tif", "tif", "jpg", "png"
    bool isLossy() const { return value_ == jpeg; }

    // The concrete format for a source file: auto follows its extension.
    OutputFormat resolved(const std::filesystem::path& source) const;
    // The output file's extension for a source file.
    std::string ext(const std::filesystem::path& source) const;

private:
    Value value_;
};

class RawExportFormat {
public:
    enum Value { dng, tiff, jpeg };
    static constexpr const char* usesFormatKey = "exportRawUsesFormat";

    constexpr RawExportFormat(Value v = dng) : value_(v) {}
    constexpr operator Value() const { return value_; }

    static std::optional<RawExportFormat> fromRaw(const std::string& raw);
    std::string rawValue() const;  // "dng", "tiff", "jpeg"
    std::string id() const { return rawValue(); }
    std::string label() const;     // "DNG", "TIFF", "JPEG"
    std::string ext() const;       // "dng", "tif", "jpg"

    // dng unless "exportRawUsesFormat" is on; then the export bar's
    // "exportFormat" decides (tiff, jpeg, anything else dng).
    static RawExportFormat current();

private:
    Value value_;
};

// Lower-cased path extension without the dot.
std::string lowercaseExtension(const std::filesystem::path& p);

}  // namespace derodedo
