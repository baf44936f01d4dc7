// The views need a QApplication, with the application's style installed,
// before any test makes a widget; they draw offscreen unless told otherwise
// (test discovery runs without ctest's environment).
#include "ui/theme/ControlStyles.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    derodedo::installTheme();
    return RUN_ALL_TESTS();
}
