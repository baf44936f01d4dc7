// Runs scans through the application's detection road and writes the marks
// it would repair, for measuring a detector model by hand (the training
// package's full-size validation calls it):
//
//     build/bench/detector_marks [--coarse] [--no-face-features] [--maps] [--judge PATH|off] [--spots]
//                                MODEL OUT_DIR BIASES IMAGE...
//
// --coarse runs the detection's pass on a copy reduced to a third as well
// (off in the application); --no-face-features has the face guard keep only
// the catchlights out, not the marks on a face's features (on in the
// application); --maps also writes OUT_DIR/<image stem>.<k>.map, the
// probability map before the second look as 32-bit floats, rows top to
// bottom, for looking at why a mark is where it is. --judge names the blot
// judge's model (the bundled BlotJudge.pt when it is not given; "off": none);
// --spots also writes OUT_DIR/<image stem>.<k>.spots, every spot the judge
// was asked about: a little-endian int32 count, then per spot its x, y, r
// (int32), the judge's answer (float32), an int32 pixel count and that many
// int32 pixel indices, so that its threshold can be moved without running
// the road again.
//
// BIASES is a comma-separated list of logit offsets. For each, the model's
// answer for every tile is moved by that offset before the tiles are blended
// (what exporting the model with that much more bias gives), then the
// detection passes, the frame border and the second look run as Detect runs
// them before it looks again, and OUT_DIR/<image stem>.<k>.marks (k: the
// offset's place in the list) gets one byte per pixel, rows top to bottom: 1
// where the map is above the default sensitivity 0.5 after the second look,
// 2 where it was before and the second look took it out, 0 elsewhere. Each tile goes through the
// model once per image, whatever the number of offsets.
//
// The second look is the one the application would use: Verifier.pt of the
// resources folder, or DERODEDO_VERIFIER_MODEL ("off": none). Run it with
// fresh XDG folders so the user's stored settings do not steer it, and with
// DERODEDO_SECOND_LOOK_DIR set so its crash guard writes elsewhere.

#include "detection/BlotFinder.h"
#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "detection/Verifier.h"
#include "detection/extras/CatchlightGuard.h"
#include "imaging/ScanImage.h"
#include "platform/ml/ModelRuntime.h"
#include "platform/ml/OpenMPWaits.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace derodedo;

namespace {

// The model's tiles, asked once per image and answered again under each
// offset.
class ShiftedNet final : public DetectorNet {
public:
    explicit ShiftedNet(std::shared_ptr<const ml::Model> model) : net_(std::move(model)) {}

    double bias = 0.0;

    void forget() { tiles_.clear(); }

    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        // Keyed by the pass's size too: the passes of one image share tile origins.
        std::vector<float>& raw = tiles_[{width, height, ox, oy}];
        if (raw.empty()) raw = net_.probabilityTile(rgba, width, height, ox, oy, tile);
        if (bias == 0.0) return raw;
        std::vector<float> out(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const double p = raw[i];
            if (p <= 0.0 || p >= 1.0) {
                out[i] = raw[i];
                continue;
            }
            const double z = std::log(p / (1.0 - p)) + bias;
            out[i] = static_cast<float>(1.0 / (1.0 + std::exp(-z)));
        }
        return out;
    }

private:
    ModelDetectorNet net_;
    std::map<std::array<int, 4>, std::vector<float>> tiles_;
};

std::vector<double> parseBiases(const std::string& list) {
    std::vector<double> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::stod(item));
    return out;
}

