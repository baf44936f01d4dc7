/*
 * Checks sealing to an X25519 public key and opening with the private one, in memory and from file
 * to file. Each test makes its own key pair, with the public half as base64 text and the private
 * half as raw bytes. The sizes and offsets used here rest on one layout: a 32-byte key, a 12-byte
 * nonce, the ciphertext and a 16-byte tag, 60 bytes on top of the plain text.
 */
#include "contribute/BundleCrypto.h"

#include "platform/DustError.h"

#include "ContributeTestKit.h"

#include <gtest/gtest.h>

#include <fstream>

namespace derodedo {
namespace {

using testing::TestKeyPair;

// Values step by 31 and wrap at 256: 7, 38, 69, and at index 9 286 - 256 = 30. A size of 0 gives
// an empty message.
std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return v;
}

TEST(BundleCryptoTest, SealedMessagesOpenWithTheKeyAndAddSixtyBytes) {
    TestKeyPair key;
    for (std::size_t n : {0u, 1u, 65537u}) {
        const auto plain = bytes(n);
        const auto a = BundleCrypto::seal(plain, key.publicB64);
        const auto b = BundleCrypto::seal(plain, key.publicB64);
        EXPECT_EQ(a.size(), n + 60);
        // Fresh ephemeral key and nonce each time.
        EXPECT_FALSE(std::equal(a.begin(), a.begin() + 44, b.begin()));
        EXPECT_EQ(BundleCrypto::open(a, key.privateKey), plain);
        EXPECT_EQ(BundleCrypto::open(b, key.privateKey), plain);
    }
}

TEST(BundleCryptoTest, AnyChangedByteOrAnotherKeyFailsToOpen) {
    TestKeyPair key, other;
    // 100 plain bytes seal to 160, so the offsets below are the first and last byte of the ranges
    // 0-31, 32-43, 44-143 and 144-159.
    const auto sealed = BundleCrypto::seal(bytes(100), key.publicB64);
    // In E, the nonce, the ciphertext and the tag.
    for (std::size_t at : {0u, 31u, 32u, 43u, 44u, 143u, 144u, 159u}) {
        auto bent = sealed;
        bent[at] ^= 0x01;
        EXPECT_FALSE(BundleCrypto::open(bent, key.privateKey)) << "byte " << at;
    }
    EXPECT_FALSE(BundleCrypto::open(sealed, other.privateKey));
    // One byte less than an empty message seals to, so the fixed parts cannot all be there.
    EXPECT_FALSE(BundleCrypto::open(std::span(sealed).first(59), key.privateKey));
}

TEST(BundleCryptoTest, UnusableKeyTextsAreModelErrors) {
    TestKeyPair key;
    const std::string good = key.publicB64;
    const std::vector<std::uint8_t> zeros(32, 0);
    const std::vector<std::string> bad = {
        "",
        good.substr(0, 20) + "\n" + good.substr(20),
        " " + good,
        crypto::base64Encode(std::vector<std::uint8_t>(31, 9)),
        crypto::base64Encode(std::vector<std::uint8_t>(33, 9)),
        "not base64 at all!",
        // A small-order point: the shared secret would be all zeros.
        crypto::base64Encode(zeros),
    };
    for (const auto& text : bad) {
        try {
            BundleCrypto::seal(bytes(10), text);
            ADD_FAILURE() << "sealed to '" << text << "'";
        } catch (const DustError& e) {
            EXPECT_EQ(e.kind(), DustError::Kind::model);
        }
    }
}

TEST(BundleCryptoTest, SealingAFileStreamsTheSameLayout) {
    TestKeyPair key;
    testing::TempDir dir;
    const auto plain = bytes(3 * (1 << 20) + 5);  // more than one block
    {
        // The inner scope closes the stream, so its buffered bytes are in the file before sealFile
        // reads it.
        std::ofstream out(dir / "in.zip", std::ios::binary);
        out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    }
    BundleCrypto::sealFile(dir / "in.zip", dir / "in.zip.enc", key.publicB64);
    std::ifstream in(dir / "in.zip.enc", std::ios::binary);
    std::vector<std::uint8_t> sealed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(sealed.size(), plain.size() + 60);
    EXPECT_EQ(BundleCrypto::open(sealed, key.privateKey), plain);

    EXPECT_THROW(BundleCrypto::sealFile(dir / "missing", dir / "x.enc", key.publicB64), std::runtime_error);
}

}  // namespace
}  // namespace derodedo
