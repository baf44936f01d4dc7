/*
 * Builds a detection engine from the first model file in a list that loads, and names a model by
 * the folder it lies in. Both factories take their list from ModelStore and hand it to the same
 * loop, which records the name of the model that won.
 */
#include "detection/DetectionEngine.h"

#include "imaging/ModelResolution.h"
#include "models/ModelStore.h"
#include "platform/DustError.h"

#include <algorithm>
#include <exception>

namespace derodedo {
namespace fs = std::filesystem;

namespace {

// Eight digits, a hyphen and four digits, as in 12345678-1234.
bool isVersionName(const std::string& s) {
    if (s.size() != 13 || s[8] != '-') return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
    return true;
}

std::unique_ptr<DetectionEngine> firstThatLoads(const std::vector<fs::path>& candidates) {
    if (candidates.empty()) throw DustError::model();
    std::exception_ptr last;
    for (const fs::path& candidate : candidates) {
        try {
            // The judge is set up inside the try, so its failure also moves on to the next
            // candidate, and the resolved model is recorded only once both steps have succeeded.
            auto engine = std::make_unique<DetectionEngine>(candidate);
            engine->useBundledJudge();
            ModelResolution::setResolvedModel(DetectionEngine::describeModel(candidate));
            return engine;
        } catch (...) {
            last = std::current_exception();
            ModelStore::noteLoadFailure(candidate);
        }
    }
    // The list was not empty, so last holds the final candidate's error here.
    std::rethrow_exception(last);
}

}  // namespace

std::string DetectionEngine::describeModel(const fs::path& modelURL) {
    const std::string folder = modelURL.parent_path().filename().string();
    return isVersionName(folder) ? folder : "bundled";
}

std::string DetectionEngine::resolvedModel() { return ModelResolution::resolvedModel(); }

std::unique_ptr<DetectionEngine> DetectionEngine::makeDefault() {
    return firstThatLoads(ModelStore::candidateModelURLs());
}

std::unique_ptr<DetectionEngine> DetectionEngine::makeCLIDefault(const fs::path& resourcesDir) {
    auto candidates = ModelStore::candidateModelURLs();
    const fs::path own = resourcesDir / ModelStore::modelFile;
    std::error_code ec;
    if (fs::exists(own, ec)) {
        const bool listed = std::any_of(candidates.begin(), candidates.end(), [&](const fs::path& c) {
            std::error_code same;
            return fs::equivalent(c, own, same);
        });
        // Added last, so it is tried only after the store's own candidates have failed.
        if (!listed) candidates.push_back(own);
    }
    return firstThatLoads(candidates);
}

}  // namespace derodedo
