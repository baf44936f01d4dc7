// Second look: finding and loading its two models (each at most once per
// process), the batch limit each allows, and the crash guard that switches
// the second look off after two runs in a row ended inside a prediction.
//
// A model "X" is the TorchScript file "X.pt"; what else the model states about
// itself (compute units, the shape of its "crops" input) lives in the JSON file
// "X.json" beside it (see resources/models/README.md).

#include "detection/Verifier.h"

#include "platform/AtomicFile.h"
#include "platform/GuardedDelete.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/Resources.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>

namespace derodedo::Verifier {
namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ state

struct Cache {
    std::mutex lock;  // held for the whole of a load
    ModelRef model;
    bool failed = false;
    int batch = maxBatch;
};

// Never destroyed: lanes may still ask while the process exits.
Cache& mainCache() {
    static Cache* cache = new Cache;
    return *cache;
}
Cache& confirmCache() {
    static Cache* cache = new Cache;
    return *cache;
}

struct ResourcesOverride {
    std::mutex lock;
    std::optional<fs::path> dir;
};
ResourcesOverride& resourcesOverride() {
    static ResourcesOverride* r = new ResourcesOverride;
    return *r;
}

constexpr const char* busyName = "second-look.busy";
constexpr const char* strikesName = "second-look.strikes";

struct Guard {
    std::mutex lock;  // everything below, and the guard's file operations
    bool fixed = false;
    std::optional<fs::path> dir;
    std::string build;
    bool strikesKnown = false;
    int strikes = 0;
    int depth = 0;
    bool finishedOne = false;
    bool exiting = false;
    bool exitHandlerInstalled = false;
};
Guard& guard() {
    static Guard* g = new Guard;
    return *g;
}

void quitting();

// Folder and build, fixed at first use. Lock held.
void fixGuardLocked(Guard& g) {
    if (g.fixed) return;
    g.fixed = true;
    if (const char* v = std::getenv("DERODEDO_SECOND_LOOK_DIR"); v && *v)
        g.dir = fs::path(v);
    else if (paths::runningAsApplication())
        g.dir = paths::appSupport();
    // The version alone would keep the guard off through every later build
    // once it tripped; the build id makes each build start from no strikes.
    g.build = std::string(buildinfo::projectVersion()) + "+" + std::string(buildinfo::buildID());
}

// The guard's own files, by their fixed names in its folder.
void removeQuietly(const fs::path& p) { guarded::removeFileByName(p); }

// The count of runs in a row that ended inside a prediction; counted once.
// Lock held.
int strikesLocked(Guard& g) {
    fixGuardLocked(g);
    if (g.strikesKnown) return g.strikes;
    g.strikesKnown = true;
    g.strikes = 0;
    if (!g.dir) return 0;

    int count = 0;
    if (std::ifstream in(*g.dir / strikesName, std::ios::binary); in) {
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> pieces;
        std::string piece;
        for (char ch : text.str()) {
            if (ch == ' ') {
                if (!piece.empty()) pieces.push_back(std::move(piece));
                piece.clear();
            } else {
                piece += ch;
            }
        }
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (pieces.size() == 2 && pieces[0] == g.build) {
            // A decimal integer, optionally signed; anything else counts 0.
            std::string_view digits = pieces[1];
            if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
            int v = 0;
            auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
            if (err == std::errc() && end == digits.data() + digits.size() && !digits.empty()) count = v;
        }
    }
    std::error_code ec;
    if (fs::exists(*g.dir / busyName, ec)) {
        removeQuietly(*g.dir / busyName);
        count += 1;
        atomicfile::write(*g.dir / strikesName, g.build + " " + std::to_string(count));
        dlog("verifier: the last run ended inside the second look (strike " + std::to_string(count) + " on build " +
             g.build + ")");
    }
    g.strikes = count;
    if (!g.exitHandlerInstalled) {
        g.exitHandlerInstalled = true;
        std::atexit(quitting);
    }
    return count;
}

// At normal process exit.
void quitting() {
    Guard& g = guard();
    std::lock_guard lock(g.lock);
    g.exiting = true;
    if (!g.dir) return;
    removeQuietly(*g.dir / busyName);
    if (g.finishedOne && g.strikesKnown && g.strikes == 1) removeQuietly(*g.dir / strikesName);
}

// ------------------------------------------------------------ models

bool isMain(const std::string& name) { return name == "Verifier"; }

std::optional<fs::path> modelURL(const std::string& name, const char* env) {
    std::error_code ec;
    if (const char* v = std::getenv(env); v && *v) {
        if (std::string_view(v) == "off") return std::nullopt;
        fs::path p(v);
        if (fs::exists(p, ec)) return p;
        return std::nullopt;
    }
    if (auto dir = resourcesDir()) {
        fs::path p = *dir / (name + ".pt");
        if (fs::exists(p, ec)) return p;
    }
    return resources::url(name, "pt", "models");
}

// What the model states about itself, beside it: "X.json" for "X.pt".
std::optional<nlohmann::json> sidecar(const fs::path& url) {
    fs::path file = url;
    file.replace_extension(".json");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        return nlohmann::json::parse(in);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first element of the sidecar's top-level array, when it is an object.
const nlohmann::json* description(const std::optional<nlohmann::json>& meta) {
    if (!meta || !meta->is_array() || meta->empty() || !(*meta)[0].is_object()) return nullptr;
    return &(*meta)[0];
}

ml::ComputeUnits requestedUnits(const std::optional<nlohmann::json>& meta) {
    const nlohmann::json* d = description(meta);
    if (!d) return ml::ComputeUnits::all;
    auto it = d->find("userDefinedMetadata");
    if (it == d->end() || !it->is_object()) return ml::ComputeUnits::all;
    for (const auto& [key, value] : it->items())
        if (!value.is_string()) return ml::ComputeUnits::all;  // not an object of strings
    auto units = it->find("derodedo.computeUnits");
    if (units == it->end()) return ml::ComputeUnits::all;
    const std::string v = units->get<std::string>();
    if (v == "cpuAndGPU") return ml::ComputeUnits::cpuAndGPU;
    if (v == "cpuOnly") return ml::ComputeUnits::cpuOnly;
    return ml::ComputeUnits::all;
}

std::optional<long long> integerOf(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    return std::nullopt;
}

// The most crops the model's first input takes in one call, from its shape
// constraint: enumerated shapes, a size range, or one fixed shape.
std::optional<long long> batchCount(const std::optional<nlohmann::json>& meta) {
    const nlohmann::json* d = description(meta);
    if (!d) return std::nullopt;
    auto inputs = d->find("inputs");
    if (inputs == d->end() || !inputs->is_array() || inputs->empty() || !(*inputs)[0].is_object())
        return std::nullopt;
    const nlohmann::json& input = (*inputs)[0];
    if (auto e = input.find("enumeratedShapes"); e != input.end()) {
        std::optional<long long> best;
        if (!e->is_array()) return std::nullopt;
        for (const auto& shape : *e) {
            if (!shape.is_array() || shape.empty()) continue;
            if (auto first = integerOf(shape[0])) best = best ? std::max(*best, *first) : *first;
        }
        return best;
    }
    if (auto r = input.find("shapeRange"); r != input.end()) {
        // Per dimension [lower, upper]: the range starts at lower and spans
        // upper - lower, so the most it allows is upper.
        if (!r->is_array() || r->empty() || !(*r)[0].is_array() || (*r)[0].size() != 2) return std::nullopt;
        auto lower = integerOf((*r)[0][0]);
        auto upper = integerOf((*r)[0][1]);
        if (!lower || !upper) return std::nullopt;
        return *lower + (*upper - *lower);
    }
    if (auto s = input.find("shape"); s != input.end()) {
        if (!s->is_array() || s->empty()) return std::nullopt;
        return integerOf((*s)[0]);
    }
    return std::nullopt;
}

ModelRef load(Cache& cache, const std::string& name, const char* env) {
    std::lock_guard lock(cache.lock);
    if (cache.model) return cache.model;
    if (cache.failed) return nullptr;
    const std::string tail = isMain(name) ? "the second look is off" : "vetoes are the first model's alone";
    {
        Guard& g = guard();
        std::lock_guard guardLock(g.lock);
        if (strikesLocked(g) >= 2) {
            cache.failed = true;
            dlog("verifier: two runs in a row ended inside the second look; " + name +
                 " is off on this machine until the next build");
            return nullptr;
        }
    }
    const auto url = modelURL(name, env);
    if (!url) {
        cache.failed = true;
        dlog(isMain(name) ? "verifier: no Verifier.pt found; the second look is off"
                          : "verifier: no " + name + ".pt; vetoes are the first model's alone");
        return nullptr;
    }
    const auto meta = sidecar(*url);
    ml::ComputeUnits units = ml::ComputeUnits::all;
    if (const char* v = std::getenv("DERODEDO_CPU_ONLY"); v && std::string_view(v) == "1")
        units = ml::ComputeUnits::cpuOnly;
    else
        units = requestedUnits(meta);
    try {
        cache.model = ml::Model::load(*url, units);
    } catch (const std::exception& e) {
        cache.failed = true;
        dlog("verifier: " + name + " failed to load (" + e.what() + "); " + tail);
        return nullptr;
    }
    if (auto count = batchCount(meta); count && *count >= 1)
        cache.batch = static_cast<int>(std::min<long long>(*count, maxBatch));
    const char* unitsName = units == ml::ComputeUnits::cpuAndGPU ? "cpuAndGPU"
                            : units == ml::ComputeUnits::cpuOnly ? "cpuOnly"
                                                                 : "all";
    dlog("verifier: loaded " + url->filename().string() + ", units " + unitsName + ", batch " +
         std::to_string(cache.batch));
    return cache.model;
}

int batchOf(Cache& cache) {
    std::lock_guard lock(cache.lock);
    return cache.batch;
}

}  // namespace

// ------------------------------------------------------------ interface

void setResourcesDir(std::optional<fs::path> dir) {
    auto& r = resourcesOverride();
    std::lock_guard lock(r.lock);
    r.dir = std::move(dir);
}

std::optional<fs::path> resourcesDir() {
    auto& r = resourcesOverride();
    std::lock_guard lock(r.lock);
    return r.dir;
}

bool isAvailable() { return modelURL("Verifier", "DERODEDO_VERIFIER_MODEL").has_value(); }
ModelRef model() { return load(mainCache(), "Verifier", "DERODEDO_VERIFIER_MODEL"); }
bool modelLoaded() {
    Cache& cache = mainCache();
    std::lock_guard lock(cache.lock);
    return cache.model != nullptr;
}
ModelRef confirmModel() { return load(confirmCache(), "VerifierConfirm", "DERODEDO_VERIFIER_CONFIRM"); }
int batchLimit() { return batchOf(mainCache()); }
int confirmBatchLimit() { return batchOf(confirmCache()); }
bool offAfterCrashes() { return InFlight::off(); }

namespace InFlight {

bool off() {
    Guard& g = guard();
    std::lock_guard lock(g.lock);
    return strikesLocked(g) >= 2;
}

void enter() {
    Guard& g = guard();
    std::lock_guard lock(g.lock);
    strikesLocked(g);
    if (g.depth == 0 && !g.exiting && g.dir) {
        // The folder itself is not made here; without it there is no marker.
        std::ofstream marker(*g.dir / busyName, std::ios::binary | std::ios::trunc);
    }
    g.depth += 1;
}

void leave() {
    Guard& g = guard();
    std::lock_guard lock(g.lock);
    g.depth -= 1;
    if (g.depth == 0) {
        if (g.dir) removeQuietly(*g.dir / busyName);
        g.finishedOne = true;
    }
}

}  // namespace InFlight

namespace testing {

void resetModels() {
    for (Cache* cache : {&mainCache(), &confirmCache()}) {
        std::lock_guard lock(cache->lock);
        cache->model.reset();
        cache->failed = false;
        cache->batch = maxBatch;
    }
}

void resetGuard(std::optional<fs::path> dir, std::string build) {
    Guard& g = guard();
    std::lock_guard lock(g.lock);
    g.fixed = true;
    g.dir = std::move(dir);
    g.build = std::move(build);
    g.strikesKnown = false;
    g.strikes = 0;
    g.depth = 0;
    g.finishedOne = false;
    g.exiting = false;
}

}  // namespace testing
}  // namespace derodedo::Verifier
