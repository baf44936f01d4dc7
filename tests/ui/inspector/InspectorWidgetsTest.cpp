// The inspector's real widgets over a real state, driven with QTest: the
// progress views and their timers, the sliders and checkboxes writing the
// state, the deferred polarity choice, the cancel buttons, the status chip's
// list, the pop-up's menu, Alt swapping the repair form, and the hot-folder
// header moving its section, and an elided line keeping its underscores.

#include "StateFixture.h"

#include "repair/live/LiveHeal.h"
#include "ui/inspector/CircularSpinner.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/PalettePopUp.h"
#include "ui/inspector/ProgressViews.h"
#include "ui/inspector/StatusChip.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/TextStyles.h"
#include "TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

// A clock the test moves by hand.
struct FakeClock {
    double now = 1000;
    MonotonicClock fn() {
        return [this] { return now; };
    }
};

template <class W>
bool anyAnimating(QWidget* root) {
    // These widgets carry no meta-object of their own: find them by type.
    for (auto* any : root->findChildren<QWidget*>())
        if (auto* w = dynamic_cast<W*>(any); w && w->animating()) return true;
    return false;
}

bool anythingAnimating(QWidget* root) {
    return anyAnimating<SweepBar>(root) || anyAnimating<ElapsedClock>(root) || anyAnimating<CircularSpinner>(root);
}

// Observers hear of a change on the loop's next turn, as in the application.
class ProgressViewsTest : public ::testing::Test {
protected:
    mainloop::ManualLoop loop;
    std::shared_ptr<BusyProgress> busy = std::make_shared<BusyProgress>();
    FakeClock clock;
    QWidget host;
    void SetUp() override {
        host.resize(240, 60);
        host.show();
    }
};

TEST_F(ProgressViewsTest, BusyBarShowsPrepClockThenPercent) {
    BusyBar repair(busy, BusyKind::repair, &host, clock.fn());
    BusyBar detect(busy, BusyKind::detect, &host, clock.fn());
    for (QWidget* w : std::initializer_list<QWidget*>{repair.bar(), repair.readout(), detect.bar(), detect.readout()})
        w->show();

    EXPECT_TRUE(repair.bar()->sweeping());
    EXPECT_TRUE(repair.bar()->animating());
    EXPECT_TRUE(repair.prepClock()->isVisible());
    EXPECT_EQ(repair.prepClock()->text(), "prep\u2026 0:00");
    clock.now += 65;
    repair.prepClock()->tick();
    EXPECT_EQ(repair.prepClock()->text(), "prep\u2026 1:05");
    EXPECT_FALSE(detect.bar()->sweeping());
    EXPECT_EQ(detect.percent()->text(), "0%");

    busy->repair = 0.01;

    loop.settle();
    EXPECT_FALSE(repair.bar()->sweeping());
    EXPECT_FALSE(repair.bar()->animating());
    EXPECT_FALSE(repair.prepClock()->isVisible());
    EXPECT_FALSE(repair.prepClock()->animating());
    EXPECT_EQ(repair.percent()->text(), "1%");
    busy->repair = 0.999;
    loop.settle();
    EXPECT_EQ(repair.percent()->text(), "99%");
    busy->detect = 1.5;
    loop.settle();
    EXPECT_EQ(detect.percent()->text(), "150%");
    EXPECT_EQ(detect.bar()->fill(), 1.5);

    // Back to a prep state: the clock counts again from the new moment.
    busy->repair = 0.0;
    loop.settle();
    EXPECT_EQ(repair.prepClock()->text(), "prep\u2026 0:00");
}

