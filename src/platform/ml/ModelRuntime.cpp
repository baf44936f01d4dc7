#include "platform/ml/ModelRuntime.h"

#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/LargeMemory.h"

#include <ATen/Parallel.h>
#include <c10/core/CPUAllocator.h>
#include <c10/core/InferenceMode.h>
#include <c10/core/impl/alloc_cpu.h>
#include <c10/util/Flags.h>
#include <torch/script.h>

#include <malloc.h>
#include <sched.h>

// With OpenMP under libtorch the intra-op count is a per-thread setting;
// its native pool has only one count for the whole process.
#if AT_PARALLEL_OPENMP && defined(_OPENMP)
#include <omp.h>
#define DERODEDO_THREADS_PER_CALLER 1
#else
#define DERODEDO_THREADS_PER_CALLER 0
#endif

// The size libtorch gives its second (pthreadpool) pool when it first
// makes it.
C10_DECLARE_int(pthreadpool_size);

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace derodedo::ml {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- tensors

std::size_t elementSize(DType type) {
    switch (type) {
    case DType::uint8: return 1;
    case DType::float16: return 2;
    case DType::int32:
    case DType::float32: return 4;
    case DType::int64:
    case DType::float64: return 8;
    }
    return 1;
}

const char* dtypeName(DType type) {
    switch (type) {
    case DType::uint8: return "uint8";
    case DType::int32: return "int32";
    case DType::int64: return "int64";
    case DType::float16: return "float16";
    case DType::float32: return "float32";
    case DType::float64: return "float64";
    }
    return "?";
}

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;  // signed zero
    } else {
        // Subnormal half: normalise into a single-precision normal number.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

namespace {
std::size_t product(const std::vector<std::int64_t>& shape) {
    std::size_t n = 1;
    for (auto d : shape) n *= d > 0 ? static_cast<std::size_t>(d) : 0;
    return n;
}
}  // namespace

std::size_t TensorRef::count() const { return product(shape); }
std::size_t Tensor::count() const { return product(shape); }

std::size_t Tensor::copyFloats(std::span<float> dst) const {
    const std::size_t n = std::min(dst.size(), std::min(count(), bytes.size() / elementSize(dtype)));
    const std::uint8_t* src = bytes.data();
    switch (dtype) {
    case DType::float32: std::memcpy(dst.data(), src, n * sizeof(float)); break;
    case DType::float16:
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t h;
            std::memcpy(&h, src + 2 * i, 2);
            dst[i] = halfToFloat(h);
        }
        break;
    case DType::float64:
        for (std::size_t i = 0; i < n; ++i) {
            double v;
            std::memcpy(&v, src + 8 * i, 8);
            dst[i] = static_cast<float>(v);
        }
        break;
    case DType::int64:
        for (std::size_t i = 0; i < n; ++i) {
            std::int64_t v;
            std::memcpy(&v, src + 8 * i, 8);
            dst[i] = static_cast<float>(v);
        }
        break;
    case DType::int32:
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t v;
            std::memcpy(&v, src + 4 * i, 4);
            dst[i] = static_cast<float>(v);
        }
        break;
    case DType::uint8:
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
        break;
    }
    return n;
}

std::vector<float> Tensor::floats() const {
    std::vector<float> out(count());
    out.resize(copyFloats(out));
    return out;
}

// ---------------------------------------------------------- compute units

const char* computeUnitsName(ComputeUnits units) {
    switch (units) {
    case ComputeUnits::cpuOnly: return "cpuOnly";
    case ComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    case ComputeUnits::all: return "all";
    }
    return "all";
}

ComputeUnits computeUnitsFromEnvironment() {
    if (const char* v = std::getenv("DERODEDO_CPU_ONLY"); v && std::string_view(v) == "1")
        return ComputeUnits::cpuOnly;
    if (const char* v = std::getenv("DERODEDO_UNITS")) {
        std::string_view s(v);
        if (s == "ne") return ComputeUnits::cpuAndNeuralEngine;
        if (s == "gpu") return ComputeUnits::cpuAndGPU;
    }
    return ComputeUnits::all;
}

// ------------------------------------------------------------------ model

