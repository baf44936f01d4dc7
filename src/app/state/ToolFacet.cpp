#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include <algorithm>

namespace derodedo {

ToolFacet::ToolFacet(ObservableObject& o, const Settings& s)
    : optionHeld(o, false),
      tool(o, Tool::hand),
      brushRadius(o, s.realOr("brushRadiusAdd", 12)),
      separateBrushSizes(o, s.boolOr("separateBrushSizes", true)) {
    tool.didSet([this](const Tool& old) { toolChanged(old); });
    brushRadius.didSet([this](const double&) {
        if (swappingBrushSlot_) return;
        std::string key = separateBrushSizes.get() && tool.get() == Tool::erase ? "brushRadiusErase" : "brushRadiusAdd";
        prefs().write(key, brushRadius.get());
    });
    separateBrushSizes.didSet(
        [this](const bool&) { prefs().write("separateBrushSizes", separateBrushSizes.get()); });
}

std::string ToolFacet::sizeKey(Tool t) { return t == Tool::erase ? "brushRadiusErase" : "brushRadiusAdd"; }

void ToolFacet::toolChanged(Tool old) {
    auto& s = self();
    const Tool now = tool.get();
    prefs().write("crashCtxTool", rawValue(now));
    if (now == old) return;
    // A tool counts as chosen once per choice: passing through the hand,
    // zoom or crop, or the Space-bar hand, neither counts nor disarms.
    if (!s.toolBeforeSpace && isWorkTool(now) && armedWorkTool_ != now) {
        if (armedWorkTool_ && !toolUsedSinceSelect) Usage::bump("tool.abandoned." + rawValue(*armedWorkTool_));
        Usage::bump("tool.selected." + rawValue(now));
        toolUsedSinceSelect = false;
        armedWorkTool_ = now;
    }
    s.statusMessage = rawValue(now) + " (" + toolKey(now) + ")";
    s.maybeAutoFrameCrop();
    if (separateBrushSizes.get() && isBrush(now)) {
        swappingBrushSlot_ = true;
        auto stored = prefs().real(sizeKey(now));
        brushRadius = stored ? *stored : brushRadius.get();
        swappingBrushSlot_ = false;
    }
}

double ToolFacet::brushRadiusMax() const {
    auto doc = self().current();
    if (!doc) return 64;
    double longer = static_cast<double>(std::max(doc->width, doc->height)) / 50.0;
    return std::clamp(longer, 64.0, 512.0);
}

double ToolFacet::brushRadiusInUse() const {
    // A stored radius of 0 or less would paint nothing and divide by
    // nothing in the stamps: strokes never use less than a pixel.
    return std::max(1.0, std::min(brushRadius.get(), brushRadiusMax()));
}

}  // namespace derodedo
