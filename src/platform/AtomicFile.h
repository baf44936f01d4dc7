#pragma once
// Whole-file writes that never leave half a file behind: the bytes go to a
// temporary name in the destination's folder, are flushed to disk, and the
// temporary file is renamed over the destination. A replaced file keeps its
// permission bits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace derodedo::atomicfile {

// Name of a fresh temporary file beside `dest`: "." + file name + ".tmp-" +
// the writer + "-" + a UUID in its 36-character text form. The writer is
// this process: "<world>.<pid>.<start>", where the world (8 hex digits)
// stands for this boot of this machine as this process's PID namespace sees
// it and the start is the process's start time in clock ticks since boot,
// so a later process can tell whether the writer still runs. The UUID's
// first half is random and its second half a check of the rest of the name,
// so that a sweep can tell the temporaries this program named from a user's
// files named like them. Naming one also sweeps the folder
// (sweepStaleTemporaries), so a folder we write into loses what killed
// writes left there.
std::filesystem::path temporaryBeside(const std::filesystem::path& dest);

// The file name temporaryBeside() gives a temporary of `fileName` written by
// the writer recorded as `writer` (temporaryBeside() passes this process).
std::string temporaryName(const std::string& fileName, std::string_view writer);
// This process as its temporaries' names record it, for a record that must
// later tell whether a temporary was this process's.
std::string thisWriter();

// Where a whole-file write of `dest` puts its bytes before they take the
// name: a fresh temporary beside it, or `dest` itself when that is a
// temporary this process named, so that a write into a temporary makes none
// of its own. commit() and commitNoReplace() accept the two being the same
// file. A destination only named like a temporary gets one of its own.
std::filesystem::path stagingFor(const std::filesystem::path& dest);

// Whether `name` (a file name, no folder) is named as temporaryBeside() names
// them, or as it did before it named the writer (".tmp-" and the UUID
// alone). A name alone can be a user's: it tells what to pass over, never
// what to delete.
bool isTemporaryName(std::string_view name);

// How long a temporary must have stood untouched before a sweep takes it
// for one a killed write left, when its name cannot say whether its writer
// still runs (an older name, another machine or boot, another PID
// namespace): far beyond the seconds between a writer's last byte and its
// rename, while a writer still writing keeps touching it.
inline constexpr std::chrono::seconds staleTemporaryAge{600};

struct SweepOptions {
    // How long a temporary whose writer cannot be judged must have stood
    // untouched. Zero is right only where no other writer can be at work,
    // as in the store while this process holds its lock.
    std::chrono::seconds minAge = staleTemporaryAge;
    // A folder only this program writes into (the store): the names it gave
    // before they carried their check are its own too. Elsewhere only a name
    // with the check is taken for ours.
    bool ownFolder = false;
    // Writers (as thisWriter() gave them) a record of ours says ended while
    // they wrote, as their names alone cannot say after a restart: their
    // temporaries go at once. This process is never one of them.
    std::set<std::string> endedWriters = {};
};

// Removes from `folder` (not its subfolders) this user's regular files
// named as temporaryBeside() names them whose writer no longer runs,
// whatever their age, and those whose writer cannot be judged that no one
// touched for `minAge`. A temporary whose writer still runs stays. Returns
// how many went.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder, const SweepOptions& options = {});

// removeStaleTemporaries(folder) at most once per staleTemporaryAge for each
// folder in this process, so writing many files costs one folder listing.
// Every writer that names its temporary with temporaryBeside() calls it;
// one that names its own calls it before writing.
void sweepStaleTemporaries(const std::filesystem::path& folder);

// A random (version 4) UUID, upper-case, 36 characters.
std::string newUUID();

// Writes bytes atomically; false on any failure (the destination is then
// untouched and no temporary file remains). `mode` applies to a new file.
bool write(const std::filesystem::path& dest, std::span<const std::uint8_t> bytes, unsigned mode = 0644);
bool write(const std::filesystem::path& dest, const std::string& text, unsigned mode = 0644);

// Flushes `tmp` to disk, gives it the permission bits of an existing `dest`
// (else `mode`), and renames it over `dest`. On failure removes `tmp`.
bool commit(const std::filesystem::path& tmp, const std::filesystem::path& dest, unsigned mode = 0644);

// The same, except that an existing `dest` is never replaced: the commit
// fails (and removes `tmp`) when `dest` exists, also when it appeared after
// the caller chose the name.
bool commitNoReplace(const std::filesystem::path& tmp, const std::filesystem::path& dest, unsigned mode = 0644);
// The same, except that `tmp` stays whenever the commit fails (errno EEXIST
// when `dest` was taken), so the caller may claim another name with it.
bool commitNoReplaceKeeping(const std::filesystem::path& tmp, const std::filesystem::path& dest,
                            unsigned mode = 0644);

}  // namespace derodedo::atomicfile
