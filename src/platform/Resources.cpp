/*
 * Finds a bundled file by choosing one root folder and testing a single path under it; a file
 * absent from that root is not sought in the others.
 */
#include "platform/Resources.h"

#include <cstdlib>
#include <system_error>

namespace derodedo::resources {
namespace fs = std::filesystem;

fs::path directory() {
    // Returned without a check that the folder exists, so a wrong value makes url() give nullopt
    // instead of falling back to the installed folder.
    if (const char* v = std::getenv("DERODEDO_RESOURCES"); v && *v) return fs::path(v);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path installed = exe.parent_path() / ".." / "share" / "derodedo" / "resources";
        if (fs::is_directory(installed, ec)) return installed.lexically_normal();
    }
#ifdef DERODEDO_SOURCE_RESOURCES
    return fs::path(DERODEDO_SOURCE_RESOURCES);
#else
    return fs::path("resources");
#endif
}

std::optional<fs::path> url(const std::string& name, const std::string& extension, const std::string& subdirectory) {
    fs::path p = directory();
    if (!subdirectory.empty()) p /= subdirectory;
    p /= extension.empty() ? name : name + "." + extension;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

}  // namespace derodedo::resources
