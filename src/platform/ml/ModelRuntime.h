#pragma once
// The machine-learning runtime: loads a TorchScript model file and runs its
// `forward` on the CPU. This header is free of torch: tensors cross it as plain
// byte buffers with a shape and an element type, so nothing outside this folder
// compiles against the (slow to parse) torch headers.
//
// A model's contract is its positional inputs and its named outputs. Outputs
// are answered by name from a dictionary output, or by position when the model
// returns a tuple or one bare tensor (the caller names the positions).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace derodedo::ml {

enum class DType { uint8, int32, int64, float16, float32, float64 };

std::size_t elementSize(DType type);
const char* dtypeName(DType type);

// IEEE half precision to single precision, exactly.
float halfToFloat(std::uint16_t half);

// An input the caller owns; the model reads it in place (it is never written).
struct TensorRef {
    const void* data = nullptr;
    DType dtype = DType::float32;
    std::vector<std::int64_t> shape;

    std::size_t count() const;
};

// An output, copied out of the runtime: contiguous, row-major (storage order).
struct Tensor {
    DType dtype = DType::float32;
    std::vector<std::int64_t> shape;
    std::vector<std::uint8_t> bytes;

    std::size_t count() const;
    const void* data() const { return bytes.data(); }
    // The first min(count, dst.size()) elements converted to Float in storage
    // order (float16 widened, float32 copied bit for bit); returns how many.
    std::size_t copyFloats(std::span<float> dst) const;
    std::vector<float> floats() const;
};

// Which hardware a model may use. Every choice runs on the CPU here; the
// choice is still made and logged so runs can be compared with other builds.
enum class ComputeUnits { cpuOnly, cpuAndGPU, cpuAndNeuralEngine, all };

const char* computeUnitsName(ComputeUnits units);

// The rule shared by the detector and the inpainting model, read from the
// environment at every call: DERODEDO_CPU_ONLY exactly "1" gives cpuOnly;
// otherwise DERODEDO_UNITS exactly "ne" gives cpuAndNeuralEngine and exactly
// "gpu" gives cpuAndGPU; anything else, or neither set, gives all.
ComputeUnits computeUnitsFromEnvironment();

// The threads one operation of a prediction may use (intra-op threads) are
// counted per calling thread. Every thread starts with the process's count,
// defaultIntraOpThreads(); a caller that runs several predictions at once
// divides the cores among them with an IntraOpThreadsScope on each of its
// threads, which leaves every other caller's count alone.

// The process's count: the physical cores (kernelCoreCount), or libtorch's
// own choice when OMP_NUM_THREADS or MKL_NUM_THREADS fixes it or the kernel's
// topology cannot be read.
int defaultIntraOpThreads();

// The count a prediction on the calling thread uses now.
int intraOpThreads();

// For its lifetime, predictions on the calling thread use `threads` intra-op
// threads (at least 1); the thread's own count comes back at the end. Where
// libtorch cannot count per thread it changes nothing.
class IntraOpThreadsScope {
public:
    explicit IntraOpThreadsScope(int threads);
    ~IntraOpThreadsScope();
    IntraOpThreadsScope(const IntraOpThreadsScope&) = delete;
    IntraOpThreadsScope& operator=(const IntraOpThreadsScope&) = delete;

private:
    int previous_ = 0;
};

// The physical cores the process may run on, as the kernel counts them under
// `cpuDir` (one per distinct package and core among the CPUs of the
// process's affinity), or 0 when that cannot be read.
int kernelCoreCount(const std::filesystem::path& cpuDir = "/sys/devices/system/cpu");

// A loaded model. Immutable after loading: `predict` may run on several
// threads at once.
class Model {
public:
    // Loads a TorchScript file. Throws DustError::model() when the file is
    // missing or is not a loadable TorchScript module (the reason is logged).
    static std::shared_ptr<const Model> load(const std::filesystem::path& file,
                                             ComputeUnits units = ComputeUnits::all);

    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const std::filesystem::path& file() const;
    ComputeUnits computeUnits() const;

    // Runs forward(inputs...) under inference mode and answers the outputs
    // named in `outputNames`, in that order: a dictionary output by key; a
    // tuple or list output by position (outputNames[i] is element i); one bare
    // tensor as outputNames[0]. Throws DustError::prediction() when the model
    // fails or a named output is missing or not a tensor (the reason is logged).
    std::vector<Tensor> predict(std::span<const TensorRef> inputs,
                                std::span<const std::string> outputNames) const;
    Tensor predict(std::span<const TensorRef> inputs, const std::string& outputName) const;

private:
    struct Impl;
    explicit Model(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace derodedo::ml
