#pragma once
// A checkbox whose label wraps onto more lines where the column is narrower
// than the label, its box beside the first line, instead of being cut.

#include <QCheckBox>

namespace derodedo {

class WrapCheckBox : public QCheckBox {
public:
    WrapCheckBox(const QString& text, QWidget* parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;
};

// Whether the checkbox draws its label wrapped.
bool checkboxWraps(const QWidget* checkbox);

}  // namespace derodedo