TEST_F(ProgressViewsTest, HealingRowClockQueueLingerAndCancel) {
    int cancels = 0;
    // Made inside a shown host: the row shows itself when it has something.
    HealingRow row(busy, [&] { ++cancels; }, clock.fn(), &host);
    EXPECT_FALSE(row.isVisible());  // first shown while nothing heals
    EXPECT_FALSE(anythingAnimating(&host));

    busy->healing = 1;

    loop.settle();
    EXPECT_TRUE(row.isVisible());
    EXPECT_EQ(row.state(), HealRowLogic::State::healing);
    EXPECT_TRUE(row.bar()->animating());
    EXPECT_TRUE(row.clock()->animating());
    EXPECT_FALSE(row.waiting()->isVisible());
    clock.now += 61 * 60 + 5;
    row.clock()->tick();
    EXPECT_EQ(row.clock()->text(), "healing\u2026 61:05");
    busy->healWaiting = 2;
    loop.settle();
    EXPECT_TRUE(row.waiting()->isVisible());
    EXPECT_EQ(row.waiting()->text(), "\u00b7 2 waiting");
    QTest::mouseClick(row.cancel(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    busy->healing = 0;

    loop.settle();
    EXPECT_EQ(row.state(), HealRowLogic::State::lingering);
    EXPECT_TRUE(row.healed()->isVisible());
    EXPECT_FALSE(anythingAnimating(&host));
    // A heal that starts again within the linger shows at once.
    busy->healing = 1;
    loop.settle();
    EXPECT_TRUE(row.clock()->isVisible());
    busy->healing = 0;
    loop.settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !row.isVisible(); }, eventDeadlineMs));
    EXPECT_EQ(row.state(), HealRowLogic::State::empty);
}

TEST_F(ProgressViewsTest, StageLineAndSecondLookTakeNoRoomWhenIdle) {
    RepairStageLine stage(busy, &host);
    SecondLookChip chip(busy, &host);
    EXPECT_FALSE(stage.isVisible());
    EXPECT_FALSE(chip.isVisible());
    EXPECT_FALSE(chip.spinner()->animating());
    busy->repairStage = std::string("Composing the repair");
    loop.settle();
    busy->secondLook = true;
    loop.settle();
    EXPECT_TRUE(stage.isVisible());
    EXPECT_EQ(stage.fullText(), "Composing the repair");
    EXPECT_TRUE(chip.isVisible());
    EXPECT_TRUE(chip.spinner()->animating());
    busy->secondLook = false;
    loop.settle();
    EXPECT_FALSE(chip.spinner()->animating());
}

// In a narrow column the chip's words go on to a second line and the chip
// grows to hold them; with room, it stays one line high.
TEST(StatusChipTest, ANarrowChipWrapsItsWordsInsteadOfCuttingThem) {
    QWidget column;
    auto* rows = new QVBoxLayout(&column);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* chip = new StatusChip({.files = {"/out/a.tif"}, .count = 3, .label = "repairs skipped on 1 image",
                                 .icon = "eye.fill", .tint = Qt::yellow});
    rows->addWidget(chip);
    rows->addStretch(1);
    auto* face = chip->mainButton();
    const QFontMetrics fm(face->font());
    const QString title = QString::fromStdString(chip->title());
    for (int width : {180, 420}) {
        SCOPED_TRACE(width);
        column.resize(width, 200);
        column.show();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // The room the face leaves its words: icon and gaps before, the
        // chevron after.
        const int room = face->width() - (9 + 12 + 6) - (4 + 8 + 4);
        const QRect need = fm.boundingRect(QRect(0, 0, room, 1000), Qt::TextWordWrap, title);
        EXPECT_EQ(need.height() >= 2 * fm.height(), width == 180) << need.height();
        EXPECT_GE(face->height(), need.height() + 10);
        EXPECT_GE(chip->height(), face->height());
    }
}

