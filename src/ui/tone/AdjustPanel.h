#pragma once
// The tone panel of the inspector: one card that folds as a whole, says
// whether and how the current image's tone is changed, carries the preview
// toggle and the note on hidden sections that still act, and shows the
// user-ordered sections, each under a header that folds, resets and hides
// it. The sections hold no state: every change of the state, the layout or
// the current image runs one refresh().

#include "platform/Published.h"
#include "ui/tone/ToneLayout.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class SectionContent;
class SectionGroup;

class AdjustPanel final : public QWidget {
public:
    static constexpr const char* expandedKey = "adjustExpanded";

    explicit AdjustPanel(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~AdjustPanel() override;

    void refresh();
    int refreshes() const { return refreshes_; }

    bool expanded() const;
    void setExpanded(bool expanded);
    ToneLayout& toneLayout() const { return layout_; }
    // Unfolded, and Levels neither hidden nor folded.
    bool levelsOnScreen() const;

    QAbstractButton* header() const { return header_; }
    QLabel* headerAdjusted() const { return headerAdjusted_; }
    QLabel* dngNotice() const { return dng_; }
    QLabel* summary() const { return summary_; }
    QLabel* noImage() const { return noImage_; }
    QCheckBox* previewToggle() const { return preview_; }
    QWidget* hiddenLine() const { return hiddenRow_; }
    QLabel* hiddenText() const { return hiddenText_; }
    QAbstractButton* showHidden() const { return showHidden_; }
    // The group of a shown section, and its content while open.
    SectionGroup* group(ToneSection section) const;
    SectionContent* content(ToneSection section) const;
    // The shown sections, top to bottom.
    std::vector<ToneSection> shownSections() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void scheduleRefresh();
    void armClip(bool onScreen);
    void watchDoc();

    std::shared_ptr<AppState> s_;
    ToneLayout& layout_;
    QVBoxLayout* col_;
    QAbstractButton* header_;
    QLabel* headerAdjusted_;
    QLabel* chevron_;
    QLabel* dng_;
    QWidget* summaryRow_;
    QLabel* summary_;
    QLabel* noImage_;
    QWidget* body_;
    QCheckBox* preview_;
    QWidget* hiddenRow_;
    QLabel* hiddenText_;
    QAbstractButton* showHidden_;
    QWidget* sectionsBox_;
    QVBoxLayout* sections_;
    std::map<ToneSection, SectionGroup*> groups_;
    bool refreshQueued_ = false;
    bool wasExpanded_ = false;
    int refreshes_ = 0;
    std::optional<std::string> watchedDoc_;
    Subscription stateSub_, layoutSub_, docSub_;
};

// One section: its header (label, reset, chevron, context menu) and its
// content while open.
class SectionGroup final : public QWidget {
public:
    SectionGroup(ToneSection section, std::shared_ptr<AppState> state, ToneLayout& layout, QWidget* parent);

    ToneSection section() const { return section_; }
    void refresh();
    SectionContent* content() const { return content_; }
    QAbstractButton* header() const { return header_; }
    QAbstractButton* resetButton() const { return reset_; }
    // The header's context menu as a right-click shows it.
    QMenu* contextMenu();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ToneSection section_;
    std::shared_ptr<AppState> s_;
    ToneLayout& layout_;
    QAbstractButton* header_;
    QLabel* chevron_;
    QAbstractButton* reset_;
    QMenu* menu_ = nullptr;
    SectionContent* content_ = nullptr;
};

}  // namespace derodedo::ui
