#pragma once
// Moving a file to the desktop's trash the way the file manager does, so it
// shows there and can be put back: GIO's own trash, with its volume rules
// (the home trash for a file on the home's volume; else the volume's
// ".Trash/<uid>" where an administrator made ".Trash" a sticky folder, else
// its ".Trash-<uid>"; never a copy across volumes, never a trash on a
// system volume such as a tmpfs).
//
// GLib reads HOME and XDG_DATA_HOME once per process, at its first use.

#include <filesystem>
#include <string>

namespace derodedo::trash {

// True once the file is in a trash. Otherwise the file stays where it was
// and `why` (when given) says why in the user's words: "its disk has no
// Trash you may use" where the volume offers none, else "it could not be
// moved to the Trash" with what stood in the way.
bool moveToTrash(const std::filesystem::path& file, std::string* why = nullptr);

}  // namespace derodedo::trash
