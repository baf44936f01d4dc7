// Repair quality against reference inpainting: our repair engine with the
// classical fills alone (`derodedo`), the same repair with the inpainting
// model in the road (`derodedo + model`: the model of --model FILE, else the
// installed LamaInpainter.pt; left out when there is neither) and, when
// OpenCV's photo module is available, its Telea
// and Navier–Stokes inpainting, on a 6000 × 4000 16-bit film-like scan with
// dust, hairs and a scratch composited over a known clean picture. Each
// method is timed once; afterwards the bench prints, per method, the time
// and, inside the holes, PSNR and SSIM against the clean picture and the
// grain ratio (the spread of the repaired pixels around the noise-free
// picture over that of the film around the holes).

#include "FillMetrics.h"
#include "FilmScene.h"
#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "repair/core/Inpainter.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace derodedo;
using namespace derodedo::Inpainter;
using namespace derodedo::benchmetrics;

constexpr int kW = 6000, kH = 4000;

const testing::FilmScene& scene() {
    static const testing::FilmScene s = testing::makeFilmScene(kW, kH, 5, 20240611, 600, 40);
    return s;
}

struct Outcome {
    double ms = 0;
    Bytes rgba;  // 8-bit RGBA result
};

// Our repair's process CPU time and the FNV-1a hash of its 8- and 16-bit
// output: the hash must not move when only the scheduling changes.
struct OursExtra {
    double cpuMs = 0;
    std::uint64_t hash = 0;
};
OursExtra& oursExtra() {
    static OursExtra e;
    return e;
}

double cpuMsNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
std::map<std::string, Outcome>& outcomes() {
    static std::map<std::string, Outcome> o;
    return o;
}

void BM_Derodedo(benchmark::State& state) {
    const auto& s = scene();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = cpuMsNow();
        auto r = inpaint(s.scan, &s.scan16, s.w, s.h, s.mask);
        const double ms = msSince(t0);
        oursExtra().cpuMs = cpuMsNow() - cpu0;
        if (!r) {
            state.SkipWithError("repair refused");
            return;
        }
        std::uint64_t h = fnv(14695981039346656037ull, r->rgba.data(), r->rgba.size());
        if (r->rgba16) h = fnv(h, r->rgba16->data(), r->rgba16->size() * 2);
        oursExtra().hash = h;
        outcomes()["derodedo"] = Outcome{ms, std::move(r->rgba)};
    }
}
BENCHMARK(BM_Derodedo)->Unit(benchmark::kMillisecond)->Iterations(1);

std::filesystem::path& modelFile() {
    static std::filesystem::path f;
    return f;
}

void BM_DerodedoModel(benchmark::State& state) {
    std::unique_ptr<LamaEngine> lama;
    try {
        lama = modelFile().empty() ? std::make_unique<LamaEngine>() : std::make_unique<LamaEngine>(modelFile());
    } catch (const DustError&) {
        state.SkipWithError("no inpainting model");
        return;
    }
    const auto& s = scene();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = inpaint(s.scan, &s.scan16, s.w, s.h, s.mask, {.lama = lama.get()});
        const double ms = msSince(t0);
        if (!r) {
            state.SkipWithError("repair refused");
            return;
        }
        state.counters["model_components"] = lastRun().toLama;
        outcomes()["derodedo + model"] = Outcome{ms, std::move(r->rgba)};
    }
}
BENCHMARK(BM_DerodedoModel)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef DERODEDO_BENCH_OPENCV
void runOpenCV(benchmark::State& state, int flags, const char* name) {
    const auto& s = scene();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Bytes out = openCVInpaint(s.scan, s.w, s.h, s.mask, flags);
        outcomes()[name] = Outcome{msSince(t0), std::move(out)};
    }
}
void BM_OpenCVTelea(benchmark::State& state) { runOpenCV(state, cv::INPAINT_TELEA, "opencv telea"); }
void BM_OpenCVNavierStokes(benchmark::State& state) { runOpenCV(state, cv::INPAINT_NS, "opencv navier-stokes"); }
BENCHMARK(BM_OpenCVTelea)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenCVNavierStokes)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

