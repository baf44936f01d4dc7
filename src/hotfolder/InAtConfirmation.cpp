/*
 * Lists the files below In, with two lookup sets beside the list, and answers from those sets
 * whether a given file was there. take fills a snapshot from disk and decode from stored JSON,
 * both through add, which keeps the sets in step with the list. Only the path and the list are
 * stored, since the sets can be rebuilt from them. held describes a file through the same fileAt
 * as take, so the values compare like for like.
 */
#include "hotfolder/InAtConfirmation.h"

#include "hotfolder/HotFolderEngine.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// A regular file at `path` (a link followed, as the walk of In takes a linked
// scan), named `name`; none for anything else.
std::optional<InAtConfirmation::File> fileAt(const fs::path& path, std::string name) {
    // With no flags statx follows a link, so a linked scan is known by its target's inode, size
    // and times.
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 || !S_ISREG(st.stx_mode))
        return std::nullopt;
    InAtConfirmation::File f;
    f.name = std::move(name);
    f.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    f.inode = st.stx_ino;
    // The mask tells whether the file system supplied a birth time. Where it is 0, identity rests
    // on device and inode alone.
    f.bornNs = (st.stx_mask & STATX_BTIME) ? nanoseconds(st.stx_btime) : 0;
    f.size = static_cast<std::int64_t>(st.stx_size);
    f.modifiedNs = nanoseconds(st.stx_mtime);
    return f;
}

}  // namespace

void InAtConfirmation::add(File f) {
    identities_.emplace(f.device, f.inode, f.bornNs);
    stamps_.emplace(f.name, f.size, f.modifiedNs);
    // Comes last because it moves from f, whose name the stamp above still needs.
    files_.push_back(std::move(f));
}

InAtConfirmation InAtConfirmation::take(const fs::path& in) {
    InAtConfirmation taken;
    taken.in_ = in.lexically_normal().string();
    // Folders to walk, by their names below In; an explicit stack, as the
    // walk of In keeps one.
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string below = folders.back();
        folders.pop_back();
        const fs::path dir = below.empty() ? in : in / below;
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // This also drops "." and "..", which would otherwise send the walk round in circles.
            if (name.empty() || name[0] == '.') continue;
            const std::string rel = below.empty() ? name : below + "/" + name;
            struct stat st {};
            // lstat does not follow links, so a linked folder is not walked; it falls through to
            // fileAt, which sees a directory and gives none.
            if (::lstat((dir / name).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (!HotFolderEngine::isOwnFolderName(name)) folders.push_back(rel);
                continue;
            }
            if (auto f = fileAt(dir / name, rel)) taken.add(std::move(*f));
        }
        ::closedir(d);
    }
    return taken;
}

std::string InAtConfirmation::encode() const {
    nlohmann::json files = nlohmann::json::array();
    // The order of the six values is the format: decode reads them by position.
    for (const File& f : files_) files.push_back({f.name, f.device, f.inode, f.bornNs, f.size, f.modifiedNs});
    return nlohmann::json{{"in", in_}, {"files", std::move(files)}}.dump();
}

std::optional<InAtConfirmation> InAtConfirmation::decode(std::string_view text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto in = j.find("in");
    const auto files = j.find("files");
    if (in == j.end() || !in->is_string() || files == j.end() || !files->is_array()) return std::nullopt;
    InAtConfirmation read;
    read.in_ = in->get<std::string>();
    for (const auto& f : *files) {
        // One bad entry rejects the whole text, as a shortened list would make held deny files
        // that were there. Times may be negative, for dates before 1970, so they are tested as
        // signed integers.
        if (!f.is_array() || f.size() != 6 || !f[0].is_string() || !f[1].is_number_unsigned() ||
            !f[2].is_number_unsigned() || !f[3].is_number_integer() || !f[4].is_number_integer() ||
            !f[5].is_number_integer())
            return std::nullopt;
        read.add({f[0].get<std::string>(), f[1].get<std::uint64_t>(), f[2].get<std::uint64_t>(),
                  f[3].get<std::int64_t>(), f[4].get<std::int64_t>(), f[5].get<std::int64_t>()});
    }
    return read;
}

bool InAtConfirmation::held(const fs::path& file) const {
    // With In at /data/In, /data/In/a/b.png becomes "a/b.png", the form take stores.
    const auto f = fileAt(file, file.lexically_normal().lexically_relative(in_).generic_string());
    if (!f) return true;
    // Either match is enough: a renamed file still matches by identity, a renumbered one by its
    // stamp.
    return identities_.contains({f->device, f->inode, f->bornNs}) || stamps_.contains({f->name, f->size, f->modifiedNs});
}

}  // namespace derodedo
