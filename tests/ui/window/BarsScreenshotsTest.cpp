// Offscreen renderings of the bars for a person to look at, at 1x and 2x:
// the tool strip with and without labels, the three option bars, the status
// bar with the watching chip and the spots controls, and the export bar in
// its forms. One strip per scale, a row per state, in the build's test-png
// folder; the test checks that the states took and that every label of
// each bar shows its whole text.

#include "BarsFixture.h"
#include "LabelFit.h"

#include "hotfolder/HotFolderEngine.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/CropBar.h"
#include "ui/window/ExportBar.h"
#include "ui/window/OptionBar.h"
#include "ui/window/StatusBar.h"
#include "ui/window/ToolStrip.h"
#include "ui/window/WatchingChip.h"

#include <QDir>
#include <QPushButton>
#include <QPainter>
#include <QPixmap>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

// The export bar's row as the window draws it: padded, on the deep panel.
class ExportRow final : public QWidget {
public:
    explicit ExportRow(QWidget* parent) : QWidget(parent) {}

protected:
    // The colour is looked up at each paint, so the row keeps no copy that could differ from the
    // theme.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), paletteOf(this).panelDeep);
    }
};

using BarsScreenshotsTest = BarsTest;

// The shots run in order on one state, and each builds on what the ones before it left: the custom
// crop shot relies on the crop tool chosen just before. Moving or inserting a shot changes those
// behind it.
TEST_F(BarsScreenshotsTest, BarsAtBothScales) {
    auto s = make();
    auto docs = addDocs(*s, 5, 6000, 4000);
    s->currentID = docs[1]->id;
    s->selectedIDs = std::set<std::string>{docs[1]->id};
    docs[1]->hasRepair = true;
    docs[1]->hasDetection = true;
    docs[1]->straighten = 1.5;
    s->maskedPercent = 0.412;
    // Just under 10, where the zoom text still takes one decimal and rounds to 10.0%, its widest
    // form below 100.
    s->zoomPercent = 9.96;
    s->statusMessage = std::string("Repaired 214 marks in b.tif.");
    s->autoRotateEnabled = true;

    // Used for the window and for the sheet, so that a full-width bar fills its row in the
    // picture.
    const int width = 1500;
    // Declared after the state and the documents, so it is destroyed before them and takes its
    // child bars along.
    QWidget root;
    derodedoChrome(&root, false);
    auto* col = new QVBoxLayout(&root);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* status = new StatusBar(s, &root);
    auto* strip = new ToolStrip(s, &root);
    auto* options = new OptionBar(s, &root);
    auto* exportRow = new ExportRow(&root);
    auto* er = new QHBoxLayout(exportRow);
    er->setContentsMargins(12, 6, 12, 6);
    auto* exportBar = new ExportBar(s, exportRow);
    er->addWidget(exportBar);
    // The casts give the list one element type; the different bar pointers would not deduce one.
    for (QWidget* w : {static_cast<QWidget*>(status), static_cast<QWidget*>(strip), static_cast<QWidget*>(options),
                       static_cast<QWidget*>(exportRow)})
        col->addWidget(w);
    // Takes up the spare height of the window, so that the bars are not stretched and each row is
    // as tall as its bar.
    col->addStretch(1);
    root.resize(width, 200);
    root.show();

    // name identifies the row in a failure message, widget is the part to render, and set brings
    // the state there. The closures capture by reference, so what they use must outlive the loops
    // below.
    struct Shot {
        const char* name;
        QWidget* widget;
        std::function<void()> set;
    };
    auto& hot = *s->hotFolder;
    const Shot shots[] = {
        {"tool strip, labels", strip, [&] { s->tool = Tool::add; }},
        {"tool strip, no labels", strip,
         [&] {
             // This goes to the process-wide defaults rather than to the state. The crop shot
             // removes it again, and the fixture's TearDown does so if the test ends early.
             UserDefaults::standard().set("showToolLabels", false);
             s->tool = Tool::lint;
         }},
        {"crop bar", options,
         [&] {
             UserDefaults::standard().remove("showToolLabels");
             s->tool = Tool::crop;
         }},
        {"crop bar, custom", options,
         [&] {
             s->cropRatio = AppState::cropRatioCustom;
             s->cropCustomW = 210.0;
             s->cropCustomH = 297.0;
             s->straightenActive = true;
         }},
        {"lint bar", options,
         [&] {
             s->tool = Tool::lint;
             s->lintWorking = true;
         }},
        {"clone bar", options,
         [&] {
             s->tool = Tool::clone;
             s->cloneSoftness = 0.125;
             s->cloneOpacity = 0.6;
         }},
        {"status bar", status,
         [&] {
             hot.inputFolder = dir / "Scans In";
             hot.processedCount = 14;
             hot.openInApp = 1;
             // Two flagged files, along with the done and open counts, give the chip something to
             // say in all its pieces, which is its longest form.
             hot.flaggedFiles = std::vector<std::filesystem::path>{dir / "x.tif", dir / "y.tif"};
             hot.isRunning = true;
             s->selectedIDs = std::set<std::string>{docs[1]->id, docs[2]->id};
         }},
        {"status bar, spots", status,
         [&] {
             hot.isRunning = false;
             s->visualizeSpots = true;
             s->spotsThreshold = 3.2;
             s->autoRotateSummary = std::optional<std::string>("Turned 3 of 12 images upright.");
         }},
        {"export bar, export", exportRow, [&] { s->selectedIDs = std::set<std::string>{docs[1]->id}; }},
        {"export bar, export 2", exportRow,
         [&] { s->selectedIDs = std::set<std::string>{docs[1]->id, docs[2]->id}; }},
        {"export bar, overwrite all", exportRow,
         [&] {
             // All five documents are selected, the case in which the button title says All
             // instead of a number.
             std::set<std::string> all;
             for (auto& d : docs) all.insert(d->id);
             s->selectedIDs = all;
             s->overwriteMode = true;
         }},
        {"export bar, progress", exportRow,
         [&] {
             // Put back here so that neither the following shot nor the next scale starts in
             // overwrite mode.
             s->overwriteMode = false;
             s->selectedIDs = std::set<std::string>{docs[1]->id};
             s->batchRunning = true;
             s->batchDone = 2;
             s->batchTotal = 5;
             s->batchProgress = std::string("Exporting c.tif");
         }},
        {"export bar, round trip", exportRow,
         [&] {
             // The batch has to end before the round trip can show. The mark goes on docs[1]
             // because that is the current and only selected document.
             s->batchRunning = false;
             docs[1]->viaOpenEvent = true;
         }},
    };

    const QString dirPath = DERODEDO_PNG_DIR;
    QDir().mkpath(dirPath);
    for (double dpr : {1.0, 2.0}) {
        // Each row as tall as its bar, with a 4-point gap.
        std::vector<QPixmap> rows;
        for (const auto& shot : shots) {
            shot.set();
            // Some shots change only a document or the defaults, not a field of the state, so the
            // change is announced by hand. turn then delivers it, and activating the layout
            // settles the sizes before anything is measured.
            s->objectWillChange();
            turn();
            root.layout()->activate();
            // What the picture shows: every label of the bar whole.
            EXPECT_EQ(cutLabels(shot.widget), std::vector<std::string>{}) << shot.name;
            const QSize size = shot.widget->size();
            // A bar of no height would give a null pixmap, which cannot be painted on, hence at
            // least one point. At 2x a row 1500 points wide has 3000 pixels.
            QPixmap one(QSize(int(size.width() * dpr), int(std::max(1, size.height()) * dpr)));
            // Set before rendering, so that the widget paints in points and the pixmap scales them
            // to pixels.
            one.setDevicePixelRatio(dpr);
            one.fill(Qt::black);
            shot.widget->render(&one);
            rows.push_back(one);
        }
        int h = 0;
        // Heights are added up in points and scaled once for the sheet; adding pixels would double
        // the sheet's height again at 2x.
        for (const auto& r : rows) h += int(r.deviceIndependentSize().height()) + 4;
        QPixmap sheet(QSize(int(width * dpr), int(h * dpr)));
        sheet.setDevicePixelRatio(dpr);
        sheet.fill(QColor(60, 60, 60));
        QPainter p(&sheet);
        int y = 0;
        for (const auto& r : rows) {
            p.drawPixmap(QPointF(0, y), r);
            y += int(r.deviceIndependentSize().height()) + 4;
        }
        // The painter has to let go of the sheet before it is saved.
        p.end();
        const QString file = QString("%1/bars-%2x.png").arg(dirPath).arg(int(dpr));
        EXPECT_TRUE(sheet.save(file)) << file.toStdString();

        // Back to the first state for the next scale.
        docs[1]->viaOpenEvent = false;
        s->visualizeSpots = false;
        s->autoRotateSummary = std::nullopt;
        s->cropRatio = -1.0;
        s->straightenActive = false;
        s->lintWorking = false;
    }
    // The last state took.
    EXPECT_TRUE(exportBar->saveReturn->isVisible());
    hot.isRunning = false;
    hot.inputFolder = std::nullopt;
    hot.flaggedFiles = {};
    hot.openInApp = 0;
}

}  // namespace
