#pragma once
// The one way anything is sealed before it goes to the maker's drop: an
// anonymous public-key box to a fixed X25519 key. Each message carries a
// fresh ephemeral public key E; the key is HKDF-SHA256(shared secret, salt E,
// info "derodedo-bundle-v1"); the box is ChaCha20-Poly1305 with E as
// associated data. Layout: E (32) ‖ nonce (12) ‖ ciphertext (n) ‖ tag (16).
// Stateless; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo::BundleCrypto {

inline constexpr std::string_view info = "derodedo-bundle-v1";
// Bytes a sealed message adds to its plaintext.
inline constexpr std::size_t overhead = 32 + 12 + 16;

// The recipient key this build seals to (ShareConfig); empty when none.
std::string publicKeyB64();

// Seals `plaintext` to the key given as standard base64. A key text that is
// not strict base64 of a usable 32-byte X25519 key throws DustError::model;
// a failure of the key agreement or cipher throws std::runtime_error.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext, const std::string& keyB64);

// The same bytes as seal(contents of `in`), streamed from `in` into `out` a
// block at a time, so memory stays flat whatever the size. Throws as seal,
// and std::runtime_error when a file cannot be read or written (`out` is
// then removed).
void sealFile(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& keyB64);

// The receiving side: the plaintext, or none when the message is short,
// altered or sealed to another key. `privateKey` is the raw 32-byte key.
std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> sealed,
                                              std::span<const std::uint8_t> privateKey);

}  // namespace derodedo::BundleCrypto
