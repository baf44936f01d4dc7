#include "detection/DetectionEngine.h"

#include "platform/DustError.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace derodedo {
namespace fs = std::filesystem;

namespace {

const char* env(const char* name) { return std::getenv(name); }

// A whole decimal integer with an optional sign, nothing else around it.
std::optional<int> parseInt(std::string_view s) {
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && (s.front() == '+' || s.front() == '-'))) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A whole decimal number, nothing else around it.
std::optional<float> parseFloat(const char* s) {
    if (!s || !*s || std::isspace(static_cast<unsigned char>(*s))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(s, &end);
    if (end == s || *end != '\0') return std::nullopt;
    return v;
}

fs::path bundledModel(const char* name) {
    auto url = resources::url(name, "pt", "models");
    if (!url) throw DustError::model();
    return *url;
}

}  // namespace

DetectionEngine::DetectionEngine(std::shared_ptr<DetectorNet> net, fs::path modelURL)
    : net_(std::move(net)), modelURL_(std::move(modelURL)) {}

DetectionEngine::DetectionEngine(const fs::path& modelURL)
    : net_(std::make_shared<ModelDetectorNet>(ml::Model::load(modelURL, computeUnits()))), modelURL_(modelURL) {}

DetectionEngine::DetectionEngine() : DetectionEngine(bundledModel("DustDetector")) { useBundledJudge(); }

std::unique_ptr<DetectionEngine> DetectionEngine::makeBundledDigital() {
    auto engine = std::make_unique<DetectionEngine>(bundledModel("DustDetectorDigital"));
    // A digital capture holds no opaque dirt and no dust in focus (dust on
    // a sensor is a soft shadow), so a flat black blot, a sharp lone speck
    // or a white fleck there is picture; nor hairs on the film, so its net's
    // marks are not carried along thin lines either.
    engine->setOptions({.plainBlots = false});
    return engine;
}

ml::ComputeUnits DetectionEngine::computeUnits() { return ml::computeUnitsFromEnvironment(); }

bool DetectionEngine::finePass(int longEdge) {
    if (const char* v = env("DERODEDO_FINE")) return std::string_view(v) == "1";
    if (UserDefaults::standard().boolean("fineDetect")) return true;
    return fineAutoEnabled() && longEdge > fineAutoEdge;
}

bool DetectionEngine::fineAutoEnabled() {
    if (const char* v = env("DERODEDO_FINE_AUTO")) return std::string_view(v) != "0";
    return UserDefaults::standard().storedBool("fineAutoDetect").value_or(true);
}

bool DetectionEngine::midPassEnabled() {
    if (const char* v = env("DERODEDO_MIDPASS")) return std::string_view(v) != "0";
    return UserDefaults::standard().storedBool("midPassDetect").value_or(true);
}

int DetectionEngine::fineDim() {
    const char* v = env("DERODEDO_FINE_DIM");
    return v ? parseInt(v).value_or(0) : 0;
}

float DetectionEngine::fineGain() { return parseFloat(env("DERODEDO_FINE_GAIN")).value_or(1.0f); }

bool DetectionEngine::edgeVetoEnabled() {
    const char* v = env("DERODEDO_EDGEVETO");
    return v && std::string_view(v) == "1";
}

bool DetectionEngine::lanczosOnMac() {
    static const bool on = [] {
        const char* v = env("DERODEDO_DOWNSCALE");
        return v && std::string_view(v) == "lanczos";
    }();
    return on;
}

}  // namespace derodedo