TEST(StatusChipTest, ListRowsOpenOpenAllAndDismiss) {
    std::vector<std::vector<std::filesystem::path>> shown;
    int dismissed = 0;
    const std::filesystem::path a = "/scans/roll-01-frame-0001-with-a-very-long-name-indeed.tif", b = "/scans/b.tif";
    StatusChip chip({.files = {a, b},
                     .label = "failed",
                     .icon = "exclamationmark.triangle.fill",
                     .tint = Qt::red,
                     .reason = "Why.",
                     .perFile = [&](const std::filesystem::path& u) -> std::optional<std::string> {
                         if (u == a) return std::string("14:05");
                         return std::nullopt;
                     },
                     .show = [&](const auto& files) { shown.push_back(files); },
                     .dismiss = [&] { ++dismissed; }});
    chip.resize(230, 24);
    chip.show();
    EXPECT_EQ(chip.title(), "2 failed");

    QTest::mouseClick(chip.mainButton(), Qt::LeftButton);
    ASSERT_TRUE(chip.listOpen());
    ASSERT_TRUE(chip.list());
    EXPECT_EQ(chip.list()->width(), 330);
    auto* rowA = chip.list()->findChild<QWidget*>(QString::fromStdString(a.string()));
    ASSERT_TRUE(rowA);
    EXPECT_TRUE(rowA->findChild<QLabel*>());  // its note
    auto* openA = rowA->findChild<QPushButton*>();
    ASSERT_TRUE(openA);
    QTest::mouseClick(openA, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::vector<std::filesystem::path>{a});
    EXPECT_FALSE(chip.listOpen());

    QTest::mouseClick(chip.mainButton(), Qt::LeftButton);
    auto* all = chip.list()->findChild<QPushButton*>("openAll");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), "Open All 2");
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(shown.back(), (std::vector<std::filesystem::path>{a, b}));
    EXPECT_FALSE(chip.listOpen());

    // The cross dismisses and leaves the list as it was.
    QTest::mouseClick(chip.dismissButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);

    // A count wins over the files; one file offers no "Open All".
    auto c = chip.content();
    c.files = {a};
    c.count = 3;
    chip.setContent(c);
    EXPECT_EQ(chip.title(), "3 failed");
    chip.setListOpen(true);
    EXPECT_FALSE(chip.list()->findChild<QPushButton*>("openAll"));
    chip.setListOpen(false);

    // A hundred files scroll inside 220 points.
    c.files.clear();
    for (int i = 0; i < 100; ++i) c.files.push_back("/scans/f" + std::to_string(i) + ".tif");
    c.count.reset();
    chip.setContent(c);
    chip.setListOpen(true);
    auto* scroll = chip.list()->findChild<QScrollArea*>("files");
    ASSERT_TRUE(scroll);
    EXPECT_LE(scroll->height(), 220);
    EXPECT_LT(chip.list()->height(), 500);
    chip.setListOpen(false);
}

TEST(HoverTipTest, SetsItsTooltipOnlyWhenTheTextChanges) {
    HoverTip tip("a");
    EXPECT_EQ(tip.tipWrites(), 1);
    tip.setText("a");
    EXPECT_EQ(tip.tipWrites(), 1);
    tip.setText("b");
    EXPECT_EQ(tip.tipWrites(), 2);
    EXPECT_EQ(tip.text(), "b");
}

TEST(PalettePopUpTest, MenuChecksTheSelectionAndWritesThePick) {
    int selection = 2;
    int writes = 0;
    PalettePopUp<int> pop([&] { return selection; },
                          [&](const int& v) {
                              selection = v;
                              ++writes;
                          },
                          {{1, "One"}, {2, "Two"}, {2, "Also two"}, {3, "Three"}});
    pop.show();
    EXPECT_EQ(pop.title(), "Two");
    auto [built, under] = pop.buildMenu();
    EXPECT_EQ(under, built->actions()[2]);  // the later of two equal values goes under the pointer
    delete built;
    QMenu* menu = pop.popup();
    ASSERT_TRUE(menu);
    auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_TRUE(actions[2]->isChecked());  // equal values both checked
    actions[3]->trigger();
    EXPECT_EQ(selection, 3);
    menu->close();

    // Choosing the checked item writes the same value again; no match shows no title.
    menu = pop.popup();
    menu->actions()[3]->trigger();
    EXPECT_EQ(writes, 2);
    menu->close();
    selection = 9;
    EXPECT_EQ(pop.title(), "");
    menu = pop.popup();
    for (auto* a : menu->actions()) EXPECT_FALSE(a->isChecked());
    menu->close();
    pop.setEnabled(false);
    EXPECT_EQ(pop.popup(), nullptr);
}

