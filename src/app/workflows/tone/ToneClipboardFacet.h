#pragma once
// Copy Tone Settings and Paste Tone Settings: one image's whole tone state,
// held for the rest of the run (not the system clipboard, never stored).

#include "app/state/Facet.h"

namespace derodedo {

class ToneClipboardFacet : public Facet<ToneClipboardFacet> {
public:
    void copyTone();
    // Onto the selection in view when it holds two or more images, else
    // onto the current image.
    void pasteTone();
    bool canPasteTone() const;
};

}  // namespace derodedo
