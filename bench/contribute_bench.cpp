// Labelling a sample mask against a bare pass that reads the user mask and
// the map and writes one byte a pixel (target: within 3×); sealing a 75 MB
// bundle file against a bare OpenSSL ChaCha20-Poly1305 pass that reads the
// same file and writes the same number of bytes a block at a time (target:
// within 1.5×, memory flat: both stream). Judge by CPU time, on a quiet
// machine.

#include "contribute/BundleCrypto.h"
#include "contribute/CorrectionStore.h"
#include "platform/crypto/Crypto.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

using namespace derodedo;

constexpr int W = 12500, H = 8000;  // 100 MP

struct Frame {
    std::vector<std::uint8_t> user;
    std::vector<float> prob;
    std::vector<std::int64_t> leveled, rim;
    Frame() : user(std::size_t(W) * H), prob(std::size_t(W) * H) {
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < user.size(); ++i) {
            const auto r = rng();
            user[i] = (r & 255) < 3 ? 1 + (r >> 8 & 1) : 0;
            prob[i] = float(r >> 16 & 1023) / 1023.0f;
        }
        for (int i = 0; i < 20000; ++i) leveled.push_back(std::int64_t(rng()) % (std::int64_t(W) * H));
        for (int i = 0; i < 20000; ++i) rim.push_back(std::int64_t(rng()) % (std::int64_t(W) * H));
    }
};

const Frame& frame() {
    static Frame f;
    return f;
}

void BM_LabelMask100MP(benchmark::State& state) {
    const auto& f = frame();
    for (auto _ : state) {
        auto labels = CorrectionStore::labelMask(f.user, f.prob.data(), W, H, 0.5f, f.leveled, f.rim);
        benchmark::DoNotOptimize(labels.mask.data());
    }
}
BENCHMARK(BM_LabelMask100MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_BareReadMapWrite100MP(benchmark::State& state) {
    const auto& f = frame();
    for (auto _ : state) {
        std::vector<std::uint8_t> out(f.user.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = f.user[i] != 0 || f.prob[i] > 0.5f ? 255 : 0;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareReadMapWrite100MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

constexpr std::size_t kBundle = 75'000'000;

struct Keys {
    std::string publicB64;
    Keys() {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        std::uint8_t pub[32];
        std::size_t n = 32;
        EVP_PKEY_get_raw_public_key(key, pub, &n);
        EVP_PKEY_free(key);
        publicB64 = crypto::base64Encode(std::span<const std::uint8_t>(pub, 32));
    }
};

// A bundle-sized file in a folder of the bench's own, removed at exit.
struct BundleFile {
    std::filesystem::path dir, in, out;
    BundleFile() {
        dir = derodedo::testing::makeScratchFolder("derodedo-bench-");
        in = dir / "bundle.zip", out = dir / "bundle.zip.enc";
        std::vector<char> bytes(kBundle, 'z');
        std::ofstream(in, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~BundleFile() { derodedo::testing::scratchRemoveAll(dir); }
};

const BundleFile& bundleFile() {
    static BundleFile f;
    return f;
}

void BM_SealFile75MB(benchmark::State& state) {
    static Keys keys;
    const auto& f = bundleFile();
    for (auto _ : state) BundleCrypto::sealFile(f.in, f.out, keys.publicB64);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBundle));
}
BENCHMARK(BM_SealFile75MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The floor: the same file read and the same bytes written (32-byte key
// and 12-byte nonce in front, the tag behind), a block at a time, with no
// key agreement and nothing else.
void BM_BareChaChaPolyFile75MB(benchmark::State& state) {
    const auto& f = bundleFile();
    constexpr std::size_t block = 1 << 20;
    std::vector<std::uint8_t> plain(block), sealed(block);
    std::uint8_t key[32], nonce[12], tag[16];
    RAND_bytes(key, 32);
    RAND_bytes(nonce, 12);
    for (auto _ : state) {
        std::FILE* src = std::fopen(f.in.c_str(), "rb");
        std::FILE* dst = std::fopen(f.out.c_str(), "wb");
        if (!src || !dst) {
            if (src) std::fclose(src);
            if (dst) std::fclose(dst);
            state.SkipWithError("bundle file");
            break;
        }
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nonce);
        std::fwrite(key, 1, 32, dst);
        std::fwrite(nonce, 1, 12, dst);
        int outl = 0;
        for (std::size_t n; (n = std::fread(plain.data(), 1, block, src)) > 0;) {
            EVP_EncryptUpdate(ctx, sealed.data(), &outl, plain.data(), int(n));
            std::fwrite(sealed.data(), 1, std::size_t(outl), dst);
        }
        EVP_EncryptFinal_ex(ctx, sealed.data(), &outl);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        std::fwrite(tag, 1, 16, dst);
        EVP_CIPHER_CTX_free(ctx);
        std::fclose(src);
        std::fclose(dst);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBundle));
}
BENCHMARK(BM_BareChaChaPolyFile75MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
