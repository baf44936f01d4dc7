#pragma once
// The few cryptographic primitives the update path needs: SHA-256 as text,
// strict base64 and Ed25519 signature checks. OpenSSL stays behind this
// header.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::crypto {

// SHA-256 fed piece by piece, so a download can be hashed as it arrives.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);
    // 64 lower-case hexadecimal characters; the hash cannot be fed afterwards.
    std::string hexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view text);

// Standard base64 (alphabet "A–Z a–z 0–9 + /", "=" padding, no line breaks).
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view text);

// Standard base64 with no tolerance: any character outside the alphabet
// (line breaks and blanks included), a length that is not a multiple of
// four, misplaced padding or stray bits after the last byte give none.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Whether `signature` (64 bytes) is a valid Ed25519 signature by the
// 32-byte public key over exactly `message`. Wrong sizes give false.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

}  // namespace derodedo::crypto
