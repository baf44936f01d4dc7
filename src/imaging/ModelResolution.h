#pragma once
// Which detector model is in use, for stamping results and telling stale
// detections apart: a version folder name, "bundled", or "none" until a
// detector has been resolved. One process-wide value, safe from any thread.

#include <string>

namespace derodedo::ModelResolution {

std::string resolvedModel();
void setResolvedModel(const std::string& name);

}  // namespace derodedo::ModelResolution
