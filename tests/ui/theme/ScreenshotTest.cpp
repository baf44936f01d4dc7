// Offscreen renderings for a person to look at: a chromed dialog in each
// palette, and the slider, buttons and checkboxes in every state, at device
// pixel ratios 1 and 2.

#include "platform/UserDefaults.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace derodedo;

namespace {

// Renders chromed dialogs, sliders, buttons and checkboxes into images and writes them as PNG
// files under DERODEDO_PNG_DIR. A test first makes a Styled, so that the store holds the palette
// before the chrome goes on, then builds its widgets and hands them to save(), which settles the
// size and writes one file for each pixel ratio. Little is checked by code: that save() could
// write its files, their width in pixels, and the panel colour in a corner of the dialog.
void save(QWidget& w, const QString& name) {
    QDir().mkpath(DERODEDO_PNG_DIR);
    // Polishing can change fonts and style, and with them the size hints, so it comes before the
    // size is settled.
    w.ensurePolished();
    w.adjustSize();
    for (int dpr : {1, 2}) {
        // Real pixels, while the device ratio set next keeps the logical size at w.size(): a
        // widget 180 wide gives 360 pixels at ratio 2, drawn with finer detail and not scaled up.
        QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        // A new QImage holds uninitialised memory, so it has to be cleared before anything is
        // drawn.
        img.fill(Qt::transparent);
        w.render(&img);
        const QString file = QString("%1/%2@%3x.png").arg(DERODEDO_PNG_DIR, name).arg(dpr);
        // ASSERT returns from save() alone: the remaining ratio is skipped, but the calling test
        // goes on.
        ASSERT_TRUE(img.save(file)) << file.toStdString();
        EXPECT_EQ(img.width(), w.width() * dpr);
    }
}

// Sets the style and refreshes the store at once. The end of the scope only removes the setting;
// the store keeps the palette until the next refresh.
struct Styled {
    explicit Styled(const char* style) {
        UserDefaults::standard().set("chromeStyle", style);
        ThemeStore::shared().refresh();
    }
    ~Styled() { UserDefaults::standard().remove("chromeStyle"); }
};

// Adds a dim caption and its slider as one row of the grid. Both are made without a parent; the
// layout hands them to the widget it is installed on, which then owns them. An empty `neutral`
// makes a slider without a neutral point.
AccentSlider* sliderRow(QGridLayout* grid, int row, const QString& label, SliderRange range,
                        std::optional<double> neutral, double value, bool enabled = true) {
    auto* l = new QLabel(label);
    setTextStyle(l, TextStyle::caption, TextTone::dim);
    auto* s = new AccentSlider(range, neutral);
    s->setValue(value);
    s->setEnabled(enabled);
    s->setMinimumWidth(180);
    grid->addWidget(l, row, 0);
    grid->addWidget(s, row, 1);
    return s;
}

}  // namespace

TEST(ScreenshotTest, AChromedDialogInEachPalette) {
    for (const char* style : {"safelight", "instrument", "studio", "redozoze", "daylight"}) {
        // Declared before the dialog, so it is destroyed after it and the setting stays in place
        // for as long as the dialog lives.
        Styled styled(style);
        QDialog dialog;
        dialog.setWindowTitle("Export");
        derodedoChrome(&dialog);
        auto* v = new QVBoxLayout(&dialog);
        auto* title = new QLabel("Export 12 repaired images");
        setTextStyle(title, TextStyle::headline);
        auto* dim = new QLabel(QString("Palette \"%1\": files go beside the originals.").arg(style));
        setTextStyle(dim, TextStyle::caption, TextTone::dim);
        v->addWidget(title);
        v->addWidget(dim);
        auto* grid = new QGridLayout;
        sliderRow(grid, 0, "Quality", {0, 1}, {}, 0.7);
        sliderRow(grid, 1, "Warmth", {-100, 100}, 0.0, 35);
        // The grid was filled while it had no parent; joining the dialog's layout is what makes
        // the rows' widgets children of the dialog.
        v->addLayout(grid);
        auto* box = new QCheckBox("Keep folder structure");
        box->setChecked(true);
        v->addWidget(box);
        v->addWidget(new QCheckBox("Open the folder afterwards"));
        auto* format = new QComboBox;
        format->addItems({"TIFF (16-bit)", "JPEG", "PNG"});
        classicPopUp(format);
        v->addWidget(format);
        auto* buttons = new QHBoxLayout;
        // The stretch comes first and takes the spare width, which pushes both buttons to the
        // trailing end.
        buttons->addStretch();
        buttons->addWidget(new QPushButton("Cancel"));
        auto* ok = new QPushButton("Export");
        setButtonVoice(ok, ButtonVoice::primary);
        buttons->addWidget(ok);
        v->addLayout(buttons);
        dialog.resize(360, 10);
        save(dialog, QString("dialog-%1").arg(style));
        // The panel is behind it all.
        const QImage img = dialog.grab().toImage();
        // (2, 2) lies in the layout's margin, where no child covers the panel. rgb() brings both
        // sides to 8 bits a channel, as the image stores them, while a QColor made from fractions
        // holds more.
        EXPECT_EQ(img.pixelColor(2, 2).rgb(), Theme::named(std::string(style)).panel.rgb()) << style;
    }
}

