/*
 * Makes dependent work follow the preview's fields: a histogram write renews the clip counts at
 * once, while the two switches schedule a refresh only when their value really changes.
 */
#include "app/state/AppState.h"

namespace derodedo {

TonePreviewFacet::TonePreviewFacet(ObservableObject& o)
    : showAdjusted(o, true),
      adjustedBase(o),
      toneCube(o),
      vectorscope(o),
      histogram(o),
      clipCounts(o),
      clipPreview(o, false) {
    // The optional is passed on as it is, an empty one included.
    histogram.didSet([this](const std::optional<Histogram>&) { clipCounts = AdjustedPreviewFacet::clipping(histogram.get()); });
    showAdjusted.didSet([this](const bool& old) {
        if (showAdjusted.get() != old) self().scheduleAdjustedRefresh("TonePreviewFacet", __LINE__);
    });
    clipPreview.didSet([this](const bool& old) {
        if (clipPreview.get() != old) self().scheduleAdjustedRefresh("TonePreviewFacet", __LINE__);
    });
}

}  // namespace derodedo
