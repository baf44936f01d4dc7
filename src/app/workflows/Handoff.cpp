/*
 * Answers crop and render queries through two replaceable functions kept behind one mutex; with
 * none installed, the answer is nullopt.
 */
#include "app/workflows/Handoff.h"

#include <mutex>

namespace derodedo::Handoff {

namespace {

struct Lookups {
    std::mutex lock;
    CropLookup crop;
    RenderLookup render;
};

Lookups& lookups() {
    static Lookups l;
    return l;
}

}  // namespace

std::optional<DNGRepair::Crop> crop(const std::filesystem::path& url) {
    CropLookup fn;
    {
        // The function is copied under the lock and called after release, so a slow lookup blocks
        // no other caller and may itself query here.
        std::lock_guard g(lookups().lock);
        fn = lookups().crop;
    }
    return fn ? fn(url) : std::nullopt;
}

std::optional<std::filesystem::path> render(const std::filesystem::path& url) {
    RenderLookup fn;
    {
        std::lock_guard g(lookups().lock);
        fn = lookups().render;
    }
    return fn ? fn(url) : std::nullopt;
}

void setLookups(CropLookup c, RenderLookup r) {
    std::lock_guard g(lookups().lock);
    lookups().crop = std::move(c);
    lookups().render = std::move(r);
}

}  // namespace derodedo::Handoff
