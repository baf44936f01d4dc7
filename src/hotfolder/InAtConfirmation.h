#pragma once
// What lay in In when removing originals was confirmed for it. Those files
// are the user's own, not drops: they are repaired and kept, and only what
// arrived since goes to the Trash. A file is known by what it is (its device,
// inode and birth time, which a touch, a rename or a move within In keep,
// and which a new file given a freed inode does not share), or else by its
// name, size and time together as they were (a network volume mounted again
// may number its files anew). A file's time alone says nothing: any program
// may touch it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace derodedo {

class InAtConfirmation {
public:
    struct File {
        std::string name;  // below In, "/"-separated
        std::uint64_t device = 0, inode = 0;
        std::int64_t bornNs = 0;  // 0 where the file system keeps no birth time
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
    };

    // The regular files below `in` now, as the walk of In sees them: the
    // engine's own folders, hidden names and linked folders left out.
    static InAtConfirmation take(const std::filesystem::path& in);

    // The stored form, and back; none for anything else.
    std::string encode() const;
    static std::optional<InAtConfirmation> decode(std::string_view text);

    // The standardized path of In it was taken of.
    const std::string& in() const { return in_; }
    // Whether `file` (a path in In) was there then. A file that cannot be
    // looked at counts as there: keeping loses nothing.
    bool held(const std::filesystem::path& file) const;

private:
    void add(File f);

    std::string in_;
    std::vector<File> files_;
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> identities_;
    std::set<std::tuple<std::string, std::int64_t, std::int64_t>> stamps_;
};

}  // namespace derodedo
