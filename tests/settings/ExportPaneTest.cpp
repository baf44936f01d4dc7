// The Export pane beside the real main window: each control stores its key,
// Overwrite Mode asks first and shows its banner, Auto-Rotate leaves the
// Image menu, and the pickers follow what is in force.

#include "SettingsFixture.h"

#include "settings/ExportPane.h"
#include "settings/Panes.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/WindowParts.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

#include <cstdlib>

using namespace derodedo;
using namespace derodedo::testing;
using settings::ExportPane;

namespace {

class ExportPaneTest : public SettingsWindowTest {
protected:
    void TearDown() override {
        ::unsetenv("DERODEDO_TIFF_COMPRESSION");
        AppState::jxlAnswerThisLaunch.reset();
        SettingsWindowTest::TearDown();
    }
    ExportPane* open() {
        auto* p = dynamic_cast<ExportPane*>(showPane(settings::makeExportPane));
        EXPECT_NE(p, nullptr);
        // As inside the Settings window: its chrome, and as tall as the
        // content needs at this width.
        derodedoChrome(p);
        p->setFixedHeight(p->heightForWidth(p->width()));
        turn();
        return p;
    }
    // Opens the pop-up and clicks the item titled `title`.
    void choose(QComboBox* combo, const QString& title) {
        const int i = combo->findText(title);
        ASSERT_GE(i, 0) << title.toStdString();
        combo->showPopup();
        turn();
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(until([&] { return list->isVisible(); }));
        const QRect r = list->visualRect(list->model()->index(i, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        turn();
        EXPECT_FALSE(list->isVisible());
    }
    bool bannerShown() {
        for (auto* b : window->findChildren<ui::OverwriteBanner*>())
            if (b->isVisible()) return true;
        return false;
    }
    // The Image menu's actions that are on show.
    QStringList imageMenuItems() {
        for (QAction* top : window->menuBar()->actions())
            if (top->menu() && top->text().remove('&') == "Image") {
                Q_EMIT top->menu()->aboutToShow();
                QStringList shown;
                for (QAction* a : top->menu()->actions())
                    if (a->isVisible() && !a->isSeparator()) shown << a->text();
                return shown;
            }
        ADD_FAILURE() << "no Image menu";
        return {};
    }
    static bool mentionsAutoRotate(const QStringList& items) {
        for (const QString& t : items)
            if (t.startsWith("Auto-Rotate")) return true;
        return false;
    }
};

TEST_F(ExportPaneTest, AFreshInstallShowsTheDefaultsAndEveryToggleStoresItsKey) {
    ExportPane* p = open();
    EXPECT_FALSE(p->overwrite->isChecked());
    EXPECT_EQ(p->tiff->currentText(), "Follow the original");
    EXPECT_EQ(p->jxl->currentText(), "Ask each time");
    struct Row {
        QCheckBox* box;
        const char* key;
        bool fresh;
    };
    for (const Row& r : {Row{p->sourceFolder, "exportToSourceFolder", false}, Row{p->rotated, "exportRotated", true},
                         Row{p->autoRotate, "autoRotateEnabled", true}, Row{p->closeAfter, "closeAfterSaveBack", true}}) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.box->isChecked(), r.fresh);
        click(r.box);
        EXPECT_EQ(r.box->isChecked(), !r.fresh);
        EXPECT_EQ(defaultsFile().value(r.key, nlohmann::json()), nlohmann::json(!r.fresh));
        click(r.box);
        EXPECT_EQ(defaultsFile().value(r.key, nlohmann::json()), nlohmann::json(r.fresh));
    }
    // Nothing the user did not choose is written.
    const auto file = defaultsFile();
    for (const char* key : {"overwriteMode", "exportTIFFCompression", "jxlSaveAs"}) EXPECT_FALSE(file.contains(key)) << key;
}

TEST_F(ExportPaneTest, OverwriteModeTurnsOnOnlyWhenConfirmedAndShowsTheBanner) {
    ExportPane* p = open();
    click(p->overwrite);
    // While the question is open the box shows the mode as it is.
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->text(), "Turn on Overwrite Mode?");
    EXPECT_FALSE(p->overwrite->isChecked());
    answer("Cancel");
    EXPECT_FALSE(p->overwrite->isChecked());
    EXPECT_FALSE(s->overwriteMode.get());
    EXPECT_FALSE(defaultsFile().contains("overwriteMode"));
    EXPECT_FALSE(bannerShown());

