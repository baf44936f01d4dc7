// The hooks through which the round trip and the application plug into raw
// loading, the decoders the raw code borrows, and the per-raw sidecars.

#include "rawdng/DNGRepair.h"

#include "imaging/dng/JXLTile.h"
#include "rawdng/PreviewDecoders.h"
#include "rawdng/RawFiles.h"
#include "storage/SessionStore.h"

#include <cctype>
#include <mutex>

namespace derodedo::DNGRepair {

// The hooks start with functions that find nothing and do nothing, so they can be called before
// anyone has set others.
Hook<std::optional<Bytes>(const fs::path&)> hostLookLookup{[](const fs::path&) { return std::optional<Bytes>{}; }};
Hook<std::optional<Crop>(const fs::path&)> hostCropLookup{[](const fs::path&) { return std::optional<Crop>{}; }};
Hook<std::optional<fs::path>(const fs::path&)> hostRenderLookup{[](const fs::path&) { return std::optional<fs::path>{}; }};
Hook<void(const fs::path&, const ScanImage&)> rawViewMade{[](const fs::path&, const ScanImage&) {}};
Hook<void(const fs::path&)> rearmHostLook{[](const fs::path&) {}};

// Repeated calls, also from several threads, set the decoders once; a thread that comes meanwhile
// waits until they are in place.
void installPreviewDecoder() {
    static std::once_flag once;
    std::call_once(once, [] {
        RawLook::decodeJPEG.set(rawpreview::decodePreview);
        RawLook::decodeFullRender.set(rawpreview::decodeRender);
        DNGFile::decodeJXL = decodeJXLTile;
    });
}

namespace {

// The sidecars of one raw share its key and differ only in the suffix.
fs::path sidecar(const fs::path& url, const char* suffix) {
    return SessionStore::payloadURL(SessionStore::key(url), suffix);
}

}  // namespace

// A ledger or leveled sidecar is proof enough. A repair sidecar counts only if no host render is
// known for the raw, and the lookup is asked only when that sidecar exists.
bool hasPriorWork(const fs::path& url) {
    if (rawfiles::exists(sidecar(url, "ledger")) || rawfiles::exists(sidecar(url, "leveled"))) return true;
    return rawfiles::exists(sidecar(url, "repair")) && !hostRenderLookup(url);
}

fs::path viewFile(const fs::path& url) { return sidecar(url, "rawview"); }

fs::path polarityFile(const fs::path& url) { return sidecar(url, "rawpolarity"); }

// No sidecar and an unknown word both mean no choice. Blanks around the word are dropped, so a
// line end after "positive" does no harm.
std::optional<Polarity> polarityChoice(const fs::path& url) {
    const auto bytes = rawfiles::readWhole(polarityFile(url));
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return polarityFrom(std::string_view(text).substr(a, b - a));
}

// The stored view is read only when the user has made no choice; with neither, the raw counts as a
// negative.
bool showsPositive(const fs::path& url) {
    if (const auto choice = polarityChoice(url)) return *choice == Polarity::positive;
    const auto view = View::read(viewFile(url));
    return view && view->positive.value_or(false);
}

}  // namespace derodedo::DNGRepair
