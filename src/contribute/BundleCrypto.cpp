/*
 * Seals bytes or a whole file to a recipient's public key and opens such messages again with the
 * private one. Sealing in memory and sealing a file drive the same helper object: its constructor
 * builds the 44-byte header and readies the cipher, the data then goes through in order, and the
 * tag is taken last, once per message. Opening repeats the key derivation from the other side,
 * using the public key at the front of the message. A bad recipient key is reported as a model
 * error and other sealing failures as runtime errors, while opening answers any failure with an
 * empty result.
 */
#include "contribute/BundleCrypto.h"

#include "models/ShareConfig.h"
#include "platform/DustError.h"
#include "platform/GuardedDelete.h"
#include "platform/crypto/Crypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace derodedo::BundleCrypto {
namespace {

using Key32 = std::array<std::uint8_t, 32>;

// The three deleters let unique_ptr free the OpenSSL objects on every way out, including the many
// throws below.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("sealing failed: ") + what); }

// The length is checked after decoding, so text that is valid base64 of some other size is refused
// too.
Pkey recipientKey(const std::string& keyB64) {
    auto raw = crypto::base64Decode(keyB64);
    if (!raw || raw->size() != 32) throw DustError::model();
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw->data(), raw->size()));
    if (!key) throw DustError::model();
    return key;
}

// The shared secret of `mine` and `peer`. An all-zero secret (a peer key of
// small order) is refused: it would seal to a key anyone can derive.
Key32 agree(EVP_PKEY* mine, EVP_PKEY* peer, bool refuseAsModel) {
    // X25519 gives both sides the same secret from one private and one public key. `refuseAsModel`
    // picks the error: sealing blames the recipient key it was given, while opening catches
    // whatever is thrown.
    PkeyCtx ctx(EVP_PKEY_CTX_new(mine, nullptr));
    Key32 secret{};
    std::size_t len = secret.size();
    bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1 &&
              EVP_PKEY_derive(ctx.get(), secret.data(), &len) == 1 && len == secret.size();
    // The OR of all bytes is zero only if every byte is zero.
    std::uint8_t any = 0;
    for (auto b : secret) any |= b;
    if (!ok || any == 0) {
        if (refuseAsModel) throw DustError::model();
        fail("key agreement");
    }
    return secret;
}

// HKDF turns the raw secret into the cipher key. Salt and info must be the same bytes on both
// sides; a changed info string would leave messages sealed earlier impossible to open.
Key32 deriveKey(const Key32& secret, std::span<const std::uint8_t> salt) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    Key32 key{};
    std::size_t len = key.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), secret.data(), static_cast<int>(secret.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), key.data(), &len) != 1 || len != key.size())
        fail("key derivation");
    return key;
}

// A sealing in progress: the header first, then the ciphertext block by
// block, then the tag.
class Sealer {
public:
    // The order matters: the ephemeral public key has to be in the header before it can serve as
    // salt and as associated data, and the nonce before the cipher is started.
    explicit Sealer(const std::string& keyB64) {
        Pkey peer = recipientKey(keyB64);
        PkeyCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
        EVP_PKEY* eph = nullptr;
        if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_keygen(gen.get(), &eph) != 1) fail("key");
        // Owned from here on, so a later throw still frees the private half; it lives no longer
        // than this constructor.
        Pkey ephemeral(eph);
        std::size_t len = 32;
        if (EVP_PKEY_get_raw_public_key(ephemeral.get(), header_.data(), &len) != 1 || len != 32) fail("key");
        const Key32 secret = agree(ephemeral.get(), peer.get(), true);
        const Key32 key = deriveKey(secret, std::span(header_.data(), 32));
        // The nonce fills header bytes 32 to 43, right behind the public key.
        if (RAND_bytes(header_.data() + 32, 12) != 1) fail("random");
        ctx_.reset(EVP_CIPHER_CTX_new());
        int outl = 0;
        // The cipher is chosen first, then the nonce length, and only then are key and nonce set.
        // The update without an output buffer feeds the 32 key bytes as associated data: they are
        // not encrypted, but the tag covers them.
        if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
            EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, key.data(), header_.data() + 32) != 1 ||
            EVP_EncryptUpdate(ctx_.get(), nullptr, &outl, header_.data(), 32) != 1)
            fail("cipher");
    }
    std::span<const std::uint8_t> header() const { return header_; }
    // Encrypts `in` into `out` (same length).
    void update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        while (n > 0) {
            // OpenSSL takes lengths as int, so large input goes in steps of at most 1 GiB; 2.5 GiB
            // takes three.
            const int step = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
            int outl = 0;
            // This is a stream cipher that puts out as many bytes as it takes in. Any other length
            // would shift the ciphertext.
            if (EVP_EncryptUpdate(ctx_.get(), out, &outl, in, step) != 1 || outl != step) fail("cipher");
            in += step, out += step, n -= static_cast<std::size_t>(step);
        }
    }
    // Ends the message. The tag can be read only after the final call, which has no bytes left to
    // give, and no update may follow it.
    std::array<std::uint8_t, 16> finish() {
        std::array<std::uint8_t, 16> tag{};
        int outl = 0;
        std::uint8_t none[16];
        if (EVP_EncryptFinal_ex(ctx_.get(), none, &outl) != 1 || outl != 0 ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) != 1)
            fail("cipher");
        return tag;
    }

