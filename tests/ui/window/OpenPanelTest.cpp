// The Open panel driven as a user would: a selected folder reads "Open All
// Inside" and accepting opens the images inside it; a file reads "Open".

#include "SessionFixture.h"

#include "ui/window/OpenPanel.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class OpenPanelTest : public SessionTest {
protected:
    // A dialog that has been closed but not yet deleted can still be among the top-level widgets,
    // so only a visible one counts. Null therefore means that no panel is open.
    ui::OpenPanelDialog* panel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ui::OpenPanelDialog*>(w); d && d->isVisible()) return d;
        return nullptr;
    }
    // Selects the items of `names` in the panel's browser, as clicks would.
    static bool select(ui::OpenPanelDialog* d, const fs::path& folder, const std::vector<std::string>& names) {
        // The list is found by the object name Qt's own file dialog gives it, which a native
        // dialog would not offer.
        auto* list = d->findChild<QListView*>("listView");
        auto* model = d->findChild<QFileSystemModel*>();
        if (!list || !model) return false;
        // Clearing first makes the selection exactly `names`, whatever an earlier call selected.
        list->selectionModel()->clearSelection();
        for (const auto& n : names) {
            QModelIndex i = model->index(QString::fromStdString((folder / n).string()));
            if (!i.isValid()) return false;
            // The model has several columns, and selectedRows() reports a row only if all of them
            // are selected, hence the Rows flag.
            list->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        return true;
    }
};

}  // namespace

TEST_F(OpenPanelTest, AFolderReadsOpenAllInsideAndAcceptingOpensItsImages) {
    const fs::path root = dir.path() / "scans";
    writeScan("loose.tif");
    writeScan("frame 2.tif", 64, 48, {{5, 5}}, 128, root / "roll");
    // Plain string order would put "frame 10" before "frame 2"; the pair shows that images open in
    // numeric order.
    writeScan("frame 10.tif", 64, 48, {{5, 5}}, 128, root / "roll");
    ui::installWindowHooks(ui, {});
    launch();

    s->openPanel();
    ui::OpenPanelDialog* d = panel();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->prompt(), "Open");  // named before anything is selected
    d->setDirectory(QString::fromStdString(root.string()));
    auto* model = d->findChild<QFileSystemModel*>();
    ASSERT_TRUE(model);
    // QFileSystemModel reads folders in the background, so the test waits until both entries, the
    // folder and the loose file, are listed before selecting.
    QTRY_VERIFY_WITH_TIMEOUT(model->index(QString::fromStdString((root / "roll").string())).isValid() &&
                                 model->rowCount(model->index(QString::fromStdString(root.string()))) == 2,
                             eventDeadlineMs);

    ASSERT_TRUE(select(d, root, {"loose.tif"}));
    EXPECT_EQ(d->prompt(), "Open");
    // A file beside the folder keeps the plain prompt; only the folder selected alone changes it.
    ASSERT_TRUE(select(d, root, {"roll", "loose.tif"}));
    EXPECT_EQ(d->prompt(), "Open");
    ASSERT_TRUE(select(d, root, {"roll"}));
    EXPECT_EQ(d->prompt(), "Open All Inside");

    d->resize(760, 480);
    QApplication::processEvents();
    // Saving does not create missing folders, so this has to come first.
    fs::create_directories(DERODEDO_PNG_DIR);
    EXPECT_TRUE(d->grab().save(QString::fromStdString(std::string(DERODEDO_PNG_DIR) + "/open-panel-folder.png")));

    auto* box = d->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(box);
    QPushButton* accept = box->button(QDialogButtonBox::Open);
    // button() returns null if the box has no standard Open button; the first button is then
    // taken, and the cast gives null if it is of another type.
    if (!accept) accept = qobject_cast<QPushButton*>(box->buttons().first());
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->text(), "Open All Inside");
    QTest::mouseClick(accept, Qt::LeftButton);
    QApplication::processEvents();
    std::vector<std::string> names;
    // The loose scan next to the folder must not appear here, as only the folder's contents were
    // accepted.
    for (const auto& doc : s->docs.get()) names.push_back(doc->name());
    EXPECT_EQ(names, (std::vector<std::string>{"frame 2.tif", "frame 10.tif"}));
    EXPECT_FALSE(panel());
}

TEST_F(OpenPanelTest, CancellingOpensNothing) {
    ui::installWindowHooks(ui, {});
    launch();
    // With an image on disk, the empty document list at the end is not just due to there being
    // nothing to open.
    writeScan("a.tif");
    s->openPanel();
    ui::OpenPanelDialog* d = panel();
    ASSERT_TRUE(d);
    // reject() is the slot that dismisses a QDialog without accepting, so no button has to be
    // found.
    d->reject();
    QApplication::processEvents();
    EXPECT_TRUE(s->docs->empty());
}