struct Quality {
    double psnr = 0, ssim = 0, grain = 0;
};

Quality measure(const Bytes& result, const std::vector<float>& cleanLuma) {
    const auto& s = scene();
    const std::size_t n = s.mask.size();
    const long long holePixels = std::count(s.mask.begin(), s.mask.end(), 1);
    Quality q;
    q.psnr = psnr(result, s.clean, s.mask);
    // SSIM of luma with a 7 × 7 box window, averaged over the hole pixels.
    const std::vector<float> a = lumaPlane(result);
    std::vector<float> aa(n), bb(n), ab(n);
    for (std::size_t p = 0; p < n; ++p) {
        aa[p] = a[p] * a[p];
        bb[p] = cleanLuma[p] * cleanLuma[p];
        ab[p] = a[p] * cleanLuma[p];
    }
    const auto ma = boxBlur(a, s.w, s.h, 3), mb = boxBlur(cleanLuma, s.w, s.h, 3);
    const auto maa = boxBlur(aa, s.w, s.h, 3), mbb = boxBlur(bb, s.w, s.h, 3), mab = boxBlur(ab, s.w, s.h, 3);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double ssim = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (!s.mask[p]) continue;
        const double va = maa[p] - ma[p] * ma[p], vb = mbb[p] - mb[p] * mb[p], cov = mab[p] - ma[p] * mb[p];
        ssim += ((2 * ma[p] * mb[p] + c1) * (2 * cov + c2)) / ((ma[p] * ma[p] + mb[p] * mb[p] + c1) * (va + vb + c2));
    }
    q.ssim = ssim / std::max<long long>(holePixels, 1);
    // Grain ratio: spread around the noise-free picture in the holes against
    // that of the film 5 to 8 px around them.
    static const Mask near = dilate(s.mask, s.w, s.h, 5);
    static const Mask outer = dilate(s.mask, s.w, s.h, 8);
    // The rebate's columns are left out of both.
    auto onFilm = [&](const Mask& m, const Mask* less) {
        Mask o(n, 0);
        const int rebate = std::max(s.w / 20, 4);
        for (std::size_t p = 0; p < n; ++p)
            o[p] = m[p] && !(less && (*less)[p]) && static_cast<int>(p % static_cast<std::size_t>(s.w)) >= rebate + 2;
        return o;
    };
    static const Mask holes = onFilm(s.mask, nullptr), ring = onFilm(outer, &near);
    q.grain = spreadAround(result, s.base, holes) / spreadAround(s.scan, s.base, ring);
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) modelFile() = argv[++i];
        else rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    const auto& s = scene();
    long long masked = 0;
    for (auto v : s.mask) masked += v;
    std::printf("scene: %d x %d, 16-bit, %lld px masked (dust, hairs, a scratch)\n", s.w, s.h, masked);
#ifndef DERODEDO_BENCH_OPENCV
    std::printf("OpenCV's photo module was not found at build time: only our repair is measured.\n");
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::vector<float> cleanLuma = lumaPlane(s.clean);
    std::printf("\n%-22s %10s %10s %8s %8s\n", "method", "time ms", "PSNR dB", "SSIM", "grain");
    for (const auto& [name, o] : outcomes()) {
        const Quality q = measure(o.rgba, cleanLuma);
        std::printf("%-22s %10.0f %10.2f %8.4f %8.2f\n", name.c_str(), o.ms, q.psnr, q.ssim, q.grain);
    }
    const auto ours = outcomes().find("derodedo"), telea = outcomes().find("opencv telea");
    if (ours != outcomes().end())
        std::printf("\nderodedo: cpu %.0f ms (%.2f cores on average), output hash %016llx\n", oursExtra().cpuMs,
                    ours->second.ms > 0 ? oursExtra().cpuMs / ours->second.ms : 0.0,
                    static_cast<unsigned long long>(oursExtra().hash));
    if (ours != outcomes().end() && telea != outcomes().end())
        std::printf("\ntime against Telea: %.2fx (target at most 1.5x)\n", ours->second.ms / telea->second.ms);
    return 0;
}
