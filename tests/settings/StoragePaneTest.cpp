// The Storage pane over a real store: the rows it shows for what is saved
// and cached, the two commands answered in their real message boxes and the
// figures drawn again after them, and the cache size it stores.

#include "PaneInput.h"
#include "SettingsFixture.h"
#include "settings/Panes.h"
#include "settings/StoragePane.h"
#include "storage/EditsIndex.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>
#include "Scratch.h"

using derodedo::testing::scratchRemoveAll;

using namespace derodedo;
using namespace derodedo::settings;
using derodedo::testing::SettingsWindowTest;

namespace {

class StoragePaneTest : public SettingsWindowTest {
protected:
    StoragePane* storage() {
        // Builds a pane from what is stored at the moment of the call, so tests call it again to
        // see how a changed value is shown. EXPECT is used because ASSERT cannot return from a
        // function that has a result.
        auto* p = qobject_cast<StoragePane*>(showPane(makeStoragePane));
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Images with a brushed mask saved.
    void saveEdits(int n) {
        for (int i = 0; i < n; ++i) {
            // The number runs on across calls, so a second call in the same test adds new images
            // instead of saving over the earlier ones. The path is used for its key; no image file
            // is written there.
            const auto url = dir / "scans" / ("saved" + std::to_string(edits_++) + ".tif");
            const std::string key = SessionStore::key(url);
            EditsIndex::record(url, key, 64, 48, std::nullopt, std::nullopt);
            ASSERT_TRUE(SessionStore::saveMask(std::vector<std::uint8_t>(64 * 48, 1), key));
        }
    }
    void cacheRepairs(int n) {
        std::filesystem::create_directories(RepairCache::directory());
        for (int i = 0; i < n; ++i)
            std::ofstream(RepairCache::url("cached" + std::to_string(repairs_++))) << std::string(4000, 'r');
    }
    // Detections are saved under plain names rather than under an image's key and get no index
    // record, so they count as cache and not as hand repairs.
    void cacheDetections(int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(SessionStore::saveProb(std::vector<float>(64 * 48, 0.2f), 64, 48,
                                               "detected" + std::to_string(detections_++)));
    }
    // Asks whether the widget itself is hidden, relative to its parent, so the answer holds even
    // if something further up is not on screen.
    static bool showing(QWidget* w) { return w->isVisibleTo(w->parentWidget()); }

    int edits_ = 0, repairs_ = 0, detections_ = 0;
};

}  // namespace

TEST_F(StoragePaneTest, WithNothingKeptOnlyTheHeadingsCaptionsAndSizeShow) {
    StoragePane* p = storage();
    EXPECT_TRUE(showing(p->noSavedCaption));
    EXPECT_EQ(p->noSavedCaption->text(), "No saved repairs yet. Anything you brush or heal is kept with the image and "
                                         "comes back when you open it again.");
    // A braced list in a range-for must have a single element type, hence the casts of the label
    // pointers to QWidget*.
    for (QWidget* w : {p->savedRow, static_cast<QWidget*>(p->savedCaption), p->repairsRow,
                       static_cast<QWidget*>(p->repairsCaption), static_cast<QWidget*>(p->detectionsLabel),
                       static_cast<QWidget*>(p->detectionsCaption)})
        EXPECT_FALSE(showing(w)) << w->objectName().toStdString();
    EXPECT_NE(byText<QLabel>(p, "SAVED REPAIRS"), nullptr);
    EXPECT_NE(byText<QLabel>(p, "CACHE"), nullptr);
    QStringList sizes;
    for (int i = 0; i < p->cacheSizePopUp->count(); ++i) sizes << p->cacheSizePopUp->itemText(i);
    EXPECT_EQ(sizes, (QStringList{"4 GB", "12 GB (Default)", "24 GB", "50 GB"}));
    EXPECT_EQ(p->cacheSizePopUp->currentText(), "12 GB (Default)");
    EXPECT_LE(p->cacheSizePopUp->width(), 220);
}

TEST_F(StoragePaneTest, EachKindKeptShowsItsRowWithTheNounForItsCount) {
    struct Case {
        int edits, repairs, detections;
    };
    // Counts of one and of more than one are both there for the noun, and zeros for the hidden
    // rows. The third case has detections without repairs, which shows that the two parts of the
    // cache appear independently.
    for (const Case& c : {Case{1, 0, 0}, Case{3, 2, 0}, Case{0, 0, 2}, Case{0, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.edits) + "/" + std::to_string(c.repairs) + "/" + std::to_string(c.detections));
        scratchRemoveAll(dir / "data" / "Derodedo");
        std::filesystem::create_directories(dir / "data" / "Derodedo");
        // Files are not the whole state: SessionStore also keeps some in the process, which would
        // still speak of the round before. It is reset after the folder is emptied and before
        // anything new is saved.
        SessionStore::resetProcessState();
        saveEdits(c.edits);
        // A count of 0 still creates the cache folder, so the hidden row is also checked for a
        // folder that exists and is empty.
        cacheRepairs(c.repairs);
        cacheDetections(c.detections);
        StoragePane* p = storage();
        EXPECT_EQ(showing(p->noSavedCaption), c.edits == 0);
        EXPECT_EQ(showing(p->savedRow), c.edits > 0);
        EXPECT_EQ(showing(p->repairsRow), c.repairs > 0);
        EXPECT_EQ(showing(p->repairsCaption), c.repairs > 0);
        EXPECT_EQ(showing(p->detectionsLabel), c.detections > 0);
        EXPECT_EQ(showing(p->detectionsCaption), c.detections > 0);
        if (c.edits) {
            // The sizes are taken from the state and not written out, so this checks the wording
            // and the noun, while the figure may change with the storage format.
            EXPECT_EQ(p->savedLabel->text().toStdString(),
                      (c.edits == 1 ? "1 image" : std::to_string(c.edits) + " images") + " with hand repairs \u00B7 " +
                          s->savedEditSize());
        }
        if (c.repairs) {
            EXPECT_EQ(p->repairsLabel->text().toStdString(),
                      (c.repairs == 1 ? "1 automatic repair" : std::to_string(c.repairs) + " automatic repairs") +
                          " cached \u00B7 " + s->cachedRepairSize());
        }
        if (c.detections) {
            EXPECT_EQ(p->detectionsLabel->text().toStdString(),
                      (c.detections == 1 ? "1 detection" : std::to_string(c.detections) + " detections") +
                          " cached \u00B7 " + s->cachedDetectionSize());
        }
        // Detections alone have no button of their own.
        EXPECT_EQ(byText<QPushButton>(p, "Clear\u2026")->isVisibleTo(p), c.repairs > 0);
        EXPECT_TRUE(p->repairsCaption->text().contains("age out after 60 days"));
    }
}

TEST_F(StoragePaneTest, ForgetAndClearAskFirstAndTheFiguresAreDrawnAgain) {
    saveEdits(2);
    cacheRepairs(3);
    StoragePane* p = storage();
    ASSERT_TRUE(showing(p->savedRow));

    // The command is answered twice. Cancel has to leave the row as it was, and only then does
    // Forget remove it; the wait after it is there because the figures are drawn again through the
    // event loop.
    click(p->forgetButton);
    EXPECT_EQ(box()->text().toStdString(), "Forget repairs on 2 images?");
    answer("Cancel");
    EXPECT_TRUE(showing(p->savedRow));
    click(p->forgetButton);
    answer("Forget");
    EXPECT_TRUE(until([&] { return showing(p->noSavedCaption); }));
    EXPECT_FALSE(showing(p->savedRow));
    EXPECT_EQ(s->statusMessage.get(), "Forgot repairs on 2 images.");

    // Forgetting the hand repairs must leave the cached ones alone, so their row still shows and
    // can be cleared separately.
    ASSERT_TRUE(showing(p->repairsRow));
    click(p->clearButton);
    EXPECT_EQ(box()->text().toStdString(), "Clear cached repairs for 3 images?");
    answer("Clear");
    EXPECT_TRUE(until([&] { return !showing(p->repairsRow); }));
    EXPECT_FALSE(showing(p->repairsCaption));
    EXPECT_EQ(s->statusMessage.get(), "Cleared cached repairs for 3 images.");
}

TEST_F(StoragePaneTest, TheCacheSizeIsStoredAndASizeItDoesNotOfferSelectsNothing) {
    StoragePane* p = storage();
    QComboBox* popUp = p->cacheSizePopUp;
    struct Case {
        const char* label;
        int stored;
    };
    // The order makes every pick a real change: a fresh pane stands at 12 GB, so that entry is
    // chosen last, after 50 and 4. What is stored is the bare number, not the label.
    for (const Case& c : {Case{"50 GB", 50}, Case{"4 GB", 4}, Case{"12 GB (Default)", 12}}) {
        derodedo::testing::pickChoice(popUp, c.label, [this] { turn(); });
        EXPECT_EQ(defaultsFile()["recordKeepGB"], c.stored) << c.label;
    }

    // A number that is not on offer and a text where a number belongs both leave the list without
    // a selection. Showing the pane must not replace such a value either, which is why "twelve" is
    // still expected in the file.
    store->set("recordKeepGB", std::int64_t{7});
    p = storage();
    EXPECT_EQ(p->cacheSizePopUp->currentIndex(), -1);
    store->set("recordKeepGB", std::string("twelve"));
    p = storage();
    EXPECT_EQ(p->cacheSizePopUp->currentIndex(), -1);
    EXPECT_EQ(defaultsFile()["recordKeepGB"], "twelve");
    // A size on offer is selected again by the next pane, so the values before it leave no lasting
    // effect.
    store->set("recordKeepGB", std::int64_t{24});
    p = storage();
    EXPECT_EQ(p->cacheSizePopUp->currentText(), "24 GB");
}
