#pragma once
// Ed25519 signing with a fixed test key, for manifests that the update
// check must accept (the product only verifies).

#include <string>

namespace derodedo::testing {

struct TestKey {
    // A key made from a 32-byte seed; different seeds give unrelated keys.
    explicit TestKey(unsigned char seed = 1);
    // The public key as 44 base64 characters, as a build is configured with.
    std::string publicKeyB64() const;
    // The signature of exactly `message` as 88 base64 characters.
    std::string sign(const std::string& message) const;

    unsigned char seed;
};

}  // namespace derodedo::testing
