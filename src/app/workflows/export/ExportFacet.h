#pragma once
// Export: the one writer every user file goes through, the single-image
// export through a save panel, the shared folder helpers and the failure
// list.
//
// Work that would await in a task continues by callbacks here: a write runs
// on a worker and its outcome comes back to the main thread.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"
#include "imaging/PrintSize.h"
#include "tone/AdjustmentState.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

class ExportFacet : public Facet<ExportFacet> {
public:
    // ---- The one writer.
    // What a user file is made with besides its picture and destination.
    struct UserFileArgs {
        std::optional<std::filesystem::path> sourceURL;  // the scan the picture was made from
        AdjustmentState adjust;
        gfx::ColorSpaceRef grayProfile;  // the scan's space when it is monochrome
        int turn = 0;                    // clockwise quarter turn (exportTurn)
        double straighten = 0;
        std::optional<gfx::Rect> crop;  // pixels of the straightened picture
        std::optional<std::string> detectionModel;
        bool keepRaw = true;  // a raw source becomes a repaired DNG when the raw format allows
        std::optional<PrintSize> printSize;
        // A run's files never replace what is there, also a file that
        // appeared after its name was chosen; the save panel and the
        // write-back replace.
        bool replace = true;
    };
    // Writes the picture as the user's file: tone, straighten, crop, turn,
    // print size, then the image writer; or, for a raw source in the DNG raw
    // format, a repaired DNG. Returns the file written (a raw source's ends
    // ".dng"). Throws DustError::save with the failing step's text, or the
    // print-size step's, the image writer's or the raw writer's own error.
    // Any thread: touches nothing shared but the hand-export ledger.
    static std::filesystem::path writeUserFile(const gfx::ImageRef& picture, const std::filesystem::path& to,
                                               const UserFileArgs& args);
    // The clockwise turn (0, 90, 180, 270) an export of the image applies.
    int exportTurn(const ImageDoc& doc) const;
    // Loads a never-loaded image for its pixel size and EXIF rotation; a
    // failed load changes nothing.
    void hydrateDimensionsIfNeeded(const DocRef& doc);

    // ---- Single-image export through the save panel.
    void exportPanel();
    std::optional<std::filesystem::path> exportStartFolder(const std::vector<DocRef>& docs) const;

    // ---- Folders and the failure list.
    using Failure = std::pair<std::string, std::string>;  // file name, reason
    // "export-failures.txt" in the folder; nothing for an empty list. False
    // when the list could not be written there (the disk that took no
    // export takes no list either).
    static bool writeExportFailureLog(const std::vector<Failure>& failures, const std::filesystem::path& folder);
    // The failed files by name for the status line when no list could be
    // written: the first three, then how many more.
    static std::string failedNames(const std::vector<Failure>& failures);
    // " (reason)" when every failure gives the same reason (a full disk
    // stops them all), for the status line; else empty.
    static std::string sharedReason(const std::vector<Failure>& failures);
    // The deepest folder the files have in common ("/" for none).
    static std::filesystem::path commonDirectory(const std::vector<std::filesystem::path>& files);
    // stem.ext in the destination, below the source's subfolders under
    // `base` when the base is deep enough; the folder is created.
    static std::filesystem::path mirroredURL(const std::filesystem::path& source, const std::filesystem::path& base,
                                             const std::filesystem::path& dest, const std::string& stem,
                                             const std::string& ext);

private:
    void writePanelExport(const DocRef& doc, const std::filesystem::path& url, gfx::ImageRef repaired);
};

}  // namespace derodedo
