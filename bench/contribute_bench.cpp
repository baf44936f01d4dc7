// Labelling a sample mask against a bare pass that reads the user mask and
// the map and writes one byte a pixel (target: within 3×); sealing a 75 MB
// bundle file against OpenSSL's bare ChaCha20-Poly1305 over the same bytes
// in memory (target: within 1.5×, memory flat: the file is sealed a block
// at a time). Judge by CPU time on a loaded machine.

#include "contribute/BundleCrypto.h"
#include "contribute/CorrectionStore.h"
#include "platform/crypto/Crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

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

void BM_SealFile75MB(benchmark::State& state) {
    static Keys keys;
    const auto dir = std::filesystem::temp_directory_path();
    const auto in = dir / "derodedo-bench-bundle.zip", out = dir / "derodedo-bench-bundle.zip.enc";
    {
        std::vector<char> bytes(kBundle, 'z');
        std::ofstream(in, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    for (auto _ : state) BundleCrypto::sealFile(in, out, keys.publicB64);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBundle));
}
BENCHMARK(BM_SealFile75MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_BareChaChaPoly75MB(benchmark::State& state) {
    std::vector<std::uint8_t> plain(kBundle, 'z'), sealed(kBundle + 16);
    std::uint8_t key[32], nonce[12];
    RAND_bytes(key, 32);
    RAND_bytes(nonce, 12);
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int outl = 0;
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nonce);
        EVP_EncryptUpdate(ctx, sealed.data(), &outl, plain.data(), int(plain.size()));
        EVP_EncryptFinal_ex(ctx, sealed.data() + outl, &outl);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + kBundle);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBundle));
}
BENCHMARK(BM_BareChaChaPoly75MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
