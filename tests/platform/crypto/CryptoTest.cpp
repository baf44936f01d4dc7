// Hashes, base64 and Ed25519 against published vectors, and the strictness
// the manifest check relies on.

#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace derodedo;

namespace {

// Reads two hex digits per byte, so "d75a" gives {0xd7, 0x5a}. An odd last digit is dropped by the
// i + 1 bound, and std::stoi throws when a pair starts with no hex digit.
std::vector<std::uint8_t> hex(const std::string& h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Crypto, Sha256MatchesTheStandardVectorsWholeOrInPieces) {
    EXPECT_EQ(crypto::sha256Hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(crypto::sha256Hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    crypto::Sha256 pieces;
    // The text is 56 bytes long: eleven pieces of 5 and, since substr stops at the end, a last one
    // of 1. With its padding and length field it no longer fits a single 64-byte block, so the
    // digest needs a second one.
    for (std::size_t at = 0; at < text.size(); at += 5) pieces.update(std::string_view(text).substr(at, 5));
    EXPECT_EQ(pieces.hexDigest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Crypto, Base64RoundTripsTheStandardVectors) {
    // The lengths cover both kinds of padding and none. The last entry has bytes above 0x7F and
    // yields sextets 63, 63, 59, 61, which reach the end of the alphabet.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
    for (const auto& [plain, coded] : table) {
        EXPECT_EQ(crypto::base64Encode(std::string_view(plain)), coded);
        auto back = crypto::base64Decode(coded);
        // The empty text must give an empty result that is present, as distinct from the absent
        // one that means refusal.
        ASSERT_TRUE(back) << coded;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
}

TEST(Crypto, Base64RefusesAnythingButOneCanonicalText) {
    // "Zh==" would decode to the same "f" as "Zg==" but leaves non-zero bits under the padding, as
    // "Zm9=" does. "Zm-_" uses the URL-safe alphabet.
    for (const char* text : {"Zm9v\n", " Zm9v", "Zm9v ", "Zm9\nv", "Zg", "Zg=", "Z===", "Zm=v", "Zg==Zg==", "Zh==",
                             "Zm9=", "Zm-_", "Zm9v\r\n", "===="})
        EXPECT_FALSE(crypto::base64Decode(text)) << text;
}

TEST(Crypto, Ed25519VerifiesThePublishedVectorsAndNothingElse) {
    // The first two test vectors of RFC 8032.
    const auto key1 = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto sig1 = hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e397"
                          "01cf9b46bd25bf5f0595bbe24655141438e7a100b");
    const auto key2 = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const auto sig2 = hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
                          "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    const std::vector<std::uint8_t> empty, r = {0x72};
    EXPECT_TRUE(crypto::ed25519Verify(key1, empty, sig1));
    EXPECT_TRUE(crypto::ed25519Verify(key2, r, sig2));

    // "s" is 0x73, a single bit away from the signed message 0x72.
    EXPECT_FALSE(crypto::ed25519Verify(key2, bytes("s"), sig2));  // another message
    EXPECT_FALSE(crypto::ed25519Verify(key1, r, sig2));           // another key
    auto bent = sig2;
    // Flips the lowest bit of one byte in the first half of the signature, leaving its length
    // intact.
    bent[10] ^= 1;
    EXPECT_FALSE(crypto::ed25519Verify(key2, r, bent));
    // The shortened spans still point into full arrays, so a verifier that ignored the span's
    // length would read the right bytes and accept.
    EXPECT_FALSE(crypto::ed25519Verify(std::span(key2).first(31), r, sig2));
    EXPECT_FALSE(crypto::ed25519Verify(key2, r, std::span(sig2).first(63)));
}
