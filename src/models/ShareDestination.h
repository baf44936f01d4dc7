#pragma once
// How the Contribute settings describe where contributed corrections go.
// The wording belongs to whoever runs the share: a deployment that sets the
// share's host and keys (ShareConfig.h) puts its own sentences here, naming
// the storage service, the office and the town the uploads end up in. This
// source tree runs no share of its own, so its text says only what holds
// for any build of it.

namespace derodedo::sharedestination {

// The opening of the explanation; the Contribute pane follows it with the
// sentences on what every upload carries.
inline constexpr const char* uploadsGoText =
    "Contributions stay encrypted on the way: they go to the file share this build is set up to use, and from "
    "there to the computer the detection model is trained on. Nothing is sent to any outside AI service, and "
    "nothing is sold or shared.";

}  // namespace derodedo::sharedestination
