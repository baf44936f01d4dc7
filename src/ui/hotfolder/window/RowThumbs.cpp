/*
 * Serves small row pictures from a memory-bounded cache and decodes missing ones in the
 * background. A load runs on one serial queue, asks the cache first, decodes only on a miss and
 * posts the result to the main loop. The cache is a recency list plus a map from key to list
 * position, and both change together under one mutex.
 */
#include "ui/hotfolder/window/RowThumbs.h"

#include "app/workflows/export/ExportSheetModel.h"
#include "hotfolder/HotFolderEngine.h"
#include "platform/Dispatch.h"
#include "platform/Published.h"
#include "ui/canvas/ScanCanvas.h"

#include <chrono>
#include <system_error>

namespace derodedo::ui::hotwindow {

std::optional<QImage> ThumbCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // Splicing moves the node without invalidating iterators, so the position held in index_ stays
    // right.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void ThumbCache::insert(const std::string& key, const QImage& image) {
    std::lock_guard lock(mutex_);
    // An old entry under this key leaves first, its cost with it; otherwise bytes_ would count the
    // key twice.
    if (auto it = index_.find(key); it != index_.end()) {
        bytes_ -= cost(it->second->second);
        order_.erase(it->second);
        index_.erase(it);
    }
    const std::size_t c = cost(image);
    if (c > cap_) return;  // never worth the whole cache
    order_.emplace_front(key, image);
    index_[key] = order_.begin();
    bytes_ += c;
    // Evicts from the least recently used end. A 96 by 96 picture at 4 bytes a pixel costs 36,864,
    // so 32 MB holds 910 of them.
    while (bytes_ > cap_ && !order_.empty()) {
        bytes_ -= cost(order_.back().second);
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

std::size_t ThumbCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ThumbCache::count() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

namespace RowThumbs {

namespace {

dispatch::SerialQueue& work() {
    // Never deleted, so no destructor runs at program exit.
    static dispatch::SerialQueue* q = new dispatch::SerialQueue("hotfolder.rowthumbs");
    return *q;
}

}  // namespace

std::string key(const std::filesystem::path& file) {
    double seconds = 0;
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(file, ec);
    if (!ec) {
        const auto sys = std::chrono::file_clock::to_sys(t);
        seconds = std::chrono::duration<double>(sys.time_since_epoch()).count();
    }
    std::string n = HotFolderEngine::shortestDecimal(seconds);
    // "1700000000" becomes "1700000000.0"; text with a point or exponent stays as it is.
    if (n.find_first_of(".eEn") == std::string::npos) n += ".0";
    return file.string() + "|" + n;
}

ThumbCache& cache() {
    static ThumbCache* c = new ThumbCache(cacheBytes);
    return *c;
}

std::optional<QImage> cached(const std::filesystem::path& file) { return cache().find(key(file)); }

void load(const std::filesystem::path& file, std::function<void(QImage)> done) {
    work().async([file, done = std::move(done)] {
        // The key is taken when the job runs, so it carries the file's time at the decode, not at
        // the request.
        const std::string k = key(file);
        QImage image;
        if (auto hit = cache().find(k)) {
            image = *hit;
        } else {
            if (gfx::ImageRef thumb = ExportSheetModel::thumbnail(file, maxPixels))
                image = canvas::ScanCanvas::toQImage(thumb, true);
            // A failure is kept too (as a null image) until the file changes.
            cache().insert(k, image);
        }
        mainloop::post([done, image] { done(image); });
    });
}

void drain() { work().drain(); }

}  // namespace RowThumbs

}  // namespace derodedo::ui::hotwindow
