#pragma once
// The small previews at the right of the export sheet's header: the first
// eight files to be exported, decoded from disk one at a time off the main
// thread, and the count of the rest.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

class QLabel;

namespace derodedo::ui {

class ThumbStrip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileSide = 34;
    static constexpr int spacing = 5;

    explicit ThumbStrip(QWidget* parent = nullptr);
    ~ThumbStrip() override;

    // The files of the export, in its order; loading starts over when they
    // change, and files already decoded are kept.
    void setFiles(const std::vector<std::filesystem::path>& files, std::size_t total);
    const std::vector<std::filesystem::path>& files() const { return files_; }
    QLabel* overflow() const { return overflow_; }
    std::size_t decoded() const { return thumbs_.size(); }
    bool loading() const { return loading_; }
    // The tile of the i-th file (its tooltip is the file name).
    QWidget* tile(std::size_t i) const;

Q_SIGNALS:
    void thumbnailArrived();

private:
    class Tile;
    void rebuild();
    void loadFrom(std::size_t start, std::uint64_t generation);

    std::vector<std::filesystem::path> files_;
    std::size_t total_ = 0;
    std::map<std::filesystem::path, QImage> thumbs_;
    std::vector<Tile*> tiles_;
    QLabel* overflow_ = nullptr;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
};

}  // namespace derodedo::ui
