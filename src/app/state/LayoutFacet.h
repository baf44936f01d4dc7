#pragma once
// The layout of the main window and the requests by which the state asks
// the canvas and the filmstrip to act.

#include "app/state/Facet.h"
#include "app/state/FilmstripPosition.h"
#include "app/state/StateTypes.h"
#include "platform/Tasks.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace derodedo {

class Settings;

class LayoutFacet : public Facet<LayoutFacet> {
public:
    LayoutFacet(ObservableObject& o, const Settings& s);

    // The thumbnail sizes the filmstrip divider drags within, and the cell
    // sizes of the grid's control.
    static constexpr double filmstripMin = 92, filmstripMax = 300;
    static constexpr double gridCellMin = 110, gridCellMax = 360;

    Published<FilmstripPosition> filmstripPosition;
    Published<double> filmstripSize;
    Published<std::string> filmstripFilter;
    Published<std::int64_t> filterFocusRequest;
    Published<double> filmstripAspect;
    Published<std::int64_t> filmstripAspectTick;
    Published<std::int64_t> filmstripRevealTick;
    Generation aspectSampleToken;
    std::map<std::string, bool> censusPending;

    Published<bool> gridMode;
    Published<double> gridCellSize;
    int gridColumns = 1;

    Published<double> optionsBarHeight;
    std::weak_ptr<void> canvasWindow;
    Published<std::int64_t> fitRequest;
    Published<std::int64_t> actualSizeRequest;
    Published<double> zoomPercent;  // every write: the tone preview's path checked
    Published<std::int64_t> zoomInRequest;
    Published<std::int64_t> zoomOutRequest;
    bool lastZoomWasFit = true;
    // The canvas shows its image fitted to the window (its report).
    bool canvasAtFit = true;

private:
    void zoomChanged();
};

}  // namespace derodedo
