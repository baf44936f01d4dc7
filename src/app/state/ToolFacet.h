#pragma once
// The canvas tool, the Option key and the brush radius with its two slots.

#include "app/state/Facet.h"
#include "app/state/Tool.h"

#include <optional>
#include <string>

namespace derodedo {

class Settings;

class ToolFacet : public Facet<ToolFacet> {
public:
    ToolFacet(ObservableObject& o, const Settings& s);

    Published<bool> optionHeld;
    bool toolUsedSinceSelect = true;
    Published<Tool> tool;          // every write: the tool's effects
    Published<double> brushRadius;  // every write: stored under the tool's slot
    Published<bool> separateBrushSizes;

    // The largest radius a stroke uses on the current image: 64 without
    // one, else its longer side / 50 within 64…512.
    double brushRadiusMax() const;
    // The radius strokes use: the radius within 1…brushRadiusMax.
    double brushRadiusInUse() const;

    // "brushRadiusErase" for erase, "brushRadiusAdd" for the others.
    static std::string sizeKey(Tool tool);
    static bool isWorkTool(Tool tool) { return isBrush(tool); }

private:
    std::optional<Tool> armedWorkTool_;
    bool swappingBrushSlot_ = false;
    void toolChanged(Tool old);
};

}  // namespace derodedo