// The shell's key translation, as far as the modifier watch needs it.
class AltForwarder final : public QObject {
public:
    explicit AltForwarder(AppState& s) : s_(s) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Alt) {
                KeyEvent ev;
                ev.type = KeyEventType::flagsChanged;
                ev.modifiers.option = e->type() == QEvent::KeyPress;
                s_.handleKeyEvent(ev);
            }
        }
        return false;
    }

private:
    AppState& s_;
};

// A click on a checkbox's box, where it takes clicks however wide its row.
void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

class InspectorViewTest : public StateTest {
protected:
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<AppState> s;
    std::unique_ptr<InspectorView> view;
    std::vector<DocRef> docs;

    void SetUp() override {
        AppEnvironment env = environment();
        env.alerts = alerts;
        s = AppState::make(*store, std::move(env));
        loop.settle();
    }
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void build() {
        view = std::make_unique<InspectorView>(s);
        view->resize(InspectorView::width, 900);
        view->show();
        settle();
    }
    void settle() {
        loop.settle();
        QCoreApplication::processEvents();
        loop.settle();
    }
    void open(int n) {
        docs = addDocs(*s, n);
        s->currentID = docs.front()->id;
        s->selectedIDs = std::set<std::string>{docs.front()->id};
        settle();
    }
};

TEST_F(InspectorViewTest, IdleViewRunsNoTimerAndDefaultsShowEverything) {
    build();
    EXPECT_TRUE(view->vadeExpanded());
    EXPECT_TRUE(view->detectSection()->isOpen());
    EXPECT_TRUE(view->brushSection()->isOpen());
    EXPECT_TRUE(view->repairSection()->isOpen());
    EXPECT_EQ(view->hotFolderPlace(), 0);
    EXPECT_EQ(store->integer("healFeather"), 0);
    EXPECT_FALSE(anythingAnimating(view.get()));
    EXPECT_FALSE(view->detect()->primary->isEnabled());
    EXPECT_FALSE(view->repair()->preview->isEnabled());

    // Folding: the Vade box keeps only its header; a closed sub-section too.
    QTest::mouseClick(view->repairSection()->header(), Qt::LeftButton);
    EXPECT_FALSE(view->repairSection()->content()->isVisible());
    EXPECT_EQ(store->storedBool("vadeShowRepair"), false);
    QTest::mouseClick(view->vadeHeader(), Qt::LeftButton);
    EXPECT_FALSE(view->detectSection()->isVisible());
    EXPECT_EQ(store->storedBool("vadeExpanded"), false);
    EXPECT_TRUE(view->hotFolder()->isVisible());

    // Work shows its views animating, and they stop with it.
    s->detecting = true;
    QTest::mouseClick(view->vadeHeader(), Qt::LeftButton);
    settle();
    s->busy->healing = 1;
    settle();
    QTest::mouseClick(view->repairSection()->header(), Qt::LeftButton);
    EXPECT_TRUE(anythingAnimating(view.get()));
    s->detecting = false;
    s->busy->healing = 0;
    settle();
    EXPECT_FALSE(anythingAnimating(view.get()));
}

TEST_F(InspectorViewTest, SlidersWriteMappedValuesWithOneEditingPair) {
    open(1);
    docs.front()->hasDetection = true;
    s->tool = Tool::add;
    build();
    auto* slider = view->detect()->sensitivity;
    ASSERT_TRUE(slider->isEnabled());
    std::vector<bool> editing;
    slider->setOnEditing([&](bool on) { editing.push_back(on); });
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(10, y));
    QTest::mouseMove(slider, QPoint(slider->width() / 2, y));
    QTest::mouseMove(slider, QPoint(slider->width() - 8, y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 8, y));
    EXPECT_EQ(editing, (std::vector<bool>{true, false}));
    const double v = slider->valueAt(slider->width() - 8);
    EXPECT_NEAR(s->threshold.get(), 1 - v, 1e-9);
    settle();
    EXPECT_EQ(view->detect()->sensitivityValue->text().toStdString(), detectView(*s).sensitivityText);

    // The brush size writes half-pixel radii through the log mapping.
    auto* size = view->brush()->size;
    QTest::mousePress(size, Qt::LeftButton, {}, QPoint(size->width() / 2, size->height() / 2));
    QTest::mouseRelease(size, Qt::LeftButton, {}, QPoint(size->width() / 2, size->height() / 2));
    EXPECT_DOUBLE_EQ(s->brushRadius.get(),
                     radiusForSliderPosition(size->valueAt(size->width() / 2), s->brushRadiusMax()));

    // Hardness at its leading end is the softest edge, stored under its key.
    auto* hard = view->brush()->hardness;
    QTest::mouseClick(hard, Qt::LeftButton, {}, QPoint(1, hard->height() / 2));
    EXPECT_EQ(store->integer("healFeather"), 8);
    settle();
    EXPECT_EQ(view->brush()->hardnessValue->text(), "8 px soft");

    // The overlay opacity writes a fraction of its percent.
    auto* op = view->detect()->opacity->slider();
    QTest::mouseClick(op, Qt::LeftButton, {}, QPoint(op->width() - 1, op->height() / 2));
    EXPECT_NEAR(s->overlayOpacity.get(), op->valueAt(op->width() - 1) / 100, 1e-9);
}

