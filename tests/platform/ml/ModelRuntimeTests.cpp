#include "platform/ml/ModelRuntime.h"

#include "TestSupport.h"
#include "platform/DustError.h"
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>

using derodedo::testing::scratchRemove;

using namespace derodedo;
using namespace derodedo::ml;

namespace {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(DERODEDO_TEST_MODELS) / name;
}

DustError::Kind kindOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const DustError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no DustError thrown";
    return DustError::Kind::load;
}

}  // namespace

TEST(ModelRuntime, HalfToFloatIsExact) {
    struct Case {
        std::uint16_t half;
        float value;
    };
    for (const Case& c : {Case{0x3C00, 1.0f}, Case{0xC000, -2.0f}, Case{0x7BFF, 65504.0f},
                          Case{0x0001, std::ldexp(1.0f, -24)}, Case{0x03FF, std::ldexp(1023.0f, -24)},
                          Case{0x3555, 0.333251953125f}, Case{0x0000, 0.0f}})
        EXPECT_EQ(halfToFloat(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_EQ(halfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
}

TEST(ModelRuntime, ComputeUnitsFollowTheKnobs) {
    struct Case {
        const char* cpuOnly;
        const char* units;
        ComputeUnits expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, ComputeUnits::all},
        {"1", "gpu", ComputeUnits::cpuOnly},
        {nullptr, "ne", ComputeUnits::cpuAndNeuralEngine},
        {nullptr, "gpu", ComputeUnits::cpuAndGPU},
        {nullptr, "GPU", ComputeUnits::all},
        {nullptr, "NE", ComputeUnits::all},
        {"true", "ne", ComputeUnits::cpuAndNeuralEngine},
        {"0", nullptr, ComputeUnits::all},
    };
    for (const Case& c : cases) {
        c.cpuOnly ? setenv("DERODEDO_CPU_ONLY", c.cpuOnly, 1) : unsetenv("DERODEDO_CPU_ONLY");
        c.units ? setenv("DERODEDO_UNITS", c.units, 1) : unsetenv("DERODEDO_UNITS");
        EXPECT_EQ(computeUnitsFromEnvironment(), c.expected)
            << (c.cpuOnly ? c.cpuOnly : "-") << " / " << (c.units ? c.units : "-");
    }
    unsetenv("DERODEDO_CPU_ONLY");
    unsetenv("DERODEDO_UNITS");
}

TEST(ModelRuntime, LoadFailuresAreModelErrors) {
    derodedo::testing::TempDir dir;
    EXPECT_EQ(kindOf([&] { Model::load(dir / "absent.pt"); }), DustError::Kind::model);
    {
        std::ofstream(dir / "garbage.pt") << "not a TorchScript archive";
    }
    EXPECT_EQ(kindOf([&] { Model::load(dir / "garbage.pt"); }), DustError::Kind::model);
    auto model = Model::load(fixture("pair_model.pt"), ComputeUnits::cpuOnly);
    EXPECT_EQ(model->computeUnits(), ComputeUnits::cpuOnly);
    EXPECT_EQ(model->file(), fixture("pair_model.pt"));
}

TEST(ModelRuntime, DictionaryOutputsAnswerByName) {
    auto model = Model::load(fixture("echo_detector.pt"));
    // Two pixels: an opaque one and an all-zero one, blue-green-red-alpha.
    const std::uint8_t pixels[8] = {1, 2, 3, 255, 0, 0, 0, 0};
    const TensorRef input{pixels, DType::uint8, {1, 1, 2, 4}};
    const std::vector<std::string> names{"alpha", "probability"};
    auto out = model->predict(std::span<const TensorRef>(&input, 1), names);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].floats(), (std::vector<float>{255, 0}));
    EXPECT_EQ(out[1].dtype, DType::float32);
    EXPECT_EQ(out[1].shape, (std::vector<std::int64_t>{1, 1, 2}));
    EXPECT_EQ(out[1].floats(), (std::vector<float>{1 + 256 * 2 + 65536 * 3, -1}));

    EXPECT_EQ(kindOf([&] { model->predict(std::span<const TensorRef>(&input, 1), "veto"); }),
              DustError::Kind::prediction);
}

TEST(ModelRuntime, TupleOutputsAnswerByPositionAndBareTensorsAsTheFirstName) {
    auto pair = Model::load(fixture("pair_model.pt"));
    const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    const TensorRef inputs[2] = {{a, DType::float32, {3}}, {b, DType::float32, {3}}};
    const std::vector<std::string> names{"sum", "product"};
    auto out = pair->predict(inputs, names);
    EXPECT_EQ(out[0].floats(), (std::vector<float>{5, 7, 9}));
    EXPECT_EQ(out[1].floats(), (std::vector<float>{4, 10, 18}));
    const std::vector<std::string> tooMany{"sum", "product", "extra"};
    EXPECT_EQ(kindOf([&] { pair->predict(inputs, tooMany); }), DustError::Kind::prediction);
    // A failing forward (one input missing) is a prediction error, not a crash.
    EXPECT_EQ(kindOf([&] { pair->predict(std::span<const TensorRef>(inputs, 1), "sum"); }),
              DustError::Kind::prediction);

    auto half = Model::load(fixture("half_detector.pt"));
    const std::uint8_t pixels[8] = {0, 7, 0, 255, 0, 255, 0, 255};
    const TensorRef input{pixels, DType::uint8, {1, 1, 2, 4}};
    Tensor t = half->predict(std::span<const TensorRef>(&input, 1), "probability");
    EXPECT_EQ(t.dtype, DType::float16);
    EXPECT_EQ(t.floats(), (std::vector<float>{7.0f / 256, 255.0f / 256}));
}

