#pragma once
// A pane drawn in the safelight and daylight palettes at 1x and 2x, as
// <name>-<palette>-<dpr>x.png under the settings screenshots; the palette
// goes back to safelight afterwards.

#include "SettingsFixture.h"

#include "platform/UserDefaults.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"

#include <string>

namespace derodedo::testing {

class PaneShotsTest : public SettingsWindowTest {
protected:
    void shoot(QWidget* pane, const std::string& name) {
        derodedoChrome(pane);
        for (const char* palette : {"safelight", "daylight"}) {
            usePalette(palette);
            for (double dpr : {1.0, 2.0})
                savePng(pane, name + "-" + palette + "-" + std::to_string(int(dpr)) + "x.png", dpr);
        }
        usePalette("safelight");
    }

private:
    // The theme reads the application's own settings file.
    void usePalette(const char* palette) {
        UserDefaults::standard().set("chromeStyle", palette);
        s->chromeStyle = std::string(palette);
        ThemeStore::shared().refresh();
        turn();
    }
};

}  // namespace derodedo::testing
