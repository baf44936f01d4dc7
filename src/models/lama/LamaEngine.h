#pragma once
// The inpainting model of the repair: a LaMa-class model that repaints the
// masked cells of a 512 × 512 window. One engine is loaded per run and shared
// by every repair path; `inpaint` may be called from many threads at once.
//
// The model file is "LamaInpainter.pt" in the resources' models folder. Its
// contract (resources/models/README.md): inputs "image" float32
// [1, 3, 512, 512] (planes R, G, B, values 0…1) and "mask" float32
// [1, 1, 512, 512] (1 = repaint), output "output" [1, 3, 512, 512] (0…1,
// float32 or float16), read as three planes in storage order.

#include "imaging/InpaintModel.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

namespace ml {
class Model;
}

class LamaEngine final : public InpaintModel {
public:
    // The model's window edge; equals lamaWindowSize.
    static constexpr int size = 512;

    // Loads the bundled model; DustError::model() when it is not there.
    LamaEngine();
    // Whether the application carries the model file (not whether it loads).
    static bool bundledModelPresent();
    // Loads the model at `modelURL`; throws the runtime's DustError when it
    // cannot be loaded.
    explicit LamaEngine(const std::filesystem::path& modelURL);
    ~LamaEngine() override;
    LamaEngine(const LamaEngine&) = delete;
    LamaEngine& operator=(const LamaEngine&) = delete;

    // The number of predictions worth running at once. Waits up to 3 s for
    // the lane plan when it is still open (4 when it does not settle).
    int concurrentLanes() const override;

    // One window: `rgb` 3·512² floats interleaved per pixel, `mask` 512²
    // floats. Returns the window in the layout of `rgb`. Throws
    // DustError::prediction() when the model gives no output or the inputs are
    // short.
    std::vector<float> inpaint(const std::vector<float>& rgb, const std::vector<float>& mask) override;

    // Intra-op threads of each prediction: the cores divided among the lanes.
    // Set on the predicting thread only, for the call.
    static int intraOpThreadsFor(int lanes, int cores);

private:
    void planLanes();
    void settleLanes(int lanes, const std::string& reason);

    std::shared_ptr<const ml::Model> model_;
    mutable std::mutex lanesLock_;
    mutable std::condition_variable lanesReady_;
    std::optional<int> lanesAnswer_;
    int threadsPerLane_ = 1;  // intra-op threads of each prediction, set with the lanes
    std::mutex gpuSerial_;
};

}  // namespace derodedo
