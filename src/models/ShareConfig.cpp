/*
 * Answers which share settings are in force and whether they suffice for updates or uploads. A
 * process-wide slot, guarded by a mutex, may hold a replacement; while it is empty, current()
 * assembles the values from the build's constants. Callers get copies, so a later replacement does
 * not change settings already taken.
 */
#include "models/ShareConfig.h"

#include "models/ShareConfigBuild.h"
#include "platform/crypto/Crypto.h"

#include <mutex>
#include <optional>

namespace derodedo {
namespace {

struct Override {
    std::mutex mutex;
    std::optional<ShareConfig> value;
};

Override& active() {
    static Override o;
    return o;
}

}  // namespace

ShareConfig ShareConfig::build() {
    ShareConfig c;
    c.defaultHost = sharebuild::host;
    c.modelEndpoint = sharebuild::modelEndpoint;
    c.dropEndpoint = sharebuild::dropEndpoint;
    c.publicKeyB64 = sharebuild::publicKey;
    c.defaultModelToken = sharebuild::modelToken;
    c.defaultUploadToken = sharebuild::uploadToken;
    c.bundlePublicKeyB64 = sharebuild::bundlePublicKey;
    return c;
}

ShareConfig ShareConfig::current() {
    Override& o = active();
    std::lock_guard lock(o.mutex);
    return o.value ? *o.value : build();
}

bool ShareConfig::hasKey() const {
    // 44 base64 characters with one "=" of padding decode to 32 bytes, the length of an Ed25519
    // key; text that does not decode, or an empty one, gives false.
    auto key = crypto::base64Decode(publicKeyB64);
    return key && key->size() == 32;
}

bool ShareConfig::uploadsConfigured(const std::string& host, const std::string& token) const {
    if (bundlePublicKeyB64.empty() || token.empty()) return false;
    // The default token depends on the drop endpoint alone, so `host` may be empty then.
    return token == defaultUploadToken ? !dropEndpoint.empty() : !host.empty();
}

bool ShareConfig::updatesConfigured() const { return hasKey() && (!modelEndpoint.empty() || !defaultHost.empty()); }

ShareConfig::Replace::Replace(ShareConfig replacement) {
    Override& o = active();
    std::lock_guard lock(o.mutex);
    // Keeps an outer replacement for the destructor to restore, so nested ones must end in reverse
    // order.
    if (o.value) previous_ = std::make_unique<ShareConfig>(*o.value);
    o.value = std::move(replacement);
}

ShareConfig::Replace::~Replace() {
    Override& o = active();
    std::lock_guard lock(o.mutex);
    if (previous_)
        o.value = *previous_;
    else
        o.value.reset();
}

}  // namespace derodedo
