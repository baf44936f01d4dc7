#pragma once
// Called by the raw loader each time it has made a display view of a raw
// file, on the thread that loads; the application state installs the
// handler that redraws the file's filmstrip cell. Set and read under a
// lock, since loads run on worker threads while the state installs it.

#include <filesystem>
#include <functional>

namespace derodedo {

struct ScanImage;

namespace rawview {

using Handler = std::function<void(const std::filesystem::path& url, const ScanImage& view)>;

// An empty handler removes it.
void setHandler(Handler handler);
// Calls the handler, if any, on the calling thread.
void made(const std::filesystem::path& url, const ScanImage& view);

}  // namespace rawview
}  // namespace derodedo
