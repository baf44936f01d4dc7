#pragma once
// How an export sizes its picture for print: keep the pixels, only record a
// DPI, or resample so the short side prints at a given size.

#include <optional>
#include <string>

namespace derodedo {

class PrintSize {
public:
    enum class Mode { keep, tag, resize };

    // Stores its arguments unchanged; the setters below apply the limits.
    explicit PrintSize(Mode mode = Mode::keep, int dpi = 300, double shortInches = 8.0, bool enlarge = false)
        : mode(mode), enlarge(enlarge), dpi_(dpi), shortInches_(shortInches) {}

    Mode mode;
    bool enlarge;  // a resize may make the picture larger

    int dpi() const { return dpi_; }
    void setDPI(int value);  // limited to 1…4800
    double shortInches() const { return shortInches_; }
    void setShortInches(double value);  // not finite → 8, negative → 0, above 200 → 200

    bool operator==(const PrintSize&) const = default;

    static std::string modeRawValue(Mode m);  // "keep", "tag", "resize"
    static std::optional<Mode> modeFromRaw(const std::string& raw);

    static int clampDPI(double value);
    static double clampInches(double value);
    int targetShort() const;  // pixels on the short side of a resize
    std::string summary() const;

    // JSON with the keys "mode", "dpi", "shortInches", "enlarge"; decoding
    // needs all four and takes them as stored.
    std::string toJSON() const;
    static std::optional<PrintSize> fromJSON(const std::string& json);

    // Stored as data in the user's settings under a key of the caller's.
    static PrintSize load(const std::string& key);
    void save(const std::string& key) const;

private:
    int dpi_;
    double shortInches_;
};

}  // namespace derodedo
