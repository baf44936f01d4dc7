/*
 * Builds the address and headers of a share request. A caller picks the host, gets a base address
 * from modelBase or dropBase according to the token, and has fileURL append the file's name to it.
 * No state is kept here.
 */
#include "models/FileShare.h"

#include "platform/UserDefaults.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Url.h"

namespace derodedo::FileShare {
namespace {

std::string webdavBase(const std::string& host, const std::string& token) {
    return "https://" + host + "/public.php/dav/files/" + token;
}

}  // namespace

std::string host(const UserDefaults& defaults, const ShareConfig& config) {
    if (defaults.kind(hostKey) == UserDefaults::Kind::text)
        if (auto stored = defaults.text(hostKey); stored && !stored->empty()) return *stored;
    // Also reached when the stored value is of another kind or empty.
    return config.defaultHost;
}

std::string host() { return host(UserDefaults::standard(), ShareConfig::current()); }

std::string modelBase(const ShareConfig& config, const std::string& host, const std::string& token) {
    return token == config.defaultModelToken ? config.modelEndpoint : webdavBase(host, token);
}

std::string dropBase(const ShareConfig& config, const std::string& host, const std::string& token) {
    return token == config.defaultUploadToken ? config.dropEndpoint : webdavBase(host, token);
}

std::optional<std::string> fileURL(const std::string& base, std::string_view name) {
    std::vector<std::string> levels;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = name.find('/', from);
        // After a trailing slash from equals name.size(), which substr accepts and answers with an
        // empty level; "a/" is therefore refused, as are "" and "a//b". "1.2/m.zip" gives the
        // levels "1.2" and "m.zip".
        const std::string_view level = name.substr(from, slash == std::string_view::npos ? name.npos : slash - from);
        if (level.empty()) return std::nullopt;
        levels.emplace_back(level);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    return net::formURL(base, levels);
}

std::string basicAuthorization(const std::string& token, const std::string& password) {
    // Token "ab" with no password encodes "ab:" as "YWI6".
    return "Basic " + crypto::base64Encode(token + ":" + password);
}

std::vector<net::Header> headers(const std::string& token, const std::string& password) {
    return {{"Authorization", basicAuthorization(token, password)}, {"X-Requested-With", "XMLHttpRequest"}};
}

}  // namespace derodedo::FileShare
