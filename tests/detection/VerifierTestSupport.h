#pragma once
// Frames, maps and model folders for the second-look tests.

#include "DetectionTestSupport.h"
#include "TestSupport.h"
#include "detection/Verifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::testing {

// A probability map and its frame, opaque grey.
struct Frame {
    int width, height;
    std::vector<float> prob;
    std::vector<std::uint8_t> rgba;

    Frame(int w, int h) : width(w), height(h), prob(static_cast<std::size_t>(w) * h, 0.0f), rgba(greyImage(w, h)) {}

    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }

    // A size × size square of map value `value` at (x, y), painted in the
    // frame with the given red and green (blue 128).
    void square(int x, int y, int size, float value, std::uint8_t red, std::uint8_t green = 0) {
        for (int j = y; j < y + size; ++j)
            for (int i = x; i < x + size; ++i) {
                prob[at(i, j)] = value;
                std::uint8_t* p = &rgba[4 * at(i, j)];
                p[0] = red;
                p[1] = green;
                p[2] = 128;
            }
    }

    // A ring of `width` pixels around the square at (x, y, size) with map value `value`.
    void ring(int x, int y, int size, int thickness, float value) {
        for (int j = y - thickness; j < y + size + thickness; ++j)
            for (int i = x - thickness; i < x + size + thickness; ++i) {
                if (i < 0 || j < 0 || i >= width || j >= height) continue;
                if (i >= x && i < x + size && j >= y && j < y + size) continue;
                if (prob[at(i, j)] == 0.0f) prob[at(i, j)] = value;
            }
    }
};

// Runs with the second-look models taken from a fresh folder, nothing from
// the environment or the resources folder, and no crash guard.
class VerifierModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Verifier::testing::resetModels();
        Verifier::testing::resetGuard(std::nullopt, "test");
        Verifier::setResourcesDir(models.path());
    }
    void TearDown() override {
        Verifier::testing::resetModels();
        Verifier::setResourcesDir(std::nullopt);
    }

    // Copies a fixture model in as `name`.pt, with `json` as its sidecar when given.
    void install(const std::string& fixture, const std::string& name, std::optional<std::string> json = {}) {
        std::filesystem::copy_file(modelFixture(fixture), models / (name + ".pt"),
                                   std::filesystem::copy_options::overwrite_existing);
        if (json) std::ofstream(models / (name + ".json")) << *json;
    }

    TempDir models;
    TempDir emptyResources;
    EnvGuard resources{"DERODEDO_RESOURCES", emptyResources.path().string()};
    EnvGuard mainOverride{"DERODEDO_VERIFIER_MODEL", std::nullopt};
    EnvGuard confirmOverride{"DERODEDO_VERIFIER_CONFIRM", std::nullopt};
    EnvGuard cpuOnly{"DERODEDO_CPU_ONLY", std::nullopt};
    EnvGuard thr{"DERODEDO_VERIFIER_THR", std::nullopt};
    EnvGuard lines{"DERODEDO_VERIFIER_LINES", std::nullopt};
    EnvGuard dumpTo{"DERODEDO_VERIFIER_DUMP", std::nullopt};
    EnvGuard switchedOn{"DERODEDO_VERIFIER", std::nullopt};
};

}  // namespace derodedo::testing
