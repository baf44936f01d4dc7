/*
 * Checks the button text chosen for an open panel's selection, using a test panel that returns a
 * list of paths and records its prompt. Each case sets the paths, signals a change and reads the
 * prompt back. The folders and the file are really created, while one path is left missing to show
 * that it does not count as a folder.
 */
#include "app/state/OpenPromptNamer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace derodedo;

namespace {

struct Panel final : OpenPanelView {
    std::vector<std::filesystem::path> urls;
    // Starts as a text no case expects, so the first case passes only if the prompt was really
    // set.
    std::string prompt = "unset";
    std::vector<std::filesystem::path> selectedURLs() const override { return urls; }
    void setPrompt(const std::string& p) override { prompt = p; }
};

}  // namespace

TEST(OpenPromptNamerTest, TheButtonSaysOpenAllInsideOnlyWhileEverySelectedItemIsAFolder) {
    derodedo::testing::TempDir dir;
    std::filesystem::create_directories(dir / "roll1");
    std::filesystem::create_directories(dir / "roll2");
    std::ofstream(dir / "scan.tif") << "x";
    struct Case {
        std::vector<std::filesystem::path> urls;
        std::string prompt;
    };
    auto panel = std::make_shared<Panel>();
    OpenPromptNamer namer;
    namer.panel = panel;
    for (const auto& c : {Case{{}, "Open"}, Case{{dir / "scan.tif"}, "Open"}, Case{{dir / "roll1"}, "Open All Inside"},
                          Case{{dir / "roll1", dir / "roll2"}, "Open All Inside"},
                          Case{{dir / "roll1", dir / "scan.tif"}, "Open"},
                          Case{{dir / "roll1", dir / "missing"}, "Open"}}) {
        panel->urls = c.urls;
        namer.panelSelectionDidChange();
        EXPECT_EQ(panel->prompt, c.prompt) << c.urls.size();
    }
    panel.reset();
    namer.panelSelectionDidChange();  // the panel is gone: nothing
}
