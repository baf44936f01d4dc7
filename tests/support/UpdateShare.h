#pragma once
// A model-update share for tests: the loopback HTTPS server with a test
// signing key, the build's share settings pointed at it, and the models
// folder and resources in scratch folders of the test's own. Needs
// derodedo_models and derodedo_test_support.

#include "models/ModelStore.h"
#include "models/ModelUpdater.h"
#include "models/ShareConfig.h"
#include "platform/crypto/Crypto.h"

#include "HttpsServer.h"
#include "TestSigning.h"
#include "TestSupport.h"
#include "TestZip.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace derodedo::testing {

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Every item below `dir`: its relative path, kind and contents, as one hash.
inline std::string treeHash(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> items;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_directory())
            items.push_back(rel + "/");
        else
            items.push_back(rel + " " + crypto::sha256Hex(std::string_view(readFile(it->path()))));
    }
    std::sort(items.begin(), items.end());
    std::string all;
    for (const auto& i : items) all += i + "\n";
    return crypto::sha256Hex(std::string_view(all));
}

// The work folders of downloads left in the models folder.
inline std::vector<std::filesystem::path> stagingLeft() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(ModelStore::root()))
        if (e.path().filename().string().starts_with(ModelStore::stagingPrefix)) out.push_back(e.path());
    return out;
}

inline std::string testModel(const char* name = "echo_detector.pt") {
    return readFile(std::filesystem::path(DERODEDO_TEST_MODELS) / name);
}

class UpdateShare {
public:
    static constexpr const char* defaultToken = "MERIDOCK";

    HttpsServer server;
    TestKey key;
    TempDir data, resources;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.path().string()};
    ScopedEnv resourcesHome{"DERODEDO_RESOURCES", resources.path().string()};
    ShareConfig::Replace config{configFor(server, key)};
    std::vector<FeedNotice> offered;

    static ShareConfig configFor(const HttpsServer& server, const TestKey& key) {
        ShareConfig c;
        c.defaultHost = server.host();
        c.modelEndpoint = server.url("/model");
        c.dropEndpoint = server.url("/drop");
        c.publicKeyB64 = key.publicKeyB64();
        return c;
    }

    ModelUpdater updater(const std::string& token = defaultToken, const std::string& password = "pw") {
        ModelUpdater u(server.host(), token, password);
        u.http = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        u.idleTimeoutSeconds = 10;
        u.offerNotice = [this](const FeedNotice& n) { offered.push_back(n); };
        return u;
    }

    static std::string base(const std::string& token) {
        return token == defaultToken ? "/model" : "/public.php/dav/files/" + token;
    }

    // Serves `manifest` and its signature (by default the test key's over
    // exactly those bytes).
    void publishManifest(const std::string& manifest, const std::string& token = defaultToken,
                         std::optional<std::string> signature = std::nullopt) {
        server.route({.path = base(token) + "/manifest.json", .body = manifest});
        server.route({.path = base(token) + "/manifest.json.sig", .body = signature ? *signature : key.sign(manifest)});
    }

    // A manifest whose current version is `version`, its archive `file`
    // with the hash of `archive`; `size` none leaves the key out.
    static std::string manifestFor(const std::string& version, const std::string& file, const std::string& archive,
                                   std::optional<std::int64_t> size) {
        nlohmann::json entry = {{"version", version},
                                {"model_file", file},
                                {"sha256", crypto::sha256Hex(std::string_view(archive))}};
        if (size) entry["size"] = *size;
        return nlohmann::json{{"current", version}, {"history", {entry}}}.dump();
    }

    static ModelUpdater::Available offerFor(const std::string& version, const std::string& file,
                                            const std::string& archive, std::int64_t size) {
        return {version, file, crypto::sha256Hex(std::string_view(archive)), size};
    }

    // Publishes `archive` as `file` of `version` with a signed manifest
    // offering it; `tweak` changes how the archive is served.
    void publishModel(const std::string& version, const std::string& archive, const std::string& file = "model.zip",
                      std::optional<std::int64_t> size = std::nullopt, const Route& tweak = {},
                      const std::string& token = defaultToken) {
        publishManifest(manifestFor(version, file, archive, size ? size : std::optional<std::int64_t>(archive.size())),
                        token);
        Route r = tweak;
        r.path = base(token) + "/" + version + "/" + file;
        if (r.body.empty()) r.body = archive;
        server.route(r);
    }
};

}  // namespace derodedo::testing
