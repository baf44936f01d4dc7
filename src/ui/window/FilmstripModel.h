#pragma once
// The open images a filmstrip or grid shows (the state's visible documents,
// in filmstrip order) as rows of a Qt list model. The cells are painted by
// the views' delegates from the document of each row; the model also gives
// each row its tooltip and its accessibility text.

#include <QAbstractListModel>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace derodedo {
class AppState;
class ImageDoc;
}

namespace derodedo::ui {

using DocPtr = std::shared_ptr<ImageDoc>;

class FilmstripModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // `inCorpus` answers the developer-corpus badge of a document; `active`
    // whether it is the image on the canvas.
    FilmstripModel(std::function<bool(ImageDoc&)> inCorpus, std::function<bool(const ImageDoc&)> active,
                   QObject* parent = nullptr);
    // The model the strip and the grid show: the corpus badge and the
    // active ring answered from the state, which it does not keep alive.
    static FilmstripModel* over(const std::shared_ptr<AppState>& state, QObject* parent);

    // Takes a new list: a whole reset when the documents differ, nothing when
    // they are the same ones in the same order.
    bool setDocs(std::vector<DocPtr> docs);
    const std::vector<DocPtr>& docs() const { return docs_; }
    DocPtr doc(int row) const;
    int rowOf(const std::string& id) const;
    // Repaints one row (its document changed); `relayout` when its size may
    // have changed too.
    void touch(int row);
    void relayout();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<DocPtr> docs_;
    // Each document's first row: a scroll asks it for every cell that
    // changes on screen.
    std::unordered_map<std::string, int> rows_;
    std::function<bool(ImageDoc&)> inCorpus_;
    std::function<bool(const ImageDoc&)> active_;
};

// The cell's tooltip, a line per state the image is in.
std::string cellTooltip(const ImageDoc& doc, bool inCorpus);
// The word under the placeholder of a file that could not be read
// ("damaged", "missing", "no access"); empty while it can be.
std::string cellTroubleWord(const ImageDoc& doc);
// The cell's accessibility text, the same states read aloud.
std::string cellAccessibleLabel(const ImageDoc& doc, bool inCorpus, bool active);

}  // namespace derodedo::ui
