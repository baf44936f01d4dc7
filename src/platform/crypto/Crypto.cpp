/*
 * Computes SHA-256 digests, converts between bytes and base64 text, and checks Ed25519 signatures,
 * with OpenSSL doing the hashing and the signature arithmetic. A hash object takes any number of
 * updates and then gives its digest once, which ends it; the one-call forms run that sequence on a
 * single buffer. The base64 and signature functions keep no state between calls.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace derodedo::crypto {

// Owns the OpenSSL context. finished is set once the digest has been taken.
struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
        // The destructor doesn't run when the constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(impl_->ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // A finished context can't take more data, so later updates are ignored. Empty input adds
    // nothing to the hash.
    if (impl_->finished || bytes.empty()) return;
    EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Gives 64 lowercase hex digits the first time. A later call finds the hash finished, length stays
// 0 and the result is an empty string.
std::string Sha256::hexDigest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (!impl_->finished) {
        EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length);
        impl_->finished = true;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA7 gives "a7".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hexDigest();
}

std::string sha256Hex(std::string_view text) {
    Sha256 h;
    h.update(text);
    return h.hexDigest();
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of a base64 character, or -1 for anything else, '=' included.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // Zero, one or two bytes are left. Two bytes, 0x4D 0x61, make 0x4D6100 and give "TWE="; one
    // byte gives two characters and "==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64Encode(std::string_view text) {
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Strict: the length must be a multiple of four, with no blanks or line breaks. Empty text gives
// an empty vector, not none. "TQ==" decodes to 0x4D, but "TR==" is refused because its unused low
// bits aren't zero.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group, as one byte already
            // needs two characters. Elsewhere '=' falls through to sextet() and is refused.
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // a character after padding
            s[k] = sextet(c);
            if (s[k] < 0) return std::nullopt;
        }
        const std::uint32_t v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // One '=' leaves two bytes in the group, two leave one.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
        // Bits past the last byte must be zero: one text per byte string.
        if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    }
    return out;
}

// False covers a wrong size, a key that OpenSSL won't load and a failed setup as well as a
// signature that doesn't match.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool valid = false;
    // No digest is named because Ed25519 does its own hashing; OpenSSL then needs the whole
    // message in one call. The result is compared with 1 because errors may come back as other
    // non-zero values.
    if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1)
        valid = EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return valid;
}

}  // namespace derodedo::crypto
