#pragma once
// A pop-up picker in the palette's colours whose menu is a native menu
// opened with the checked item under the pointer. It keeps nothing between
// clicks: the title and the check mark follow the bound value, and a new
// menu is built on every click. Disabled, it opens nothing.

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::ui {

class PalettePopUpBase : public QAbstractButton {
public:
    explicit PalettePopUpBase(QWidget* parent = nullptr);

    // The menu as it would open now: one item per option, checked where the
    // option's value is the selection; the item to put under the pointer
    // (the last checked one), none when nothing matches.
    std::pair<QMenu*, QAction*> buildMenu();
    // Opens it at the pointer and returns once it closes (a click).
    void showMenu();
    // Opens it without waiting (tests inspect it); the menu deletes itself
    // when it closes.
    QMenu* popup();
    QString title() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    virtual int optionCount() const = 0;
    virtual std::string optionTitle(int i) const = 0;
    virtual bool optionSelected(int i) const = 0;
    virtual void pick(int i) = 0;
    void paintEvent(QPaintEvent*) override;
};

template <class T>
class PalettePopUp final : public PalettePopUpBase {
public:
    struct Option {
        T value;
        std::string title;
    };
    PalettePopUp(std::function<T()> read, std::function<void(const T&)> write, std::vector<Option> options,
                 QWidget* parent = nullptr)
        : PalettePopUpBase(parent), read_(std::move(read)), write_(std::move(write)), options_(std::move(options)) {}

protected:
    int optionCount() const override { return static_cast<int>(options_.size()); }
    std::string optionTitle(int i) const override { return options_[i].title; }
    bool optionSelected(int i) const override { return read_ && options_[i].value == read_(); }
    void pick(int i) override {
        // An index from the menu as it was built; the options may not have moved.
        if (i >= 0 && i < optionCount() && write_) write_(options_[i].value);
    }

private:
    std::function<T()> read_;
    std::function<void(const T&)> write_;
    std::vector<Option> options_;
};

}  // namespace derodedo::ui
