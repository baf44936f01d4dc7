// The store's hot paths: a full-size probability map and brush mask through
// their byte layouts, and a 200-image session manifest to disk and back.

#include "imaging/EditsPayload.h"
#include "storage/SessionStore.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace derodedo;

// 64-bit, so the products and pixel indexes built from them are computed in 64 bits; kW * kH is
// 24,000,000 pixels.
constexpr std::int64_t kW = 6000, kH = 4000;

// Built on the first call and kept until exit, so the reference stays valid. The fixed seed gives
// every run of a build the same values, which keeps timings comparable.
const std::vector<float>& sampleMap() {
    static const std::vector<float> map = [] {
        std::vector<float> m(static_cast<std::size_t>(kW * kH));
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        // The product of three uniform draws averages 0.125, and only about 3% of the values pass
        // 0.5.
        for (auto& v : m) v = u(rng) * u(rng) * u(rng);  // mostly small, like a detection map
        return m;
    }();
    return map;
}

const std::vector<std::uint8_t>& sampleMask() {
    static const std::vector<std::uint8_t> mask = [] {
        std::vector<std::uint8_t> m(static_cast<std::size_t>(kW * kH), 0);
        std::mt19937 rng(2);
        for (int stroke = 0; stroke < 400; ++stroke) {  // brush strokes: short horizontal runs on many rows
            // The margins keep a stroke inside the picture without clipping: x is at most 5799 and
            // its run ends at 5948, y is at most 3959 and its last row is 3988.
            const std::int64_t x = rng() % (kW - 200), y = rng() % (kH - 40);
            // Strokes may overlap, which only sets a pixel to 1 again, so at most 400 * 30 * 150 =
            // 1,800,000 pixels, 7.5% of the mask, are set.
            for (std::int64_t dy = 0; dy < 30; ++dy)
                for (std::int64_t dx = 0; dx < 150; ++dx) m[static_cast<std::size_t>((y + dy) * kW + x + dx)] = 1;
        }
        return m;
    }();
    return mask;
}

SessionStore::Session sampleSession() {
    SessionStore::Session s;
    for (int i = 0; i < 200; ++i) {
        SessionStore::DocRecord r;
        // Integer division puts 36 frames in a roll: frame 35 is in Roll 0, frame 36 in Roll 1 and
        // frame 199 in Roll 5.
        r.path = "/home/user/Pictures/Scans/Roll " + std::to_string(i / 36) + "/frame_" + std::to_string(i) + ".tif";
        r.threshold = 0.55 + i * 0.001;
        r.hasDetection = true;
        r.detectModel = "DustDetector";
        // True for 0, 3, 6 and so on, 67 of the 200 records, so both states are in the manifest.
        r.hasEdits = i % 3 == 0;
        r.rotation = i % 4;
        r.repairThreshold = 0.5;
        r.crop = std::vector<double>{0.013, 0.02, 0.95, 0.961};
        r.straighten = 0.35;
        r.cleanedW = 6000;
        r.cleanedH = 4000;
        r.fileSize = 144'000'000 + i;
        r.fileModified = StoreDate{726'000'000.123 + i};
        r.fileID = 1'000'000 + i;
        s.docs.push_back(r);
    }
    // Must name a document in the list, so the loop above has to make at least 18.
    s.currentPath = s.docs[17].path;
    return s;
}

void BM_ProbEncode(benchmark::State& state) {
    const auto& map = sampleMap();
    for (auto _ : state) benchmark::DoNotOptimize(EditsPayload::probEncode(map, kW, kH));
}
BENCHMARK(BM_ProbEncode)->Unit(benchmark::kMillisecond);

void BM_ProbDecode(benchmark::State& state) {
    // Encoded before the loop, so only decoding is timed; the decode must be given the same width
    // and height.
    const auto data = EditsPayload::probEncode(sampleMap(), kW, kH);
    for (auto _ : state) benchmark::DoNotOptimize(EditsPayload::probDecode(data, kW, kH));
}
BENCHMARK(BM_ProbDecode)->Unit(benchmark::kMillisecond);

void BM_ProbEncodeDecode(benchmark::State& state) {
    const auto& map = sampleMap();
    for (auto _ : state) {
        auto data = EditsPayload::probEncode(map, kW, kH);
        benchmark::DoNotOptimize(EditsPayload::probDecode(data, kW, kH));
    }
}
BENCHMARK(BM_ProbEncodeDecode)->Unit(benchmark::kMillisecond);

void BM_MaskEncode(benchmark::State& state) {
    const auto& mask = sampleMask();
    for (auto _ : state) benchmark::DoNotOptimize(EditsPayload::rleEncode(mask));
}
BENCHMARK(BM_MaskEncode)->Unit(benchmark::kMillisecond);

void BM_MaskDecode(benchmark::State& state) {
    const auto data = EditsPayload::rleEncode(sampleMask());
    // The run-length bytes are decoded with the pixel count alone, which must equal the size of
    // the mask encoded above.
    for (auto _ : state) benchmark::DoNotOptimize(EditsPayload::rleDecode(data, kW * kH));
}
BENCHMARK(BM_MaskDecode)->Unit(benchmark::kMillisecond);

void BM_ManifestEncode(benchmark::State& state) {
    const auto session = sampleSession();
    for (auto _ : state) benchmark::DoNotOptimize(SessionStore::encodeSession(session));
}
BENCHMARK(BM_ManifestEncode)->Unit(benchmark::kMicrosecond);

// The whole save as the save queue runs it (no file statistics): encode, write
// to a temporary, flush to disk, rename.
void BM_ManifestSave(benchmark::State& state) {
    const auto session = sampleSession();
    for (auto _ : state) SessionStore::save(session);
}
BENCHMARK(BM_ManifestSave)->Unit(benchmark::kMillisecond);

void BM_ManifestLoad(benchmark::State& state) {
    // Writes the manifest first, so this case has one to read even when a filter leaves
    // BM_ManifestSave out.
    SessionStore::save(sampleSession());
    for (auto _ : state) benchmark::DoNotOptimize(SessionStore::load());
}
BENCHMARK(BM_ManifestLoad)->Unit(benchmark::kMillisecond);

}  // namespace

// Both variables are set, replacing any inherited values, before a benchmark can touch the store;
// the folder goes only after the last one has run.
int main(int argc, char** argv) {
    // The store goes to a scratch folder, never the user's own.
    const std::filesystem::path dir = derodedo::testing::makeScratchFolder("derodedo-storage-bench-");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("DERODEDO_TEST_HOST", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    derodedo::testing::scratchRemoveAll(dir);
    return 0;
}
