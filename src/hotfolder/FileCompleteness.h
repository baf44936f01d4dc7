#pragma once
// Whether a scan in In is completely written: JPEG, PNG and TIFF files are
// judged by their own structure, from a few small reads and no decoding;
// other types are left unjudged. Beside it, whether any process still holds
// the file open for writing. No state; any thread; several calls at once.

#include <filesystem>

namespace derodedo::FileCompleteness {

enum class Verdict { complete, incomplete, unknown };

Verdict check(const std::filesystem::path& url);

// A raw DNG judged by its TIFF structure: its first directory and that
// directory's strips or tiles (the preview). Not a test of a whole DNG,
// whose raw data lies in directories it does not read, so the hot folder
// does not wait on it; enough to tell a DNG cut short from a damaged one.
Verdict checkContainer(const std::filesystem::path& url);

// Whether some process (of any user) has the file open for writing, asked
// through a read lease, which the kernel refuses exactly then. `unknown`
// when no lease can be taken here (not the file's owner, a file system
// without leases).
enum class Writers { none, open, unknown };
Writers openForWriting(const std::filesystem::path& url);

}  // namespace derodedo::FileCompleteness
