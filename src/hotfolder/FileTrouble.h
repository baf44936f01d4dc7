#pragma once
// Why a scan could not be opened or a result could not be written, in a few
// words a person can act on ("it is empty", "its disk is full"), for the
// hot folder's lists and the command line's errors. Every answer is found
// by looking at the file and its folder after the fact, so it holds whatever
// the reader or writer that failed was. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace derodedo::FileTrouble {

// The name a message shows for `path`: its last component, the folder's
// name for a path ending in a slash, else the path as given; never blank.
std::string shownName(const std::filesystem::path& path);

// What keeps `path` from being opened as a scan at all, found without
// decoding it: missing, a folder, not a regular file (a FIFO would hang its
// reader), unreadable, empty, or too large for this computer's memory.
// None when it may be opened.
std::optional<std::string> beforeOpening(const std::filesystem::path& path);

// Why `path` did not open as a scan: the answer of beforeOpening, else "it
// is not a TIFF, JPEG, PNG or DNG image", "it is cut short", or, for a file
// that looks sound, `unreadablePicture`.
std::string whyUnopenable(const std::filesystem::path& path);
inline constexpr const char* unreadablePicture = "its picture could not be read";

// Why `dest` could not be written: its folder is missing or not a folder,
// its name is too long, it is a folder, its folder is on no disk (/proc),
// its disk is read-only or full (less room than `bytes`, what the write
// needed at most), or the folder may not be written in.
std::string whyUnwritable(const std::filesystem::path& dest, std::uint64_t bytes);

// The most a picture file of that size takes on disk: 16-bit RGBA samples
// uncompressed, with room for metadata; what a write is checked against.
inline std::uint64_t mostPictureBytes(std::uint64_t width, std::uint64_t height) {
    return width * height * 8 + (1u << 16);
}

// The message of a failed save of `dest`, as the status line, the export
// failures file and the hot folder's lists show it: a writer's bare
// "Couldn't save NAME" gains the reason whyUnwritable finds; a message that
// already says why stays as it is.
std::string savingFailure(const std::string& message, const std::filesystem::path& dest, std::uint64_t bytes);

// The reason a message of savingFailure gives (the words after its dash),
// or none.
std::optional<std::string> reasonOf(const std::string& message);

}  // namespace derodedo::FileTrouble
