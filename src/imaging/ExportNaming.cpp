/*
 * Picks free file names for exports and decides whether a folder tree is mirrored. The caller's
 * set of claimed names carries over from call to call, which keeps apart files that are not yet
 * written.
 */
#include "imaging/ExportNaming.h"

namespace derodedo::ExportNaming {
namespace fs = std::filesystem;

namespace {
bool taken(const fs::path& p, const std::set<std::string>& claimed) {
    std::error_code ec;
    // symlink_status does not follow links, so a link with a missing target still counts as taken.
    return claimed.count(p.string()) || fs::exists(fs::symlink_status(p, ec));
}
}  // namespace

std::optional<fs::path> unique(const fs::path& url, std::set<std::string>& claimed) {
    if (!taken(url, claimed)) {
        claimed.insert(url.string());
        return url;
    }
    fs::path folder = url.parent_path();
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar-1.gz".
    std::string base = url.stem().string();
    std::string ext = url.extension().string();  // with its dot, or empty
    for (int n = 1; n <= 999; ++n) {
        fs::path candidate = folder / (base + "-" + std::to_string(n) + ext);
        if (!taken(candidate, claimed)) {
            claimed.insert(candidate.string());
            return candidate;
        }
    }
    return std::nullopt;
}

bool mirrorsTree(const fs::path& folder) {
    fs::path p = folder.lexically_normal();
    std::size_t count = 0;
    for (const auto& part : p) {
        if (!part.empty()) ++count;  // a trailing slash gives an empty last part
    }
    // The root counts as a part: "/data" has two and gives false, "/data/scans" has three and
    // gives true.
    return count > 2;
}

}  // namespace derodedo::ExportNaming
