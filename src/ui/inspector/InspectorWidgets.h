#pragma once
// Small widgets the inspector's views share: a one-line label that shortens
// its text where the design says (end or middle), a wrapped label held to a
// few lines, and a borderless symbol button tinted with a palette colour.

#include <QLabel>
#include <QToolButton>

#include <functional>
#include <string>

namespace derodedo::ui {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // The whole text as the label's tip whenever it is shortened, so that a
    // long line cut in the middle can still be read.
    void tipWhenShortened();
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void refreshTip();

    QString full_;
    Qt::TextElideMode mode_;
    bool tipWhenShortened_ = false;
};

// A wrapped label of at most `lines` lines: a longer text ends its last
// line with an ellipsis and shows whole in the tooltip, rather than being
// cut through its first and last lines as a label held short is.
class LineLimitedLabel final : public QLabel {
public:
    explicit LineLimitedLabel(int lines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    // The lines drawn at a width.
    QStringList shownLines(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void updateTip();
    int lines_;
};

// A borderless button showing a symbol in the palette's accent (or
// secondary) colour; `tint` reads the colour at each paint.
class SymbolButton final : public QToolButton {
public:
    enum class Tint { accent, secondary };
    SymbolButton(const QString& symbol, Tint tint, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    Tint tint_;
    int size_;
};

}  // namespace derodedo::ui