TEST(ScreenshotTest, SlidersInEveryState) {
    Styled styled("safelight");
    QWidget w;
    derodedoChrome(&w);
    auto* grid = new QGridLayout(&w);
    sliderRow(grid, 0, "0…1 at 0", {0, 1}, {}, 0);
    sliderRow(grid, 1, "0…1 at 0.25", {0, 1}, {}, 0.25);
    sliderRow(grid, 2, "0…1 at 1", {0, 1}, {}, 1);
    // Values equally far on either side of the neutral, then one right on it.
    sliderRow(grid, 3, "neutral 0 at 0.5", {-1, 1}, 0.0, 0.5);
    sliderRow(grid, 4, "neutral 0 at -0.5", {-1, 1}, 0.0, -0.5);
    sliderRow(grid, 5, "neutral 0 at 0", {-1, 1}, 0.0, 0);
    sliderRow(grid, 6, "disabled at 0.6", {0, 1}, {}, 0.6, false);
    sliderRow(grid, 7, "disabled, neutral", {-1, 1}, 0.0, -0.3, false);
    w.resize(320, 10);
    save(w, "sliders");
}

TEST(ScreenshotTest, ButtonsAndCheckboxesInEveryState) {
    for (const char* style : {"safelight", "daylight"}) {
        Styled styled(style);
        QWidget w;
        derodedoChrome(&w);
        auto* grid = new QGridLayout(&w);
        // The order matters: the column numbers tested below are indices into this list, so 1 is
        // pressed, 2 disabled and 3 focused.
        const char* states[] = {"normal", "pressed", "disabled", "focused"};
        for (int col = 0; col < 4; ++col) {
            auto* head = new QLabel(states[col]);
            setTextStyle(head, TextStyle::caption, TextTone::dim);
            grid->addWidget(head, 0, col);
            for (int row = 0; row < 2; ++row) {
                auto* b = new QPushButton(row == 0 ? "Cancel" : "Export");
                setButtonVoice(b, row == 0 ? ButtonVoice::standard : ButtonVoice::primary);
                if (col == 1) b->setDown(true);
                if (col == 2) b->setEnabled(false);
                // Only a tag for the loop below. A widget without it returns an invalid QVariant,
                // which toBool() reads as false.
                if (col == 3) b->setProperty("shotFocus", true);
                grid->addWidget(b, 1 + row, col);
            }
            for (int row = 0; row < 2; ++row) {
                auto* c = new QCheckBox(row == 0 ? "Off" : "On");
                c->setChecked(row == 1);
                if (col == 1) c->setDown(true);
                if (col == 2) c->setEnabled(false);
                if (col == 3) c->setProperty("shotFocus", true);
                // Row 0 holds the headings and rows 1 and 2 the buttons, so the checkboxes start
                // at 3.
                grid->addWidget(c, 3 + row, col);
            }
        }
        // Focus can't be held by several widgets: show the focused column
        // one at a time by giving each the focus while it renders.
        w.show();
        w.activateWindow();
        save(w, QString("buttons-unfocused-%1").arg(style));
        for (QWidget* f : w.findChildren<QWidget*>())
            if (f->property("shotFocus").toBool()) {
                // Moves the focus here from the widget before, with the reason Qt gives for
                // keyboard focus.
                f->setFocus(Qt::TabFocusReason);
                QImage img(f->size() * 2, QImage::Format_ARGB32_Premultiplied);
                img.setDevicePixelRatio(2);
                // Filled with the panel colour because the render below leaves out
                // DrawWindowBackground and so paints no background of its own.
                img.fill(Theme::named(std::string(style)).panel);
                f->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
                img.save(QString("%1/focused-%2-%3@2x.png")
                             .arg(DERODEDO_PNG_DIR, f->metaObject()->className(), style));
            }
        // Taken after the loop, with the focus left on the last tagged widget.
        save(w, QString("buttons-%1").arg(style));
    }
}
