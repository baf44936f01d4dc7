#pragma once
// The rules of the Folders to Watch sheet over a working copy of the
// engine's watched list: checking and unchecking a folder, the hint of a
// folder partly watched, the summary, and reading one level of folders.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::ui::hotwindow {

using Watched = std::optional<std::vector<std::string>>;
// The sub-folder names of a relative folder path, in display order.
using ListOf = std::function<std::vector<std::string>(const std::string& path)>;

// The list after the row of `path` was clicked: on turns off, off turns on.
// Sorted in plain code-point order of the NFC forms.
std::vector<std::string> toggleChecked(const Watched& checked, const std::string& path, const ListOf& list);
// "its own files", "some inside", "its own files, some inside"; empty when
// the folder is not partly watched.
std::string folderHint(const Watched& checked, const std::string& path);
std::string sheetSummary(const Watched& checked);
// The "hotfolder: watching …" line Done writes.
std::string doneLogLine(const Watched& checked);
// The sub-folders of `folder` as the sheet lists them: no hidden ones (a
// dot name or a name in the folder's ".hidden"), no links, none of the
// engine's own folders; in the file manager's order. Empty when the folder
// cannot be read.
std::vector<std::string> listFolders(const std::filesystem::path& folder);

}  // namespace derodedo::ui::hotwindow