TEST_F(InspectorViewTest, CheckboxesWriteTheirSettings) {
    open(1);
    build();
    auto* d = view->detect();
    const bool overlayWas = s->showOverlay.get();
    clickBox(d->overlay);
    EXPECT_EQ(s->showOverlay.get(), !overlayWas);
    EXPECT_EQ(store->storedBool("showOverlay"), !overlayWas);
    settle();
    EXPECT_EQ(d->opacity->isEnabled(), !overlayWas);

    const bool fenceWas = s->showFenceSitters.get();
    clickBox(d->fence);
    EXPECT_EQ(s->showFenceSitters.get(), !fenceWas);
    // At the inspector's width the long label takes a second line, not a cut.
    EXPECT_GT(d->sticky->height(), d->fence->height());
    EXPECT_GE(d->sticky->height(), d->sticky->heightForWidth(d->sticky->width()));
    const bool stickyWas = s->stickySensitivity.get();
    clickBox(d->sticky);
    EXPECT_EQ(s->stickySensitivity.get(), !stickyWas);

    // Full-res: leaving the default records an override, returning clears it.
    docs.front()->width = 6000;
    s->showFineToggle = true;
    settle();
    ASSERT_TRUE(d->fine->isVisible());
    const bool def = s->fineDefault(*docs.front());
    clickBox(d->fine);
    EXPECT_EQ(docs.front()->fineOverride.get(), def ? 2 : 1);
    settle();
    clickBox(d->fine);
    EXPECT_EQ(docs.front()->fineOverride.get(), 0);

    // Preview Repair sets the shown result and the wish to see the scan.
    docs.front()->hasRepair = true;
    settle();
    auto* preview = view->repair()->preview;
    ASSERT_TRUE(preview->isEnabled());
    const bool cleanedWas = s->showCleaned.get();
    clickBox(preview);
    EXPECT_EQ(s->showCleaned.get(), !cleanedWas);
    EXPECT_EQ(s->wantsScanShown, cleanedWas);
}

TEST_F(InspectorViewTest, PolarityChoiceIsPostedAndADeclineShowsTheOldChoice) {
    auto raw = ImageDoc::make(dir / "roll.dng");
    raw->width = 3000;
    raw->height = 2000;
    raw->hasRepair = true;  // work on the image: the change asks first
    s->docs = std::vector<DocRef>{raw};
    s->currentID = raw->id;
    build();
    auto* group = view->detect()->polarityGroup;
    ASSERT_TRUE(view->detect()->polarity->isVisible());
    const int was = s->currentShowsPositive() ? 1 : 0;
    const int other = 1 - was;
    EXPECT_TRUE(group->button(was)->isChecked());

    alerts->script.push_back(AlertAnswer{1});  // Cancel
    const auto tick = s->rawPolarityTick.get();
    QTest::mouseClick(group->button(other), Qt::LeftButton);
    // Nothing has been asked inside the click.
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(group->button(other)->isChecked());
    QTest::qWait(0);
    settle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_GT(s->rawPolarityTick.get(), tick);
    EXPECT_TRUE(group->button(was)->isChecked());
}

