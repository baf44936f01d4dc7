#pragma once
// Where model updates come from and which key signs them, fixed when the
// build is configured (cache variables DERODEDO_SHARE_HOST,
// DERODEDO_MODEL_ENDPOINT, DERODEDO_DROP_ENDPOINT, DERODEDO_MODEL_PUBLIC_KEY,
// DERODEDO_MODEL_TOKEN, DERODEDO_UPLOAD_TOKEN,
// DERODEDO_BUNDLE_PUBLIC_KEY). This source tree ships no
// host, endpoint or key: its builds do not update models until a deployment
// sets them. Tests put their own values in place with ShareConfig::Replace.

#include <memory>
#include <string>

namespace derodedo {

struct ShareConfig {
    // The share's host when the user sets none ("modelUpdateHost").
    std::string defaultHost;
    // The fixed https model endpoint (path "/model") that the default model
    // token selects.
    std::string modelEndpoint;
    // The fixed https drop endpoint (path "/drop") that the default upload
    // token selects.
    std::string dropEndpoint;
    // The Ed25519 public key that signs the update manifests, 44 base64
    // characters.
    std::string publicKeyB64;
    std::string defaultModelToken = "MERIDOCK";
    std::string defaultUploadToken = "lanterby";
    // The X25519 public key every upload to the drop is sealed to, 44 base64
    // characters. Empty: nothing is sealed, so nothing is sent.
    std::string bundlePublicKeyB64;

    // The values this build was configured with.
    static ShareConfig build();
    // The values in force: the build's, unless a test replaced them. Any
    // thread.
    static ShareConfig current();

    // Whether the key is a usable Ed25519 public key.
    bool hasKey() const;
    // Whether this build can check for model updates at all: a usable key
    // and a source for the default token (the model endpoint) or for share
    // tokens (a default host). What the Updates pane says.
    bool updatesConfigured() const;
    // Whether sealed uploads can go anywhere: a recipient key and a drop
    // target for `token` (the drop endpoint for the default upload token,
    // else a host).
    bool uploadsConfigured(const std::string& host, const std::string& token) const;

    // For its lifetime, current() gives `replacement`. Tests only; not nested
    // across threads.
    class Replace {
    public:
        explicit Replace(ShareConfig replacement);
        ~Replace();
        Replace(const Replace&) = delete;
        Replace& operator=(const Replace&) = delete;

    private:
        std::unique_ptr<ShareConfig> previous_;  // none: the build's were in force
    };
};

}  // namespace derodedo
