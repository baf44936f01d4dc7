#pragma once
// The developer diagnostics of repairs and where heals are counted: the
// audit of changed pixels nothing claims, the key of a place re-drawn, and
// the diagnostic switches of the corrections side.

#include "app/state/Facet.h"
#include "app/workflows/Corrections.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace derodedo {

class ContributeFacet : public Facet<ContributeFacet> {
public:
    // Audits the current image's repaired picture against its scan (the
    // whole image, or the region clipped to it) and returns the number of
    // changed pixels that no touch-up, mark, detection, bridge, absorption
    // or clone claims; 0 when nothing could be audited.
    std::int64_t auditOrphans(std::optional<gfx::Rect> region = std::nullopt, bool announce = true);
    // The 32-pixel cell of the stroke's median pixel, (y / 32) × 100000 +
    // x / 32; none for no pixels.
    static std::optional<std::int64_t> attemptKey(const std::vector<int>& pixels, std::int64_t width);

    // Diagnostic switches: the environment, then the user default of the
    // same name.
    static bool diffDump();
    // Logs the pixels two repaired pictures differ at outside the marks.
    static void dumpCleanedDiff(const gfx::ImageRef& before, const gfx::ImageRef& after,
                                const std::vector<int>& marks, std::int64_t width);

    // ---- The corrections side: the store the application installs, else
    // the inert one (contributing off, no corpus).
    std::shared_ptr<CorrectionStore> corrections = std::make_shared<CorrectionStore>();
    // Offers the contribute question for this image when contributing is
    // off and no developer corpus is set; the question comes with the
    // contribution pages, so nothing is offered yet.
    void maybeAskToContribute(const std::filesystem::path& sourceURL);
    void recordSignal(float threshold, bool hadEdits, double uncertainFrac);
    bool writeDevPair(const std::filesystem::path& corpus, const CorrectionStore::Sample& sample, bool digital);
    // Brings the installed Lightroom plug-in up to date; there is no plug-in
    // to install on this platform yet. Any thread.
    static void refreshLightroomPlugin() {}
};

}  // namespace derodedo
