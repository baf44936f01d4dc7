#pragma once
// The pictures the filmstrip and grid cells draw, made once per document and
// per look: the thumbnail cut to its crop (straightened in the filmstrip),
// turned by the display rotation and scaled to the cell's device pixels.
// A cell paints the kept picture until one of those inputs changes, so a
// scroll costs no image work. Keyed by the thumbnail's identity, never
// holding it: a thumbnail the memory budget drops is not kept alive here.

#include "platform/graphics/Image.h"

#include <QImage>
#include <QSize>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace derodedo {
class ImageDoc;
}

namespace derodedo::ui {

class CellPictures {
public:
    enum class Kind { strip, grid };

    explicit CellPictures(std::size_t capacity = 600) : capacity_(capacity) {}

    // The picture of `doc` for `kind` at `devicePixels` (the drawn size on
    // screen times the device pixel ratio), its corners rounded by
    // `cornerPixels` (device pixels, transparent outside); null without a
    // thumbnail. The rounding is baked in so that painting needs no clip.
    QImage picture(const ImageDoc& doc, Kind kind, QSize devicePixels, double cornerPixels = 0);

    std::size_t size() const { return entries_.size(); }
    // Pictures made since the cache was built (tests, bench).
    std::uint64_t made() const { return made_; }
    void clear();


private:
    struct Key {
        const gfx::Image* thumb = nullptr;
        std::optional<std::array<double, 4>> crop;
        double straighten = 0;
        int rotation = 0;
        QSize pixels;
        double corner = 0;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        std::weak_ptr<const gfx::Image> thumb;
        QImage image;
        std::list<std::string>::iterator use;
    };

    std::size_t capacity_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_;  // least recently drawn first
    std::uint64_t made_ = 0;
};

}  // namespace derodedo::ui
