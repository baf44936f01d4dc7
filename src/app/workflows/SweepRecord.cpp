// The stored form of a Dedu Rariv sweep in a correction sample.

#include "app/workflows/BrushFacet.h"

#include <nlohmann/json.hpp>

namespace derodedo {

// Writes a sweep as JSON text and reads it back. The ordered type keeps the keys in the order they
// are set. Both methods must use the same key names: a mismatch makes sweepFromJSON() fail for a
// required key and silently gives the default for an optional one.
std::string BrushFacet::sweepJSON(const CorrectionSweep& sweep) {
    nlohmann::ordered_json j;
    j["stamps"] = sweep.stamps;
    j["x0"] = sweep.x0;
    j["y0"] = sweep.y0;
    j["w"] = sweep.w;
    j["h"] = sweep.h;
    j["askModel"] = sweep.askModel;
    j["sigma"] = sweep.sigma;
    j["proposedPixels"] = sweep.proposedPixels;
    j["keptPixels"] = sweep.keptPixels;
    j["erasedPixels"] = sweep.erasedPixels;
    j["droppedPixels"] = sweep.droppedPixels;
    j["pixels"] = sweep.pixels;
    return j.dump();
}

std::optional<CorrectionSweep> BrushFacet::sweepFromJSON(const std::string& text) {
    // With exceptions off, broken text parses to a discarded value, which is not an object and so
    // gives nullopt below.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    try {
        CorrectionSweep out;
        out.stamps = j.at("stamps").get<std::vector<std::vector<double>>>();
        out.x0 = j.at("x0").get<int>();
        out.y0 = j.at("y0").get<int>();
        out.w = j.at("w").get<int>();
        out.h = j.at("h").get<int>();
        out.askModel = j.at("askModel").get<bool>();
        out.sigma = j.at("sigma").get<double>();
        // From here on a missing key gives 0 or an empty list. A key that is present with the
        // wrong type still throws, and the whole sweep is refused.
        out.proposedPixels = j.value("proposedPixels", 0);
        out.keptPixels = j.value("keptPixels", 0);
        out.erasedPixels = j.value("erasedPixels", 0);
        out.droppedPixels = j.value("droppedPixels", 0);
        out.pixels = j.value("pixels", std::vector<std::int32_t>{});
        return out;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace derodedo