TEST_F(InspectorViewTest, CancelButtonsCallTheirOperations) {
    open(2);
    build();
    s->detecting = true;
    settle();
    ASSERT_TRUE(view->detect()->cancel->isVisible());
    QTest::mouseClick(view->detect()->cancel, Qt::LeftButton);
    EXPECT_EQ(s->statusMessage.get(), "Canceling detection\u2026");

    s->batchCancel = std::make_shared<LiveHeal::Cancel>();
    s->batchRunning = true;
    s->batchIsRepair = true;
    s->batchTotal = 4;
    settle();
    ASSERT_EQ(view->repair()->form(), RepairForm::batch);
    EXPECT_EQ(view->repair()->batchPosition->text(), "1 of 4");
    QTest::mouseClick(view->repair()->batchCancel, Qt::LeftButton);
    EXPECT_TRUE(s->batchCancel->isSet());
    s->batchRunning = false;

    // The repair's own progress row stops the repair, keeping detection and mask.
    s->repairTask.start();
    s->inpainting = true;
    s->repairingDocID = docs.front()->id;
    settle();
    ASSERT_EQ(view->repair()->form(), RepairForm::repairing);
    ASSERT_TRUE(view->repair()->repairCancel->isVisible());
    QTest::mouseClick(view->repair()->repairCancel, Qt::LeftButton);
    EXPECT_FALSE(s->inpainting.get());
    EXPECT_FALSE(s->repairingDocID.get());
    EXPECT_EQ(s->statusMessage.get(), "Repair canceled.");
    settle();
    EXPECT_EQ(view->repair()->form(), RepairForm::buttons);

    s->busy->healing = 1;
    settle();
    ASSERT_TRUE(view->repair()->healing->cancel()->isVisible());
    QTest::mouseClick(view->repair()->healing->cancel(), Qt::LeftButton);
    EXPECT_EQ(s->statusMessage.get().rfind("Healing stopped", 0), 0u) << s->statusMessage.get();
}

// Detect started with the focus on its button: the button gives way to the
// progress row, and the panel stays where it was; the focus, let go, is
// not passed on to a control further down that the panel would scroll to
// (the same holds for Repair's button and its rows).
TEST_F(InspectorViewTest, ARowThatGivesWayWithTheFocusLeavesThePanelWhereItWas) {
    open(2);
    build();
    view->resize(InspectorView::width, 200);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* d = view->detect();
    view->verticalScrollBar()->setValue(40);
    settle();
    d->primary->setFocus();
    ASSERT_TRUE(d->primary->hasFocus());
    const int at = view->verticalScrollBar()->value();
    s->detecting = true;
    settle();
    ASSERT_TRUE(d->progressRow->isVisible());
    EXPECT_EQ(view->verticalScrollBar()->value(), at);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(!focus || !view->isAncestorOf(focus)) << focus->objectName().toStdString();
    s->detecting = false;
}

// While Detect All shows its bar in place of the buttons, nothing below
// moves: the row keeps the height of the buttons it stands in for.
TEST_F(InspectorViewTest, DetectsBarInPlaceOfItsButtonsMovesNoRowBelowIt) {
    open(2);
    build();
    QWidget* below = view->detect()->sensitivityBlock;
    auto top = [&] { return below->mapTo(view->widget(), QPoint(0, 0)).y(); };
    const int before = top();
    s->detectTotal = 16;
    s->detectDone = 2;
    s->detecting = true;
    settle();
    ASSERT_TRUE(view->detect()->progressRow->isVisible());
    ASSERT_FALSE(view->detect()->detectRow->isVisible());
    EXPECT_EQ(top(), before);
    s->detecting = false;
    settle();
    EXPECT_TRUE(view->detect()->detectRow->isVisible());
    EXPECT_EQ(top(), before);
}

