#pragma once
// A recipient key pair for opening what the code under test sealed, a
// corrections folder of each test's own, and a frame with its masks.

#include "contribute/CorrectionStore.h"
#include "platform/crypto/Crypto.h"

#include "TestSupport.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace derodedo::testing {

struct TestKeyPair {
    std::array<std::uint8_t, 32> privateKey{};
    std::string publicB64;

    TestKeyPair() {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        std::size_t n = 32;
        EVP_PKEY_get_raw_private_key(key, privateKey.data(), &n);
        std::array<std::uint8_t, 32> pub{};
        n = 32;
        EVP_PKEY_get_raw_public_key(key, pub.data(), &n);
        EVP_PKEY_free(key);
        publicB64 = crypto::base64Encode(pub);
    }
};

// Points the application's data folder at a fresh folder for the test's
// lifetime, so tests running side by side never share a corrections folder.
class OwnDataHome {
public:
    OwnDataHome() {
        const char* old = std::getenv("XDG_DATA_HOME");
        previous_ = old ? old : "";
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    ~OwnDataHome() { ::setenv("XDG_DATA_HOME", previous_.c_str(), 1); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string previous_;
};

// An image with its masks, all of one size; tests set the marks they need.
struct SampleFrame {
    int w, h;
    std::vector<std::uint8_t> rgba, user;
    std::vector<float> prob;
    SampleFrame(int w_, int h_)
        : w(w_), h(h_), rgba(std::size_t(w_) * h_ * 4, 128), user(std::size_t(w_) * h_, 0),
          prob(std::size_t(w_) * h_, 0.0f) {}
    CorrectionStore::Sample sample(const std::string& name = "/scans/roll 1/frame.tif") const {
        CorrectionStore::Sample s;
        s.sourceURL = name;
        s.rgba = &rgba, s.width = w, s.height = h;
        s.prob = &prob, s.userMask = &user;
        s.threshold = 0.5f;
        return s;
    }
    void mark(std::size_t n, std::uint8_t value, float p = 0) {
        for (std::size_t i = 0; i < n; ++i) user[i] = value, prob[i] = p;
    }
};

}  // namespace derodedo::testing
