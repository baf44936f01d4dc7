// Placeholders: scanner stripes, scratch levelling, the line-band test, the
// line continuation and the crossing-line fix come with their own work;
// until then each finds nothing and changes nothing.

#include "repair/matching/LineRepair.h"

#include "repair/core/PendingNotice.h"

namespace derodedo::Inpainter {

const char* lineRefusalName(LineRefusal refusal) {
    switch (refusal) {
        case LineRefusal::gouge: return "gouge";
        case LineRefusal::edge: return "edge";
        case LineRefusal::faint: return "faint";
    }
    return "nil";
}

PixelSet removeScannerLines(Bytes&, Words*, const Bytes&, int, int) {
    static std::once_flag once;
    detail::placeholderNotice(once, "removeScannerLines");
    return {};
}

void crossingLineFix(Bytes&, Words*, const Bytes&, const Words*, int, int, const Mask&, const ShouldContinue&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "crossingLineFix");
}

PixelSet levelAlongPathImpl(Bytes&, Words*, const Bytes&, int, int, const std::vector<PathPoint>&, double, bool,
                            std::optional<LineRefusal>&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "levelAlongPathImpl");
    return {};
}

PixelSet levelLocalLines(Bytes&, Words*, const Bytes&, int, int, int, const std::vector<int>&, std::pair<int, int>) {
    static std::once_flag once;
    detail::placeholderNotice(once, "levelLocalLines");
    return {};
}

std::vector<int> lineContinuationExtras(const Bytes&, int, int, const Mask&, const std::vector<int>&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "lineContinuationExtras");
    return {};
}

}  // namespace derodedo::Inpainter
