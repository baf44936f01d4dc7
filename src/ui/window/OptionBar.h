#pragma once
// The option bar of the active tool along the top of the canvas area (crop,
// Dedu Rariv, clone), one height for all three; hidden, with no height, for
// other tools. It paints its own deep panel colour and the divider along its
// bottom edge.

#include "platform/Published.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class CloneBar;
class CropBar;
class LintBar;

class OptionBar final : public QWidget {
    Q_OBJECT
public:
    explicit OptionBar(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~OptionBar() override;

    void refresh();

    // The bar showing now, or null.
    QWidget* activeBar() const;
    // The height every tool's bar takes: the tallest of them, so that the
    // band along the canvas's top is one whichever bar shows.
    int bandHeight() const;
    CropBar* cropBar() const { return crop_; }
    LintBar* lintBar() const { return lint_; }
    CloneBar* cloneBar() const { return clone_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<AppState> state_;
    Subscription stateSub_, docSub_;
    std::optional<std::string> observedDoc_;
    CropBar* crop_ = nullptr;
    LintBar* lint_ = nullptr;
    CloneBar* clone_ = nullptr;
};

}  // namespace derodedo::ui
