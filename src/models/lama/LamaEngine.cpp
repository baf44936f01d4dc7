#include "models/lama/LamaEngine.h"

#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/Resources.h"
#include "platform/ml/ModelRuntime.h"

#include <algorithm>
#include <chrono>
#include <span>

namespace derodedo {

static_assert(LamaEngine::size == lamaWindowSize, "the model's window is the fills' window");

namespace {

constexpr std::size_t kCells = static_cast<std::size_t>(LamaEngine::size) * LamaEngine::size;

std::filesystem::path bundledModel() {
    auto url = resources::url("LamaInpainter", "pt", "models");
    if (!url) {
        dlog("lama: LamaInpainter.pt is not in the resources' models folder");
        throw DustError::model();
    }
    return *url;
}

}  // namespace

LamaEngine::LamaEngine() : LamaEngine(bundledModel()) {}

bool LamaEngine::bundledModelPresent() { return resources::url("LamaInpainter", "pt", "models").has_value(); }

LamaEngine::LamaEngine(const std::filesystem::path& modelURL) {
    const ml::ComputeUnits units = ml::computeUnitsFromEnvironment();
    model_ = ml::Model::load(modelURL, units);
    planLanes();
}

LamaEngine::~LamaEngine() = default;

int LamaEngine::intraOpThreadsFor(int lanes, int cores) { return std::max(1, std::max(cores, 1) / std::max(lanes, 1)); }

void LamaEngine::planLanes() {
    // The CPU runtime reports no compute plan to read: every choice of compute
    // units runs on the CPU, so the lanes settle at once.
    settleLanes(4, "no compute plan to wait for");
}

void LamaEngine::settleLanes(int lanes, const std::string& reason) {
    // Predictions running side by side share the cores instead of each
    // asking for all of them; the share is set on each prediction's own
    // thread, so the detector and the second look keep theirs. The cores are
    // the ones this process may run on, as the detector counts them: a scan
    // repaired on some of the machine's cores would otherwise run more
    // threads than it has cores, each lane waiting on the others.
    const int cores = ml::defaultIntraOpThreads();
    const int threads = intraOpThreadsFor(lanes, cores);
    {
        std::lock_guard lock(lanesLock_);
        lanesAnswer_ = lanes;
        threadsPerLane_ = threads;
    }
    lanesReady_.notify_all();
    dlog("lama lanes: " + std::to_string(lanes) + " on the CPU, " + std::to_string(threads) + " thread" +
         (threads == 1 ? "" : "s") + " each (" + reason + ")");
}

int LamaEngine::concurrentLanes() const {
    std::unique_lock lock(lanesLock_);
    if (lanesAnswer_) return *lanesAnswer_;
    // Every waiter passes once the plan settles; a time-out stores nothing.
    lanesReady_.wait_for(lock, std::chrono::seconds(3), [this] { return lanesAnswer_.has_value(); });
    return lanesAnswer_.value_or(4);
}

std::vector<float> LamaEngine::inpaint(const std::vector<float>& rgb, const std::vector<float>& mask) {
    if (rgb.size() < 3 * kCells || mask.size() < kCells) {
        dlog("lama: REFUSED—window of " + std::to_string(rgb.size()) + " colour and " + std::to_string(mask.size()) +
             " mask values (needs " + std::to_string(3 * kCells) + " and " + std::to_string(kCells) + ")");
        throw DustError::prediction();
    }
    std::vector<float> image(3 * kCells);
    for (std::size_t p = 0; p < kCells; ++p) {
        image[p] = rgb[3 * p];
        image[kCells + p] = rgb[3 * p + 1];
        image[2 * kCells + p] = rgb[3 * p + 2];
    }
    const std::int64_t S = size;
    const ml::TensorRef inputs[2] = {
        {image.data(), ml::DType::float32, {1, 3, S, S}},
        {mask.data(), ml::DType::float32, {1, 1, S, S}},
    };
    std::unique_lock<std::mutex> serial(gpuSerial_, std::defer_lock);
    if (concurrentLanes() == 1) serial.lock();
    int threads = 0;
    {
        std::lock_guard lock(lanesLock_);
        threads = threadsPerLane_;
    }
    const ml::IntraOpThreadsScope lane(threads);
    // Throws DustError::prediction() when the model fails or has no "output";
    // the lock guard releases the serial lock either way.
    const ml::Tensor out = model_->predict(std::span<const ml::TensorRef>(inputs, 2), "output");
    if (out.count() < 3 * kCells) {
        dlog("lama: output holds " + std::to_string(out.count()) + " values, a window needs " +
             std::to_string(3 * kCells));
        throw DustError::prediction();
    }
    std::vector<float> planes(3 * kCells);
    out.copyFloats(planes);
    std::vector<float> result(3 * kCells);
    for (std::size_t p = 0; p < kCells; ++p) {
        result[3 * p] = planes[p];
        result[3 * p + 1] = planes[kCells + p];
        result[3 * p + 2] = planes[2 * kCells + p];
    }
    return result;
}

}  // namespace derodedo