private:
    // 32 bytes of public key and 12 of nonce.
    std::array<std::uint8_t, 44> header_{};
    CipherCtx ctx_;
};

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string publicKeyB64() { return ShareConfig::current().bundlePublicKeyB64; }

// A plaintext of 100 bytes gives 160: the header at 0 to 43, ciphertext at 44 to 143 and the tag
// at 144 to 159. Empty input is allowed and gives the bare 60 bytes.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext, const std::string& keyB64) {
    Sealer sealer(keyB64);
    std::vector<std::uint8_t> out(plaintext.size() + overhead);
    std::copy(sealer.header().begin(), sealer.header().end(), out.begin());
    sealer.update(plaintext.data(), plaintext.size(), out.data() + 44);
    const auto tag = sealer.finish();
    std::copy(tag.begin(), tag.end(), out.end() - 16);
    return out;
}

void sealFile(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& keyB64) {
    // The key is checked before either file is opened, so a bad one leaves no output file behind.
    Sealer sealer(keyB64);
    std::unique_ptr<std::FILE, FileClose> src(std::fopen(in.c_str(), "rb"));
    if (!src) throw std::runtime_error("The file " + in.filename().string() + " could not be read.");
    std::unique_ptr<std::FILE, FileClose> dst(std::fopen(out.c_str(), "wb"));
    if (!dst) throw std::runtime_error("The file " + out.filename().string() + " could not be written.");
    // Closes the output before removing it, then throws, so no caller goes on after a failed
    // write.
    auto failWrite = [&] {
        dst.reset();
        guarded::removeFileByName(out);
        throw std::runtime_error("The file " + out.filename().string() + " could not be written.");
    };
    if (std::fwrite(sealer.header().data(), 1, 44, dst.get()) != 44) failWrite();
    constexpr std::size_t block = 1 << 20;
    std::vector<std::uint8_t> plain(block), sealed(block);
    // Reads until a block comes up short. A file of exactly 2 MiB takes a third read, which
    // returns 0 and ends the loop.
    for (;;) {
        const std::size_t n = std::fread(plain.data(), 1, block, src.get());
        if (n > 0) {
            sealer.update(plain.data(), n, sealed.data());
            if (std::fwrite(sealed.data(), 1, n, dst.get()) != n) failWrite();
        }
        if (n < block) {
            // A short read can mean the end or an error. Without this test a half-read file would
            // be sealed with a valid tag and look whole.
            if (std::ferror(src.get())) {
                dst.reset();
                guarded::removeFileByName(out);
                throw std::runtime_error("The file " + in.filename().string() + " could not be read.");
            }
            break;
        }
    }
    const auto tag = sealer.finish();
    if (std::fwrite(tag.data(), 1, tag.size(), dst.get()) != tag.size() || std::fflush(dst.get()) != 0) failWrite();
    // The last close can still report a write error, which the deleter would drop. release() hands
    // the file over first, so it is not closed twice.
    if (std::fclose(dst.release()) != 0) failWrite();
}

std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> sealed,
                                              std::span<const std::uint8_t> privateKey) {
    // The smallest message is 60 bytes. The subtraction and the fixed offsets below rely on this
    // check.
    if (sealed.size() < overhead || privateKey.size() != 32) return std::nullopt;
    Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), 32));
    Pkey eph(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, sealed.data(), 32));
    if (!mine || !eph) return std::nullopt;
    Key32 key{};
    // Both helpers throw on failure; here that only means the message cannot be opened.
    try {
        key = deriveKey(agree(mine.get(), eph.get(), false), sealed.first(32));
    } catch (...) {
        return std::nullopt;
    }
    const std::size_t n = sealed.size() - overhead;
    std::vector<std::uint8_t> plain(n);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int outl = 0;
    std::uint8_t tag[16];
    // Copied because the control call below takes a pointer to non-const data.
    std::copy(sealed.end() - 16, sealed.end(), tag);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data() + 32) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &outl, sealed.data(), 32) != 1)
        return std::nullopt;
    const std::uint8_t* in = sealed.data() + 44;
    std::uint8_t* out = plain.data();
    for (std::size_t left = n; left > 0;) {
        const int step = static_cast<int>(std::min<std::size_t>(left, 1 << 30));
        if (EVP_DecryptUpdate(ctx.get(), out, &outl, in, step) != 1) return std::nullopt;
        in += step, out += step, left -= static_cast<std::size_t>(step);
    }
    std::uint8_t none[16];
    // The tag must be set before the final call, which compares it. Until that succeeds the
    // decrypted bytes are unproven, which is why `plain` is returned only after it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), none, &outl) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace derodedo::BundleCrypto
