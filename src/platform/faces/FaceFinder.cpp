#include "platform/faces/FaceFinder.h"

#include "platform/DebugLog.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

namespace derodedo::faces {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFaceCascade = "haarcascade_frontalface_alt2.xml";
constexpr const char* kEyeCascade = "haarcascade_eye.xml";
constexpr const char* kDefaultFolder = "/usr/share/opencv4/haarcascades";

// Faces are looked for on a copy at most this long on its longer side; eyes
// on the caller's pixels inside each face.
constexpr int kSearchSide = 1024;
constexpr int kMinFace = 24;
constexpr int kFaceNeighbours = 3;
constexpr int kEyeNeighbours = 3;

fs::path cascadeFolder() {
    if (const char* v = std::getenv("DERODEDO_CASCADES"); v && *v) return fs::path(v);
    return fs::path(kDefaultFolder);
}

// Cascade classifiers keep scratch state while they search, some 15 MB for
// a picture of the search size, so two searches never share a pair. A search
// borrows a pair from the shelf and puts it back: there are as many pairs as
// searches that ran at once, not one on every worker thread that ever
// searched, each holding its scratch for good.
struct Cascades {
    fs::path from;
    cv::CascadeClassifier face;
    cv::CascadeClassifier eye;
};

std::atomic<bool> reportedMissing{false};
std::atomic<int> pairsInUse{0};

class Shelf {
public:
    // A pair from the folder set now, loaded when none is free; null when
    // its cascades cannot be loaded.
    std::unique_ptr<Cascades> take() {
        const fs::path dir = cascadeFolder();
        {
            std::lock_guard hold(lock_);
            std::erase_if(free_, [&](const std::unique_ptr<Cascades>& c) { return c->from != dir; });
            if (!free_.empty()) {
                auto c = std::move(free_.back());
                free_.pop_back();
                return c;
            }
        }
        auto c = std::make_unique<Cascades>();
        c->from = dir;
        bool ok = false;
        try {
            ok = c->face.load((dir / kFaceCascade).string()) && c->eye.load((dir / kEyeCascade).string());
        } catch (const cv::Exception&) {
            ok = false;
        }
        if (!ok) {
            if (!reportedMissing.exchange(true))
                dlog("faces: no usable " + std::string(kFaceCascade) + " and " + kEyeCascade + " in " + dir.string() +
                     "; face search off");
            return nullptr;
        }
        return c;
    }
    void give(std::unique_ptr<Cascades> c) {
        std::lock_guard hold(lock_);
        free_.push_back(std::move(c));
    }
    int held() {
        std::lock_guard hold(lock_);
        return static_cast<int>(free_.size());
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<Cascades>> free_;
};

Shelf& shelf() {
    static Shelf* s = new Shelf;  // searches may run while the program exits
    return *s;
}

// A pair for one search, back on the shelf when the search ends.
class Borrowed {
public:
    Borrowed() : pair_(shelf().take()) {
        if (pair_) ++pairsInUse;
    }
    ~Borrowed() {
        if (!pair_) return;
        --pairsInUse;
        shelf().give(std::move(pair_));
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    Cascades* get() const { return pair_.get(); }

private:
    std::unique_ptr<Cascades> pair_;
};

// The picture as gray, turned as the orientation says a viewer would turn it.
cv::Mat grayTurned(const std::uint8_t* rgba, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                   Orientation orientation) {
    cv::Mat src(int(height), int(width), CV_8UC4, const_cast<std::uint8_t*>(rgba), bytesPerRow);
    cv::Mat gray;
    cv::cvtColor(src, gray, cv::COLOR_RGBA2GRAY);
    cv::Mat turned;
    switch (orientation) {
        case Orientation::up: return gray;
        case Orientation::right: cv::rotate(gray, turned, cv::ROTATE_90_CLOCKWISE); break;
        case Orientation::down: cv::rotate(gray, turned, cv::ROTATE_180); break;
        case Orientation::left: cv::rotate(gray, turned, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    }
    return turned;
}

struct Found {
    cv::Rect box;  // in the pixels searched
    int neighbours = 0;
};

// Faces in a gray picture, boxes in its own pixels.
std::vector<Found> findFaces(Cascades& c, const cv::Mat& gray) {
    const int longSide = std::max(gray.cols, gray.rows);
    const double scale = longSide > kSearchSide ? double(kSearchSide) / longSide : 1.0;
    // A long strip brought to the search's size is thinner than any face
    // it looks for, if it keeps a row at all.
    if (std::min(gray.cols, gray.rows) * scale < kMinFace) return {};
    cv::Mat small;
    if (scale < 1.0)
        cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        small = gray;
    cv::Mat eq;
    cv::equalizeHist(small, eq);
    std::vector<cv::Rect> boxes;
    std::vector<int> counts;
    if (eq.cols >= kMinFace && eq.rows >= kMinFace)
        c.face.detectMultiScale(eq, boxes, counts, 1.1, kFaceNeighbours, 0, cv::Size(kMinFace, kMinFace));
    std::vector<Found> out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const cv::Rect& b = boxes[i];
        cv::Rect full(int(std::lround(b.x / scale)), int(std::lround(b.y / scale)), int(std::lround(b.width / scale)),
                      int(std::lround(b.height / scale)));
        full &= cv::Rect(0, 0, gray.cols, gray.rows);
        if (full.area() > 0) out.push_back({full, i < counts.size() ? counts[i] : kFaceNeighbours});
    }
    return out;
}

// The best eye in each half of a face: [image-left, image-right].
std::array<std::optional<cv::Rect>, 2> findEyes(Cascades& c, const cv::Mat& gray, const cv::Rect& face) {
    std::array<std::optional<cv::Rect>, 2> out;
    // Eyes lie in the upper part of the face box.
    cv::Rect band(face.x, face.y + face.height / 8, face.width, face.height * 9 / 20);
    band &= cv::Rect(0, 0, gray.cols, gray.rows);
    const int minEye = std::max(8, face.width / 10);
    if (band.width < minEye || band.height < minEye) return out;
    cv::Mat roi;
    cv::equalizeHist(gray(band), roi);
    std::vector<cv::Rect> eyes;
    std::vector<int> counts;
    c.eye.detectMultiScale(roi, eyes, counts, 1.1, kEyeNeighbours, 0, cv::Size(minEye, minEye),
                           cv::Size(face.width / 2, face.width / 2));
    std::array<int, 2> best{-1, -1};
    for (std::size_t i = 0; i < eyes.size(); ++i) {
        cv::Rect e = eyes[i] + cv::Point(band.x, band.y);
        const double cx = e.x + e.width / 2.0;
        const int side = cx < face.x + face.width / 2.0 ? 0 : 1;
        const int n = i < counts.size() ? counts[i] : kEyeNeighbours;
        if (n > best[side] || (n == best[side] && out[side] && e.area() > out[side]->area())) {
            best[side] = n;
            out[side] = e;
        }
    }
    return out;
}

// The eye cascade's box takes in the brow and some skin around the eye; the
// eye itself (what a landmark outline traces) fills about its middle 76 % across
// and the band from a third to three quarters down. The outline is the four
// corners of that part, so it is wider than tall like the eye.
std::array<cv::Point2d, 4> eyeCorners(const cv::Rect& e) {
    const double x0 = e.x + 0.12 * e.width, x1 = e.x + 0.88 * e.width;
    const double y0 = e.y + 0.33 * e.height, y1 = e.y + 0.75 * e.height;
    return {cv::Point2d(x0, y0), cv::Point2d(x1, y0), cv::Point2d(x1, y1), cv::Point2d(x0, y1)};
}

// A face with two eyes found in it is surely a face; the cascade's count of
// merged detections says how sure it is otherwise.
double confidence(int neighbours, int eyes) {
    const double eyeFactor = eyes >= 2 ? 1.0 : eyes == 1 ? 0.7 : 0.3;
    return double(neighbours) / double(neighbours + 5) * eyeFactor;
}

}  // namespace

bool FaceFinder::available() { return Borrowed().get() != nullptr; }

int FaceFinder::cascadePairs() { return shelf().held() + pairsInUse.load(); }

std::optional<std::vector<FaceLandmarks>> FaceFinder::landmarks(const std::uint8_t* rgba, std::size_t width,
                                                                 std::size_t height, std::size_t bytesPerRow,
                                                                 Orientation orientation) {
    if (!rgba || width == 0 || height == 0 || bytesPerRow < width * 4) return std::nullopt;
    const Borrowed pair;
    Cascades* c = pair.get();
    if (!c) return std::nullopt;
    std::vector<FaceLandmarks> out;
    try {
        const cv::Mat gray = grayTurned(rgba, width, height, bytesPerRow, orientation);
        const double W = gray.cols, H = gray.rows;
        for (const Found& f : findFaces(*c, gray)) {
            const cv::Rect& b = f.box;
            FaceLandmarks face;
            face.box = {b.x / W, 1.0 - (b.y + b.height) / H, b.width / W, b.height / H};
            auto eyes = findEyes(*c, gray, b);
            auto outline = [&](const cv::Rect& e) {
                std::vector<NormPoint> pts;
                for (const cv::Point2d& p : eyeCorners(e))
                    pts.push_back({(p.x - b.x) / b.width, (b.y + b.height - p.y) / b.height});
                return pts;
            };
            // The subject's right eye is on the picture's left.
            if (eyes[0]) face.rightEye = outline(*eyes[0]);
            if (eyes[1]) face.leftEye = outline(*eyes[1]);
            out.push_back(std::move(face));
        }
    } catch (const cv::Exception& e) {
        dlog(std::string("faces: search failed: ") + e.what());
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<FaceRect>> FaceFinder::rectangles(const std::uint8_t* rgba, std::size_t width,
                                                             std::size_t height, std::size_t bytesPerRow) {
    if (!rgba || width == 0 || height == 0 || bytesPerRow < width * 4) return std::nullopt;
    const Borrowed pair;
    Cascades* c = pair.get();
    if (!c) return std::nullopt;
    std::vector<FaceRect> out;
    try {
        const cv::Mat gray = grayTurned(rgba, width, height, bytesPerRow, Orientation::up);
        struct Turn {
            Orientation o;
            int quarters;  // clockwise quarter turns that stand the face upright
        };
        for (Turn turn : {Turn{Orientation::up, 0}, Turn{Orientation::right, 1}, Turn{Orientation::down, 2},
                          Turn{Orientation::left, -1}}) {
            cv::Mat turned;
            switch (turn.o) {
                case Orientation::up: turned = gray; break;
                case Orientation::right: cv::rotate(gray, turned, cv::ROTATE_90_CLOCKWISE); break;
                case Orientation::down: cv::rotate(gray, turned, cv::ROTATE_180); break;
                case Orientation::left: cv::rotate(gray, turned, cv::ROTATE_90_COUNTERCLOCKWISE); break;
            }
            const double W = turned.cols, H = turned.rows;
            for (const Found& f : findFaces(*c, turned)) {
                // Normalized, lower-left origin, in the turned picture ...
                const double minX = f.box.x / W, maxX = (f.box.x + f.box.width) / W;
                const double minY = 1.0 - (f.box.y + f.box.height) / H, maxY = 1.0 - f.box.y / H;
                // ... and back in the upright one.
                double x0 = minX, x1 = maxX, y0 = minY, y1 = maxY;
                switch (turn.o) {
                    case Orientation::up: break;
                    case Orientation::right: x0 = 1 - maxY, x1 = 1 - minY, y0 = minX, y1 = maxX; break;
                    case Orientation::down: x0 = 1 - maxX, x1 = 1 - minX, y0 = 1 - maxY, y1 = 1 - minY; break;
                    case Orientation::left: x0 = minY, x1 = maxY, y0 = 1 - maxX, y1 = 1 - minX; break;
                }
                FaceRect face;
                face.box = {x0, y0, x1 - x0, y1 - y0};
                face.roll = turn.quarters * std::numbers::pi / 2;
                const auto eyes = findEyes(*c, turned, f.box);
                face.confidence = confidence(f.neighbours, int(bool(eyes[0])) + int(bool(eyes[1])));
                out.push_back(face);
            }
        }
    } catch (const cv::Exception& e) {
        dlog(std::string("faces: search failed: ") + e.what());
        return std::nullopt;
    }

    // One entry per face: where two turns found overlapping boxes, the more
    // confident one stays.
    auto overlap = [](const NormRect& a, const NormRect& b) {
        const double ix = std::max(0.0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
        const double iy = std::max(0.0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
        const double inter = ix * iy;
        const double uni = a.width * a.height + b.width * b.height - inter;
        return uni > 0 ? inter / uni : 0.0;
    };
    std::stable_sort(out.begin(), out.end(), [](const FaceRect& a, const FaceRect& b) { return a.confidence > b.confidence; });
    std::vector<FaceRect> kept;
    for (const FaceRect& f : out) {
        bool dup = false;
        for (const FaceRect& k : kept)
            if (overlap(f.box, k.box) > 0.3) dup = true;
        if (!dup) kept.push_back(f);
    }
    return kept;
}

}  // namespace derodedo::faces
