/*
 * Loads the window's layout from the settings, writes changes of it back, and watches the zoom so
 * the tone preview is redrawn when it must switch between GPU and CPU.
 */
#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cmath>

namespace derodedo {

namespace {
FilmstripPosition readPosition(const Settings& s) {
    // A stored text that names no position falls back to the left side.
    return filmstrip::fromRaw(s.textOr("filmstripPosition", "left")).value_or(FilmstripPosition::left);
}
double readFilmstripSize(const Settings& s) {
    double v = s.realOr("filmstripSize", 120);
    return std::min(std::max(v, LayoutFacet::filmstripMin), LayoutFacet::filmstripMax);
}
}  // namespace

LayoutFacet::LayoutFacet(ObservableObject& o, const Settings& s)
    : filmstripPosition(o, readPosition(s)),
      filmstripSize(o, readFilmstripSize(s)),
      filmstripFilter(o),
      filterFocusRequest(o, 0),
      filmstripAspect(o, 1.5),
      filmstripAspectTick(o, 0),
      filmstripRevealTick(o, 0),
      gridMode(o, false),
      gridCellSize(o, s.realOr("gridCellSize", 200)),
      optionsBarHeight(o, 0.0),
      fitRequest(o, 0),
      actualSizeRequest(o, 0),
      zoomPercent(o, 100.0),
      zoomInRequest(o, 0),
      zoomOutRequest(o, 0) {
    // The observers are attached after the members are loaded, so starting up writes nothing back.
    filmstripPosition.didSet([this](const FilmstripPosition&) {
        prefs().write("filmstripPosition", filmstrip::rawValue(filmstripPosition.get()));
    });
    filmstripSize.didSet([this](const double&) { prefs().write("filmstripSize", filmstripSize.get()); });
    gridCellSize.didSet([this](const double&) { prefs().write("gridCellSize", gridCellSize.get()); });
    zoomPercent.didSet([this](const double&) { zoomChanged(); });
}

void LayoutFacet::zoomChanged() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !s.showAdjusted.get() || doc->adjust.isIdentity()) return;
    bool gpu = s.gpuToneApplies(*doc);
    bool held = s.toneCube.get().has_value();
    // A held tone cube stands for the GPU path. Only when the zoom makes the other path apply is a
    // refresh scheduled, so ordinary zooming costs none.
    if (gpu == held) return;
    double z = zoomPercent.get();
    // Converting an infinite or NaN zoom to an integer is undefined, so the log shows 0 for it.
    long whole = std::isfinite(z) ? static_cast<long>(std::trunc(z)) : 0;
    dlog(std::string("tonegpu: ") + (gpu ? "GPU" : "CPU") + " preview at " + std::to_string(whole) +
         "% (texture limit)");
    s.scheduleAdjustedRefresh("LayoutFacet", __LINE__);
}

}  // namespace derodedo