TEST_F(InspectorViewTest, AltSwapsTheRepairFormAndBack) {
    open(3);
    build();
    AltForwarder alt(*s);
    qApp->installEventFilter(&alt);
    auto* r = view->repair();
    EXPECT_TRUE(r->buttonsForm->isVisible());
    QTest::keyPress(view.get(), Qt::Key_Alt, Qt::AltModifier);
    settle();
    EXPECT_EQ(r->form(), RepairForm::commit);
    EXPECT_TRUE(r->commit->isVisible());
    EXPECT_FALSE(r->buttonsForm->isVisible());
    EXPECT_EQ(r->commit->text(), "Commit 1 for Training");
    QTest::keyRelease(view.get(), Qt::Key_Alt, Qt::NoModifier);
    settle();
    EXPECT_EQ(r->form(), RepairForm::buttons);
    EXPECT_TRUE(r->buttonsForm->isVisible());
    qApp->removeEventFilter(&alt);
}

TEST_F(InspectorViewTest, HotFolderHeaderMenuMovesTheSection) {
    build();
    auto* hot = view->hotFolder();
    ASSERT_TRUE(hot);
    EXPECT_EQ(view->hotFolderPlace(), 0);
    std::unique_ptr<QMenu> menu(hot->headerMenu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Move Hot Folder Below Tone");
    menu->actions()[0]->trigger();
    EXPECT_EQ(view->hotFolderPlace(), 1);
    EXPECT_EQ(store->storedBool("hotFolderBelowTone"), true);
    menu.reset(hot->headerMenu());
    EXPECT_EQ(menu->actions()[0]->text(), "Move Hot Folder Above Tone");

    // Hidden by the user: neither place is filled.
    s->hideHotFolder = true;
    settle();
    EXPECT_EQ(view->hotFolderPlace(), -1);
}

}  // namespace

namespace {

// A name's underscore reaches under the font's descent at small sizes: the
// status line showed "scan 01.tif" for scan_01.tif. It is drawn, at the
// label's own size, wherever a layout gives it more height or none.
TEST(ElidedLabelTest, DrawsTheUnderscoreOfAName) {
    auto litPixels = [](const char* text, int extraHeight) {
        ElidedLabel label(Qt::ElideMiddle);
        setTextStyle(&label, TextStyle::caption, TextTone::body);
        label.setFullText(text);
        label.resize(label.sizeHint() + QSize(0, extraHeight));
        const QImage picture = label.grab().toImage();
        const QRgb ground = picture.pixel(0, 0);
        int lit = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) lit += picture.pixel(x, y) != ground;
        return lit;
    };
    for (int extra : {0, 7}) {
        SCOPED_TRACE(extra);
        EXPECT_GT(litPixels("_", extra), 0);
    }
}

}  // namespace

namespace {

// A status of three lines in a panel that gives it two: its first line is
// whole and its second ends the text with an ellipsis, the whole text in the
// tooltip; a held-short wrapped label cut the first and the last line in
// half ("Not resumed: originals are set to be" read half-hidden).
TEST(LineLimitedLabelTest, ALongTextKeepsItsStartAndEndsInAnEllipsis) {
    LineLimitedLabel label(2);
    setTextStyle(&label, TextStyle::caption, TextTone::dim);
    const QString text = "Not resumed: originals are set to be removed from In. Start Watching when ready.";
    label.setFullText(text);
    label.show();
    const int narrow = label.fontMetrics().horizontalAdvance(text) / 3 + 4;
    label.resize(narrow, label.heightForWidth(narrow));
    const QStringList shown = label.shownLines(narrow);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(text.startsWith(shown[0])) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].endsWith(QChar(0x2026))) << shown[1].toStdString();
    for (const QString& line : shown) EXPECT_LE(label.fontMetrics().horizontalAdvance(line), narrow);
    EXPECT_EQ(label.heightForWidth(narrow), 2 * label.fontMetrics().lineSpacing());
    EXPECT_EQ(label.toolTip(), text);

    // Room for all of it: one line, no tooltip.
    const int wide = label.fontMetrics().horizontalAdvance(text) + 8;
    label.resize(wide, label.heightForWidth(wide));
    EXPECT_EQ(label.shownLines(wide), QStringList{text});
    EXPECT_EQ(label.heightForWidth(wide), label.fontMetrics().lineSpacing());
    EXPECT_TRUE(label.toolTip().isEmpty());
}

}  // namespace
