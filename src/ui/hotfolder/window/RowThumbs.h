#pragma once
// The lists' row thumbnails: at most 96 pixels, upright, decoded one at a
// time on the serial queue "hotfolder.rowthumbs" and kept for the whole run
// in one cache keyed by path and modification time, so a file rewritten in
// place gets a new picture. The cache holds at most 32 MB and lets the least
// recently used pictures go first (an unbounded cache grew with every file
// the hot folder ever showed).

#include <QImage>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace derodedo::ui::hotwindow {

class ThumbCache {
public:
    explicit ThumbCache(std::size_t capBytes) : cap_(capBytes) {}
    std::optional<QImage> find(const std::string& key);
    void insert(const std::string& key, const QImage& image);
    std::size_t bytes() const;
    std::size_t count() const;
    // A null image (a file that gave no picture) costs a little too, so
    // the cap bounds the failures kept as well.
    static std::size_t cost(const QImage& image) {
        return image.isNull() ? 256 : static_cast<std::size_t>(image.sizeInBytes());
    }

private:
    using Entry = std::pair<std::string, QImage>;
    mutable std::mutex mutex_;
    std::size_t cap_;
    std::size_t bytes_ = 0;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

namespace RowThumbs {
constexpr std::size_t cacheBytes = 32u << 20;
constexpr int maxPixels = 96;
// Path "|" modification time in seconds, the shortest decimal that reads
// back, with ".0" when whole ("0.0" when unreadable).
std::string key(const std::filesystem::path& file);
ThumbCache& cache();
// The picture of `file` from the cache, without decoding: a null image
// when the file gave none, nothing when it has not been read.
std::optional<QImage> cached(const std::filesystem::path& file);
// Decodes (or finds) the picture on the queue; `done` runs on the main
// thread with it (a null image when none could be made, which is cached).
void load(const std::filesystem::path& file, std::function<void(QImage)> done);
// Waits until every queued decode has run (tests, benches).
void drain();
}  // namespace RowThumbs

}  // namespace derodedo::ui::hotwindow
