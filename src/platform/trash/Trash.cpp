#include "platform/trash/Trash.h"

#include <gio/gio.h>

namespace derodedo::trash {

namespace {

std::string reasonFor(const GError* error) {
    if (!error || error->domain != G_IO_ERROR) return "it could not be moved to the Trash";
    switch (error->code) {
        // GIO's word for a volume without a trash it may use or make.
        case G_IO_ERROR_NOT_SUPPORTED: return "its disk has no Trash you may use";
        case G_IO_ERROR_NOT_FOUND: return "it could not be moved to the Trash: it is no longer there";
        case G_IO_ERROR_PERMISSION_DENIED: return "it could not be moved to the Trash: permission denied";
        case G_IO_ERROR_NO_SPACE: return "it could not be moved to the Trash: the disk is full";
        case G_IO_ERROR_READ_ONLY: return "it could not be moved to the Trash: the disk is read-only";
        default: return "it could not be moved to the Trash";
    }
}

}  // namespace

bool moveToTrash(const std::filesystem::path& file, std::string* why) {
    // The local file system itself, not the desktop's virtual one: that
    // would go through a session daemon a headless run has not got.
    GFile* f = g_vfs_get_file_for_path(g_vfs_get_local(), std::filesystem::absolute(file).c_str());
    GError* error = nullptr;
    const bool moved = g_file_trash(f, nullptr, &error);
    if (!moved && why) *why = reasonFor(error);
    if (error) g_error_free(error);
    g_object_unref(f);
    return moved;
}

}  // namespace derodedo::trash