TEST(ModelRuntime, PredictsOnSeveralThreadsAtOnce) {
    auto model = Model::load(fixture("speck_detector.pt"));
    const int side = 96;
    std::vector<std::uint8_t> tile(side * side * 4, 200);
    for (int i = 3; i < side * side * 4; i += 4) tile[i] = 255;
    for (int y = 40; y < 43; ++y)
        for (int x = 50; x < 53; ++x)
            for (int c = 0; c < 3; ++c) tile[(y * side + x) * 4 + c] = 20;
    const TensorRef input{tile.data(), DType::uint8, {1, side, side, 4}};
    const std::vector<float> reference = model->predict(std::span<const TensorRef>(&input, 1), "probability").floats();
    ASSERT_EQ(reference.size(), std::size_t(side * side));
    EXPECT_GT(reference[41 * side + 51], 0.99f);  // the dark speck
    EXPECT_LT(reference[10 * side + 10], 0.01f);  // flat background

    std::vector<std::vector<float>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 4; ++k)
                results[t] = model->predict(std::span<const TensorRef>(&input, 1), "probability").floats();
        });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, reference);
}

// A caller that divides the cores among its own predictions sets the count
// on its thread only: a prediction on any other thread, old or new, keeps the
// process's count, and the first prediction of a fresh thread (libtorch sets
// such a thread up then) does not undo the caller's count.
TEST(ModelRuntime, IntraOpThreadsAreCountedPerCallingThread) {
    auto model = Model::load(fixture("speck_detector.pt"));
    std::vector<std::uint8_t> tile(64 * 64 * 4, 120);
    const TensorRef input{tile.data(), DType::uint8, {1, 64, 64, 4}};
    auto predictThenCount = [&] {
        (void)model->predict(std::span<const TensorRef>(&input, 1), "probability");
        return intraOpThreads();
    };
    auto onFreshThread = [](const std::function<int()>& f) {
        int seen = 0;
        std::thread([&] { seen = f(); }).join();
        return seen;
    };
    const int standard = defaultIntraOpThreads();
    const int lane = standard == 1 ? 2 : 1;
    EXPECT_EQ(predictThenCount(), standard);
    {
        const IntraOpThreadsScope scope(lane);
        EXPECT_EQ(predictThenCount(), lane);
        EXPECT_EQ(onFreshThread(predictThenCount), standard);
        EXPECT_EQ(onFreshThread([&] {
                      const IntraOpThreadsScope own(lane);
                      return predictThenCount();
                  }),
                  lane);
    }
    EXPECT_EQ(intraOpThreads(), standard);
    EXPECT_EQ(onFreshThread(predictThenCount), standard);
}

// The cores are counted from the kernel's topology of the CPUs this process
// may use: two CPUs sharing a core count once, and a topology that can't be
// read counts as unknown rather than as one core.
TEST(ModelRuntime, CountsPhysicalCoresFromTheKernelTopology) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    derodedo::testing::TempDir dir;
    std::set<int> pairs;
    int lastCpu = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        const auto topology = dir.path() / ("cpu" + std::to_string(cpu)) / "topology";
        std::filesystem::create_directories(topology);
        std::ofstream(topology / "physical_package_id") << "0\n";
        std::ofstream(topology / "core_id") << cpu / 2 << "\n";  // hyperthread pairs
        pairs.insert(cpu / 2);
        lastCpu = cpu;
    }
    ASSERT_GE(lastCpu, 0);
    EXPECT_EQ(kernelCoreCount(dir.path()), static_cast<int>(pairs.size()));

    scratchRemove(dir.path() / ("cpu" + std::to_string(lastCpu)) / "topology" / "core_id");
    EXPECT_EQ(kernelCoreCount(dir.path()), 0);
    EXPECT_EQ(kernelCoreCount(dir.path() / "absent"), 0);
}

TEST(Resources, DirectoryComesFromTheEnvironmentFirst) {
    derodedo::testing::TempDir dir;
    setenv("DERODEDO_RESOURCES", dir.path().c_str(), 1);
    EXPECT_EQ(resources::directory(), dir.path());
    EXPECT_FALSE(resources::url("DustDetector", "pt", "models"));
    std::filesystem::create_directories(dir / "models");
    std::ofstream(dir / "models" / "DustDetector.pt") << "x";
    EXPECT_EQ(resources::url("DustDetector", "pt", "models"), dir / "models" / "DustDetector.pt");
    unsetenv("DERODEDO_RESOURCES");
    // Tests run from the build tree: the source tree's resources folder.
    EXPECT_TRUE(std::filesystem::is_directory(resources::directory()));
}
