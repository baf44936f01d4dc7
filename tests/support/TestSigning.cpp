/*
 * Derives an Ed25519 key from one seed byte and returns its public key or signatures as base64.
 * The key is rebuilt on each call, so equal seeds give equal results and TestKey holds no OpenSSL
 * object.
 */
#include "TestSigning.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace derodedo::testing {
namespace {

// Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock adds: 32
// bytes give 44 characters, 64 give 88.
std::string base64(const unsigned char* data, std::size_t n) {
    std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
    const int len = EVP_EncodeBlock(out.data(), data, static_cast<int>(n));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(len));
}

// The caller must free the key. Seed 1 gives the raw bytes 31, 38, 45 and so on, modulo 256.
EVP_PKEY* keyFor(unsigned char seed) {
    std::array<unsigned char, 32> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(seed * 31 + i * 7);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (!key) throw std::runtime_error("no Ed25519 key");
    return key;
}

}  // namespace

TestKey::TestKey(unsigned char s) : seed(s) {}

std::string TestKey::publicKeyB64() const {
    EVP_PKEY* key = keyFor(seed);
    std::array<unsigned char, 32> pub{};
    std::size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(key, pub.data(), &len);
    EVP_PKEY_free(key);
    return base64(pub.data(), len);
}

std::string TestKey::sign(const std::string& message) const {
    EVP_PKEY* key = keyFor(seed);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::array<unsigned char, 64> sig{};
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("Ed25519 signing failed");
    return base64(sig.data(), len);
}

}  // namespace derodedo::testing