    click(p->overwrite);
    answer("Turn On Overwrite Mode");
    EXPECT_TRUE(until([&] { return p->overwrite->isChecked(); }));
    EXPECT_TRUE(s->overwriteMode.get());
    EXPECT_EQ(defaultsFile().value("overwriteMode", nlohmann::json()), nlohmann::json(true));
    EXPECT_TRUE(until([&] { return bannerShown(); }));

    // Off needs no question.
    click(p->overwrite);
    EXPECT_FALSE(p->overwrite->isChecked());
    EXPECT_EQ(defaultsFile().value("overwriteMode", nlohmann::json()), nlohmann::json(false));
    EXPECT_TRUE(until([&] { return !bannerShown(); }));
}

TEST_F(ExportPaneTest, AutoRotateLeavesTheImageMenuWhenNotOffered) {
    openAndSelect({writeScan("roll.tif")});
    ExportPane* p = open();
    EXPECT_TRUE(mentionsAutoRotate(imageMenuItems()));
    click(p->autoRotate);
    EXPECT_FALSE(s->autoRotateEnabled.get());
    EXPECT_FALSE(mentionsAutoRotate(imageMenuItems()));
    click(p->autoRotate);
    EXPECT_TRUE(mentionsAutoRotate(imageMenuItems()));
}

TEST_F(ExportPaneTest, TheTIFFPickerStoresTheRawValueAndShowsWhatIsInForce) {
    ExportPane* p = open();
    struct Case {
        const char* title;
        const char* raw;
    };
    for (const Case& c : {Case{"ZIP", "zip"}, Case{"None", "none"}, Case{"LZW", "lzw"},
                          Case{"Follow the original", "followOriginal"}}) {
        choose(p->tiff, c.title);
        EXPECT_EQ(defaultsFile().value("exportTIFFCompression", nlohmann::json()), nlohmann::json(c.raw)) << c.title;
        EXPECT_EQ(p->tiff->currentText(), c.title);
    }

    // The environment wins while it holds a valid value; a choice is still stored.
    ::setenv("DERODEDO_TIFF_COMPRESSION", "zip", 1);
    choose(p->tiff, "LZW");
    EXPECT_EQ(defaultsFile().value("exportTIFFCompression", nlohmann::json()), nlohmann::json("lzw"));
    EXPECT_EQ(p->tiff->currentText(), "ZIP");
    ::unsetenv("DERODEDO_TIFF_COMPRESSION");
    p->refresh();
    EXPECT_EQ(p->tiff->currentText(), "LZW");

    // A value from elsewhere that is none of the four shows the default and stays.
    store->set("exportTIFFCompression", std::string("deflate"));
    EXPECT_TRUE(until([&] { return p->tiff->currentText() == "Follow the original"; }));
    EXPECT_EQ(defaultsFile().value("exportTIFFCompression", nlohmann::json()), nlohmann::json("deflate"));
    store->set("exportTIFFCompression", std::string("none"));
    EXPECT_TRUE(until([&] { return p->tiff->currentText() == "None"; }));
}

TEST_F(ExportPaneTest, TheJPEGXLChoiceIsStoredAndClearsThisLaunchesAnswer) {
    ExportPane* p = open();
    struct Case {
        const char* title;
        const char* raw;
    };
    for (const Case& c : {Case{"DNG (about 3 to 4 times larger)", "dng"}, Case{"TIFF", "tiff"},
                          Case{"Ask each time", "ask"}}) {
        SCOPED_TRACE(c.raw);
        // Answered earlier without "Don't ask again".
        AppState::jxlAnswerThisLaunch = AppState::JXLSave::tiff;
        choose(p->jxl, c.title);
        EXPECT_EQ(defaultsFile().value("jxlSaveAs", nlohmann::json()), nlohmann::json(c.raw));
        EXPECT_FALSE(AppState::jxlAnswerThisLaunch.has_value());
        EXPECT_EQ(p->jxl->currentText(), c.title);
    }
    // Unknown text, say from a later version, reads as asking.
    store->set("jxlSaveAs", std::string("avif"));
    EXPECT_TRUE(until([&] { return p->jxl->currentText() == "Ask each time"; }));
}

TEST_F(ExportPaneTest, Screenshots) {
    ExportPane* p = open();
    shoot(p, "export");
}

}  // namespace
