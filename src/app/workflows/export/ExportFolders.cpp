// The folder a set of scans shares, mirrored destinations below it, and the
// list of files a run could not export.

#include "app/state/AppState.h"

#include "hotfolder/FileTrouble.h"
#include "imaging/ExportNaming.h"
#include "platform/AtomicFile.h"

namespace derodedo {

namespace fs = std::filesystem;

// Helpers for where a run's files land and for telling the user what failed. The shared folder of
// the sources serves as the base, and a mirrored path repeats below the destination only what lies
// deeper than that base. The failure texts come as a full list on disk or as short pieces for the
// status line, and an empty failure list counts as a successful write.
bool ExportFacet::writeExportFailureLog(const std::vector<Failure>& failures, const fs::path& folder) {
    if (failures.empty()) return true;
    std::string text = std::to_string(failures.size()) + " file(s) failed to export:\n\n";
    for (const auto& [name, reason] : failures) text += name + ": " + reason + "\n";
    return atomicfile::write(folder / "export-failures.txt", text);
}

std::string ExportFacet::failedNames(const std::vector<Failure>& failures) {
    std::string names;
    // Five failures a to e give "a, b, c and 2 more".
    for (std::size_t k = 0; k < failures.size() && k < 3; ++k) names += (k ? ", " : "") + failures[k].first;
    if (failures.size() > 3) names += " and " + std::to_string(failures.size() - 3) + " more";
    return names;
}

std::string ExportFacet::sharedReason(const std::vector<Failure>& failures) {
    std::optional<std::string> shared;
    for (const auto& [name, message] : failures) {
        const auto reason = FileTrouble::reasonOf(message);
        // One message without a recognised reason, or two different reasons, is enough to give up,
        // since the text stands for all failures at once.
        if (!reason || (shared && *shared != *reason)) return {};
        shared = reason;
    }
    return shared ? " (" + *shared + ")" : std::string();
}

fs::path ExportFacet::commonDirectory(const std::vector<fs::path>& files) {
    if (files.empty()) return "/";
    auto parts = [](const fs::path& file) {
        std::vector<std::string> out;
        for (const auto& part : file.parent_path()) out.push_back(part.string());
        return out;
    };
    // Whole path parts are compared, not characters, so Roll1 and Roll12 do not count as shared.
    // /Scans/Roll1/a.tif and /Scans/Roll12/b.tif keep "/" and "Scans", which gives /Scans.
    std::vector<std::string> kept = parts(files.front());
    for (std::size_t i = 1; i < files.size(); ++i) {
        const auto other = parts(files[i]);
        std::size_t n = 0;
        while (n < kept.size() && n < other.size() && kept[n] == other[n]) ++n;
        kept.resize(n);
    }
    fs::path out;
    for (const auto& part : kept) out /= part;
    return out.empty() ? fs::path("/") : out;
}

fs::path ExportFacet::mirroredURL(const fs::path& source, const fs::path& base, const fs::path& dest,
                                  const std::string& stem, const std::string& ext) {
    fs::path folder = dest;
    if (ExportNaming::mirrorsTree(base)) {
        // The root counts as a part: base /Scans/Roll skips three, so a source in /Scans/Roll/sub
        // adds only "sub" below the destination. Skipping the root matters, because appending an
        // absolute part would replace the destination. Empty parts, as a trailing slash leaves,
        // are not counted.
        std::size_t skip = 0;
        for (const auto& part : base.lexically_normal())
            if (!part.empty()) ++skip;
        std::size_t i = 0;
        for (const auto& part : source.parent_path()) {
            if (i++ < skip) continue;
            folder /= part;
        }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);  // a folder that cannot be made fails the write, which says so
    return folder / (stem + "." + ext);
}

}  // namespace derodedo