namespace {

bool readInt(const fs::path& file, int& value) {
    std::ifstream in(file);
    return static_cast<bool>(in >> value);
}

// libtorch maps every tensor above the allocator's threshold afresh and
// unmaps it when freed, so each tile's activations (tens of MB apiece) cost
// the kernel their page clearing again. Those take the process's large-block
// path instead: huge pages, and the blocks a batch run recycles. Smaller
// tensors keep libtorch's own allocation.
class TensorBlocks final : public c10::Allocator {
public:
    c10::DataPtr allocate(std::size_t n) const override {
        if (n < memory::recycledBlockSize) {
            void* p = c10::alloc_cpu(n);
            return {p, p, &c10::free_cpu, c10::Device(c10::DeviceType::CPU)};
        }
        void* p = memory::takeLargeBlock(n);
        if (!p) throw std::bad_alloc();
        return {p, p, &releaseLarge, c10::Device(c10::DeviceType::CPU)};
    }
    c10::DeleterFnPtr raw_deleter() const override { return &releaseAny; }

private:
    static void releaseLarge(void* p) { memory::releaseLargeBlock(p); }
    // Both kinds come from the C allocator, which knows their size.
    static void releaseAny(void* p) {
        if (p && ::malloc_usable_size(p) >= memory::recycledBlockSize)
            memory::releaseLargeBlock(p);
        else
            c10::free_cpu(p);
    }
};

// libtorch's intra-op pool is set up once per process, and each thread that
// calls a model adopts its count: OpenMP keeps the thread count per thread,
// and a fresh thread would otherwise use one per logical CPU.
//
// The count is not given to libtorch as its process-wide setting
// (at::set_num_threads). With one set, libtorch's own set-up of every new
// thread, at its first parallel operation (OpenMP's worker threads
// included), applies that setting again, and applying it builds libtorch's
// second pool (the one its packed convolutions use) afresh each time: a
// pool of that many threads, each spinning for some milliseconds before it
// sleeps, and the old pool torn down, on every thread that ever touches a
// model. A run spawns dozens of those pools and their spinning takes cores
// from the work around the models. Instead the second pool is given its
// size up front, for the operations that build it when they first need it,
// and each calling thread sets its own OpenMP count after libtorch's set-up
// of it; every thread then runs with exactly the count it had before.
void configureThreadsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
#if DERODEDO_THREADS_PER_CALLER
        FLAGS_pthreadpool_size = defaultIntraOpThreads();
#else
        at::set_num_threads(defaultIntraOpThreads());
#endif
        static TensorBlocks blocks;
        c10::SetCPUAllocator(&blocks, 1);
    });
}

// Once per calling thread: it sets up the thread's intra-op pool, and
// redoing it on every call costs milliseconds. libtorch's own set-up of a
// thread, at its first parallel operation, runs here first (asking the count
// runs it), so that it cannot undo the count set after it or by a scope.
void prepareThread() {
    configureThreadsOnce();
    thread_local bool threadReady = false;
    if (!threadReady) {
        (void)at::get_num_threads();
#if DERODEDO_THREADS_PER_CALLER
        static const int processThreads = defaultIntraOpThreads();
        omp_set_num_threads(processThreads);
#endif
        threadReady = true;
    }
}

}  // namespace

// One thread per physical core, as libtorch intends; but libtorch counts the
// cores with cpuinfo, which on some virtual machines takes every other vCPU
// for a hyperthread and leaves half the machine idle during a tile. The
// kernel's own topology is taken instead, unless the user fixed the count
// through OpenMP's or MKL's variable, which libtorch honours.
int defaultIntraOpThreads() {
    for (const char* name : {"OMP_NUM_THREADS", "MKL_NUM_THREADS"})
        if (const char* v = std::getenv(name); v && *v) return std::max(1, at::intraop_default_num_threads());
    const int cores = kernelCoreCount();
    return cores > 0 ? cores : std::max(1, at::intraop_default_num_threads());
}

int intraOpThreads() {
    prepareThread();
    return at::get_num_threads();
}

IntraOpThreadsScope::IntraOpThreadsScope([[maybe_unused]] int threads) {
#if DERODEDO_THREADS_PER_CALLER
    prepareThread();
    previous_ = omp_get_max_threads();
    omp_set_num_threads(std::max(1, threads));
#endif
}

IntraOpThreadsScope::~IntraOpThreadsScope() {
#if DERODEDO_THREADS_PER_CALLER
    if (previous_ > 0) omp_set_num_threads(previous_);
#endif
}

int kernelCoreCount(const fs::path& cpuDir) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    std::set<std::pair<int, int>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        const fs::path topology = cpuDir / ("cpu" + std::to_string(cpu)) / "topology";
        int package = 0, core = 0;
        if (!readInt(topology / "physical_package_id", package) || !readInt(topology / "core_id", core)) return 0;
        cores.emplace(package, core);
    }
    return static_cast<int>(cores.size());
}

