#pragma once
// The part of the face guard that keeps marks off a face's features: the
// eyes, nose and mouth, where a mark is the feature itself far more often
// than dust on it, and any mark that covers much of the face. A thin line
// across most of the face (a crack, a scratch, a hair) is damage, and stays;
// so is a blot or a hair the net is sure of on a large face, far smaller
// than its features.

#include "detection/extras/CatchlightGuard.h"

#include <span>

namespace derodedo::CatchlightGuard {

struct FeatureClearing {
    int marks = 0;  // detections cleared, wholly or in part
    int px = 0;     // probability values above the cut set to 0
};

// Clears, in prob (W x H), every detection above cut on the face's feature
// zones, and the part inside the face of any detection that covers a large
// share of it. Marks on the cheeks, brow and hair that stay small are left,
// and so are a thin line across most of the face and sure dust on a large
// face.
FeatureClearing clearFeatures(const FaceBox& face, std::span<float> prob, int W, int H, float cut);

}  // namespace derodedo::CatchlightGuard
