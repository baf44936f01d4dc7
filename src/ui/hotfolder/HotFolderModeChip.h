#pragma once
// The chip that keeps saying so while the hot folder acts on originals:
// "OVERWRITING ORIGINALS" while it replaces them, "REMOVING ORIGINALS FROM
// IN" while it removes them, nothing while it keeps them. The compact form
// (the inspector's) fills its row with squarer corners; the other is a
// small round pill.

#include "hotfolder/HotFolderEngine.h"
#include "platform/Published.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace derodedo::ui {

struct ModeChipLook {
    enum class Fill { accent, yellow };
    std::string text;
    Fill fill = Fill::accent;
};
// What the chip shows for an after-repair mode; none for keep.
std::optional<ModeChipLook> modeChipLook(HotFolderEngine::AfterRepair mode);

class HotFolderModeChip final : public QWidget {
public:
    HotFolderModeChip(std::shared_ptr<HotFolderEngine> hot, bool compact, QWidget* parent = nullptr);

    // Follows the engine; hidden while it keeps originals.
    void refresh();
    const std::optional<ModeChipLook>& look() const { return look_; }
    bool compact() const { return compact_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QFont chipFont() const;
    std::shared_ptr<HotFolderEngine> hot_;
    bool compact_;
    std::optional<ModeChipLook> look_;
    Subscription sub_;
};

}  // namespace derodedo::ui