template <typename T>
void put(std::ofstream& out, T v) {
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

void writeSpots(const fs::path& file, const DetectionEngine& engine, std::span<const std::uint8_t> rgba, int w,
                int h) {
    std::ofstream out(file, std::ios::binary);
    const auto& answered = engine.lastJudge ? engine.lastJudge->answered
                                            : std::vector<std::pair<BlotFinder::Blot, float>>{};
    put<std::int32_t>(out, static_cast<std::int32_t>(answered.size()));
    for (const auto& [blot, score] : answered) {
        for (const int v : {blot.x, blot.y, blot.r}) put<std::int32_t>(out, v);
        put<float>(out, score);
        const auto px = BlotFinder::pixels(blot, rgba, w, h);
        put<std::int32_t>(out, static_cast<std::int32_t>(px.size()));
        out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size() * sizeof(int)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);
    DetectionEngine::Options passes;
    CatchlightGuard::Options guard;
    bool maps = false, spots = false;
    std::string judgeModel;
    int first = 1;
    for (; first < argc && std::string_view(argv[first]).starts_with("--"); ++first) {
        const std::string_view option = argv[first];
        if (option == "--judge" && first + 1 < argc) {
            judgeModel = argv[++first];
        } else if (option == "--spots") {
            spots = true;
            passes.keepJudgeAnswers = true;
        } else if (option == "--coarse") {
            passes.coarsePass = true;
        } else if (option == "--no-face-features") {
            guard.features = false;
        } else if (option == "--maps") {
            maps = true;
        } else {
            std::fprintf(stderr, "detector_marks: unknown option %s\n", argv[first]);
            return 2;
        }
    }
    if (argc - first < 4) {
        std::fprintf(stderr, "usage: detector_marks [--coarse] [--no-face-features] [--maps] [--judge PATH|off] [--spots] MODEL OUT_DIR BIASES IMAGE...\n");
        return 2;
    }
    const fs::path modelFile = argv[first], outDir = argv[first + 1];
    const std::vector<double> biases = parseBiases(argv[first + 2]);
    fs::create_directories(outDir);
    auto model = ml::Model::load(modelFile, DetectionEngine::computeUnits());
    if (!model) {
        std::fprintf(stderr, "detector_marks: %s does not load\n", modelFile.c_str());
        return 1;
    }
    auto net = std::make_shared<ShiftedNet>(model);
    DetectionEngine engine(net, modelFile);
    engine.setOptions(passes);
    if (judgeModel.empty()) {
        engine.useBundledJudge();
    } else if (judgeModel != "off") {
        engine.setJudge(ml::Model::load(judgeModel, ml::ComputeUnits::cpuOnly));
    }
    constexpr float sensitivity = 0.5f;
    for (int a = first + 3; a < argc; ++a) {
        const fs::path source = argv[a];
        const ScanImage scan = ScanImage::load(source);
        const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
        net->forget();
        for (std::size_t k = 0; k < biases.size(); ++k) {
            net->bias = biases[k];
            std::vector<float> prob = engine.probabilityMap(*scan.rgba, w, h, std::nullopt, false, scan.colorSpace);
            CatchlightGuard::protect(prob, *scan.rgba, w, h, guard);
            const std::string stem = source.stem().string() + "." + std::to_string(k);
            if (maps)
                std::ofstream(outDir / (stem + ".map"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(prob.data()),
                           static_cast<std::streamsize>(prob.size() * sizeof(float)));
            if (spots) writeSpots(outDir / (stem + ".spots"), engine, *scan.rgba, w, h);
            std::vector<std::uint8_t> marks(prob.size());
            for (std::size_t i = 0; i < prob.size(); ++i) marks[i] = prob[i] > sensitivity ? 2 : 0;
            const auto stats = Verifier::gate(prob, *scan.rgba, w, h, true);
            for (std::size_t i = 0; i < prob.size(); ++i)
                if (prob[i] > sensitivity) marks[i] = 1;
            const fs::path out = outDir / (stem + ".marks");
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(marks.data()), static_cast<std::streamsize>(marks.size()));
            std::printf("%s %zu %d %d %d\n", source.filename().c_str(), k, w, h, stats ? stats->vetoed : -1);
            std::fflush(stdout);
        }
    }
    return 0;
}
