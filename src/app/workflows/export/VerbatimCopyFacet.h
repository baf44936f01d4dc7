#pragma once
// Exact copies of unchanged images: whether an export has nothing to apply
// to an image, and the byte-for-byte copy of its file that never leaves a
// half-written file at the destination.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"

#include <filesystem>
#include <optional>
#include <string>

namespace derodedo {

class VerbatimCopyFacet : public Facet<VerbatimCopyFacet> {
public:
    bool canCopyVerbatim(const ImageDoc& doc) const;
    // Nothing on success, otherwise the failure text for the export's list.
    // dst must not exist: it is never replaced.
    static std::optional<std::string> copyVerbatim(const std::filesystem::path& src, const std::filesystem::path& dst);
};

}  // namespace derodedo
