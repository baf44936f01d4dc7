#pragma once
// The contents of the tone panel's sections. A content lives while its
// section is open and follows the current image through refresh().

#include "ui/tone/ToneLayout.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QToolButton;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class ValueRow;

class SectionContent : public QWidget {
public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
    // Its value rows, top to bottom (tests).
    std::vector<ValueRow*> rows() const;
    ValueRow* row(const QString& label, int nth = 0) const;
    QAbstractButton* button(const QString& text) const;
};

// The content of a section; the frame makes it when the section opens.
SectionContent* makeSectionContent(ToneSection section, const std::shared_ptr<AppState>& state, QWidget* parent);

// The Levels section's parts tests reach.
QLabel* levelsHint(SectionContent* levels);
QToolButton* levelsClipMenu(SectionContent* levels);

}  // namespace derodedo::ui