namespace {

c10::ScalarType scalarType(DType type) {
    switch (type) {
    case DType::uint8: return c10::kByte;
    case DType::int32: return c10::kInt;
    case DType::int64: return c10::kLong;
    case DType::float16: return c10::kHalf;
    case DType::float32: return c10::kFloat;
    case DType::float64: return c10::kDouble;
    }
    return c10::kFloat;
}

Tensor copyOut(at::Tensor t) {
    t = t.detach().to(c10::kCPU);
    DType type;
    switch (t.scalar_type()) {
    case c10::kByte: type = DType::uint8; break;
    case c10::kBool: t = t.to(c10::kByte); type = DType::uint8; break;
    case c10::kInt: type = DType::int32; break;
    case c10::kLong: type = DType::int64; break;
    case c10::kHalf: type = DType::float16; break;
    case c10::kFloat: type = DType::float32; break;
    case c10::kDouble: type = DType::float64; break;
    default: t = t.to(c10::kFloat); type = DType::float32; break;
    }
    t = t.contiguous();
    Tensor out;
    out.dtype = type;
    out.shape.assign(t.sizes().begin(), t.sizes().end());
    out.bytes.resize(static_cast<std::size_t>(t.numel()) * elementSize(type));
    if (!out.bytes.empty()) std::memcpy(out.bytes.data(), t.data_ptr(), out.bytes.size());
    return out;
}

[[noreturn]] void failPrediction(const fs::path& file, const std::string& why) {
    dlog("modelruntime: " + file.filename().string() + " prediction failed: " + why);
    throw DustError::prediction();
}

}  // namespace

struct Model::Impl {
    fs::path file;
    ComputeUnits units = ComputeUnits::all;
    // forward() of a loaded TorchScript module may run on several threads at
    // once; the module itself is never changed after loading.
    mutable torch::jit::Module module;
};

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::~Model() = default;

const fs::path& Model::file() const { return impl_->file; }
ComputeUnits Model::computeUnits() const { return impl_->units; }

std::shared_ptr<const Model> Model::load(const fs::path& file, ComputeUnits units) {
    configureThreadsOnce();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        dlog("modelruntime: no model file at " + file.string());
        throw DustError::model();
    }
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    impl->units = units;
    try {
        impl->module = torch::jit::load(file.string(), c10::Device(c10::kCPU));
        impl->module.eval();
    } catch (const std::exception& e) {
        std::string why = e.what();
        if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        dlog("modelruntime: " + file.filename().string() + " does not load: " + why);
        throw DustError::model();
    }
    dlog("modelruntime: loaded " + file.filename().string() + " with compute units " + computeUnitsName(units) +
         " (runs on the CPU)");
    return std::shared_ptr<const Model>(new Model(std::move(impl)));
}

std::vector<Tensor> Model::predict(std::span<const TensorRef> inputs,
                                   std::span<const std::string> outputNames) const {
    const fs::path& file = impl_->file;
    std::vector<Tensor> results;
    results.reserve(outputNames.size());
    try {
        prepareThread();
        c10::InferenceMode inference;
        std::vector<c10::IValue> args;
        args.reserve(inputs.size());
        for (const TensorRef& in : inputs) {
            for (auto d : in.shape)
                if (d < 0) failPrediction(file, "negative input dimension");
            if (!in.data && in.count() > 0) failPrediction(file, "input without data");
            // The model never writes its inputs; from_blob only wants a
            // mutable pointer by its signature.
            args.emplace_back(torch::from_blob(const_cast<void*>(in.data), in.shape,
                                               torch::TensorOptions().dtype(scalarType(in.dtype))));
        }
        c10::IValue out = impl_->module.forward(std::move(args));

        auto tensorOf = [&](const c10::IValue& v, const std::string& name) {
            if (!v.isTensor()) failPrediction(file, "output \"" + name + "\" is not a tensor");
            return copyOut(v.toTensor());
        };
        if (out.isGenericDict()) {
            auto dict = out.toGenericDict();
            for (const std::string& name : outputNames) {
                auto it = dict.find(c10::IValue(name));
                if (it == dict.end()) failPrediction(file, "no output \"" + name + "\"");
                results.push_back(tensorOf(it->value(), name));
            }
        } else if (out.isTuple() || out.isList()) {
            std::vector<c10::IValue> elements;
            if (out.isTuple()) {
                const auto& e = out.toTupleRef().elements();
                elements.assign(e.begin(), e.end());
            } else {
                auto list = out.toList();
                for (std::size_t i = 0; i < list.size(); ++i) elements.push_back(list.get(i));
            }
            for (std::size_t i = 0; i < outputNames.size(); ++i) {
                if (i >= elements.size()) failPrediction(file, "no output \"" + outputNames[i] + "\"");
                results.push_back(tensorOf(elements[i], outputNames[i]));
            }
        } else if (out.isTensor()) {
            for (std::size_t i = 0; i < outputNames.size(); ++i) {
                if (i > 0) failPrediction(file, "no output \"" + outputNames[i] + "\"");
                results.push_back(copyOut(out.toTensor()));
            }
        } else {
            failPrediction(file, "forward returned " + out.tagKind());
        }
    } catch (const DustError&) {
        throw;
    } catch (const std::exception& e) {
        std::string why = e.what();
        if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        failPrediction(file, why);
    }
    return results;
}

Tensor Model::predict(std::span<const TensorRef> inputs, const std::string& outputName) const {
    auto out = predict(inputs, std::span<const std::string>(&outputName, 1));
    return std::move(out.front());
}

}  // namespace derodedo::ml
