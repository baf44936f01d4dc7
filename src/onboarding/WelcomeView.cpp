/*
 * Builds the welcome sheet, a window-modal dialog of stacked pages: an introduction, walk pages
 * that each pair text with a mock-up of the control they describe, and a last page with a live
 * check box for contributing corrections. The constructor makes every page up front, and setPage()
 * then moves the stack, the dots and the bottom buttons together. The mock-ups are painted or
 * styled like the real controls but are made inert, whereas the check box is tied both ways to the
 * setting in AppState. Skip, the last page's primary button and a dialog reject end in leave(),
 * which tells AppState once that the welcome is over.
 */
#include "onboarding/WelcomeView.h"

#include "app/state/AppState.h"
#include "onboarding/SheetText.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/WindowParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace derodedo::onboarding {

using ui::localized;

namespace {

constexpr int kSideInset = 28, kTopInset = 24, kGap = 14;
// The text width left between the side insets: the sheet's width less 2 * 28 = 56. The intro's
// two-line texts and the walk pages' paragraphs are fitted to it, so it must agree with the
// margins the constructor gives the page area.
constexpr int kColumn = WelcomeView::sheetWidth - 2 * kSideInset;

// The walk pages' own texts are shown as written, in this platform's words.
QString verbatim(const char* text) { return ui::displayed(QString::fromUtf8(text)); }

QLabel* textLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent) {
    return wrappedLabel(text, style, tone, parent);
}

// Takes a label whose text, font and format are already set, and hands the same label back so the
// call can sit inside addWidget().
QLabel* fitted(QLabel* label) { return fitToWidth(label, kColumn); }

// A mock-up takes no clicks, no focus and no hover.
void inert(QWidget* w) {
    // The mouse attribute on a parent already shields its children, but focus policy is not
    // inherited, so Tab could still reach a child button. The loop visits the descendants that
    // exist at this moment, which is why the builders below call this after adding their last
    // child.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : w->findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        child->setFocusPolicy(Qt::NoFocus);
    }
}

// A replica of a bar's button: the button's own look, its symbol and label
// at the leading edge, stretched to the width it is given; it does nothing.
class ReplicaButton final : public QPushButton {
public:
    ReplicaButton(const QString& symbol, const QString& label, ButtonVoice voice, QWidget* parent)
        : QPushButton(label, parent), symbol_(symbol) {
        // The voice is stored on the button and read back in paintEvent() to choose the ink. The
        // object name is what WelcomeView::replicas() searches for.
        setButtonVoice(this, voice);
        setObjectName("replica");
        // Done here as well as by the builders, because repairReplica() returns such a button
        // bare, with no row around it to make inert.
        inert(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString label = opt.text;
        // The style would centre the text, so text and icon are taken out of the option and the
        // style draws just the button's face. The label is kept aside first and painted by hand
        // below.
        opt.text.clear();
        opt.icon = QIcon();
        p.drawControl(QStyle::CE_PushButton, opt);
        const Palette pal = paletteOf(this);
        // Since the label is not drawn by the style, its colour has to follow the voice here: a
        // primary button needs the ink meant for the accent colour.
        const QColor ink = buttonVoiceOf(this) == ButtonVoice::primary ? pal.onAccent : pal.text;
        int x = 10;
        if (!symbol_.isEmpty()) {
            const QPixmap icon = ui::symbolPixmap(symbol_, QSizeF(14, 14), ink, devicePixelRatioF());
            if (!icon.isNull()) {
                p.drawPixmap(QPointF(x, (height() - 14) / 2.0), icon);
                // The label starts after the symbol and a 6 px gap: 10 + 14 + 6 = 30, so a 230 px
                // button leaves it 230 - 30 - 10 = 190 px. When there is no symbol or its pixmap
                // is null, x stays 10 and the label takes the symbol's place.
                x += 14 + 6;
            }
        }
        p.setPen(ink);
        p.setFont(font());
        p.drawText(QRect(x, 0, width() - x - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    }

private:
    QString symbol_;
};

// Five film frames; the second is the one selected.
class FilmFrames final : public QWidget {
public:
    // Five frames of 62 and four gaps of 6 make 334 px. paintEvent() steps by 68, so the last
    // frame runs from 272 to 334 and ends exactly at the widget's edge; change the count or sizes
    // in both places.
    explicit FilmFrames(QWidget* parent) : QWidget(parent) { setFixedSize(5 * 62 + 4 * 6, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        for (int i = 0; i < 5; ++i) {
            const QRectF frame(i * (62 + 6), 0, 62, 44);
            QLinearGradient g(frame.topLeft(), frame.bottomRight());
            g.setColorAt(0, QColor::fromRgbF(0.42, 0.42, 0.42));
            g.setColorAt(1, QColor::fromRgbF(0.18, 0.18, 0.18));
            QPainterPath path;
            path.addRoundedRect(frame, 4, 4);
            p.fillPath(path, g);
            // Outlined inside the edge.
            const double line = i == 1 ? 2 : 1;
            QPainterPath edge;
            edge.addRoundedRect(frame.adjusted(line / 2, line / 2, -line / 2, -line / 2), 4 - line / 2, 4 - line / 2);
            p.setPen(QPen(i == 1 ? pal.accent : QColor::fromRgbF(0.1, 0.1, 0.1), line));
            p.drawPath(edge);
        }
    }
};

// The Sensitivity slider as drawn at 50 %: a label row, the track with its
// knob, and the two ends' captions.
class SliderReplica final : public QWidget {
public:
    explicit SliderReplica(QWidget* parent) : QWidget(parent) {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->addWidget(textLabel(shown("Sensitivity"), TextStyle::caption, TextTone::body, this));
        top->addStretch(1);
        auto* percent = textLabel(QStringLiteral("50%"), TextStyle::caption, TextTone::body, this);
        top->addWidget(percent);
        v->addLayout(top);
        // An empty widget that only reserves a 12 px strip in the layout. paintEvent() of the
        // parent reads its geometry and draws the track and knob there, so the drawing follows
        // wherever the layout puts the strip.
        track_ = new QWidget(this);
        track_->setFixedHeight(12);
        v->addWidget(track_);
        auto* ends = new QHBoxLayout;
        ends->addWidget(textLabel(shown("Obvious only"), TextStyle::caption2, TextTone::dim, this));
        ends->addStretch(1);
        ends->addWidget(textLabel(shown("Faint dust too"), TextStyle::caption2, TextTone::dim, this));
        v->addLayout(ends);
        // textLabel() makes wrapping labels, and beside a stretch these short captions could be
        // squeezed into several lines. It runs last so that it finds every label made above.
        for (QLabel* l : findChildren<QLabel*>()) l->setWordWrap(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        const QRectF t = QRectF(track_->geometry());
        const double cy = t.center().y();
        QPainterPath full, fill;
        full.addRoundedRect(QRectF(t.left(), cy - 2, t.width(), 4), 2, 2);
        fill.addRoundedRect(QRectF(t.left(), cy - 2, 110, 4), 2, 2);
        p.fillPath(full, pal.well);
        p.fillPath(fill, pal.accent);
        // The knob is 12 px wide from 104, so its centre lies at 110, where the accent fill ends.
        // Fill and knob are fixed offsets from the track's left edge; move them together.
        const QRectF knob(t.left() + 104, cy - 6, 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(0.33 * 255)));
        // A translucent disc one pixel larger on each side, painted before the white knob so that
        // only its rim shows, as a soft outline.
        p.drawEllipse(knob.adjusted(-1, -1, 1, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(knob);
    }

private:
    QWidget* track_ = nullptr;
};

// One key cap: the glyph on a small rounded key, its caption under it.
class KeyCap final : public QWidget {
public:
    KeyCap(const QString& glyph, const QString& label, QWidget* parent) : QWidget(parent), glyph_(glyph) {
        // replicas() finds the caps by this name, separately from the buttons named "replica".
        setObjectName("keycap");
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(5);
        // Reserves 42 by 34 px for the key's face, which paintEvent() draws from this widget's
        // geometry. The caption is a real label under it, so the layout keeps the two centred on
        // each other.
        key_ = new QWidget(this);
        key_->setFixedSize(34 + 8, 34);
        v->addWidget(key_, 0, Qt::AlignHCenter);
        auto* caption = textLabel(label, TextStyle::caption2, TextTone::dim, this);
        caption->setWordWrap(false);
        caption->setAlignment(Qt::AlignHCenter);
        v->addWidget(caption, 0, Qt::AlignHCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        const QRectF k = QRectF(key_->geometry());
        QPainterPath face;
        face.addRoundedRect(k, 7, 7);
        p.fillPath(face, pal.buttonFill);
        QPainterPath edge;
        // Half a pixel in, with the radius cut from 7 to 6.5, so the 1 px hairline falls wholly on
        // the face and follows its corners.
        edge.addRoundedRect(k.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
        p.setPen(QPen(pal.hairline, 1));
        p.drawPath(edge);
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(pal.text);
        p.drawText(k, Qt::AlignCenter, glyph_);
    }

private:
    QString glyph_;
    QWidget* key_ = nullptr;
};

// The replica's box: the well colour, a faint hairline inside its edge.
class ReplicaBox final : public QWidget {
public:
    ReplicaBox(QWidget* replica, QWidget* parent) : QWidget(parent) {
        setObjectName("replicaBox");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, kGap, 0, kGap);
        row->addStretch(1);
        // Takes the replica over from its first parent. Callers build it as a child of the sheet,
        // because the page and this box do not exist yet when walkPage()'s arguments are
        // evaluated. The box then owns it and centres it between the two stretches.
        replica->setParent(this);
        row->addWidget(replica, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(box, pal.well);
        QColor line = pal.hairline;
        // Scales whatever alpha the palette's hairline has instead of setting a fixed one, so a
        // hairline that is already translucent gets fainter still.
        line.setAlphaF(line.alphaF() * 0.6);
        QPainterPath edge;
        edge.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
        p.setPen(QPen(line, 1));
        p.drawPath(edge);
    }
};

// A fixed 230 px column, the width the Repair replica also uses. inert() comes after both children
// are in, so it also reaches the slider's labels.
QWidget* detectReplica(QWidget* parent) {
    auto* col = new QWidget(parent);
    col->setFixedWidth(230);
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(new ReplicaButton("sparkle.magnifyingglass", shown("Detect Dust (\u2318D)"), ButtonVoice::primary, col));
    v->addWidget(new SliderReplica(col));
    inert(col);
    return col;
}

QWidget* brushReplica(QWidget* parent) {
    auto* row = new QWidget(parent);
    QHBoxLayout* h = flatRow(row, 18);
    // Key caps show their glyphs and captions as they are.
    const std::pair<const char*, const char*> caps[] = {{"B", "add"}, {"J", "heal"}, {"E", "erase"}, {"L", "lasso"}};
    // Each key cap pairs a brush letter with what that key does; both strings bypass shown() and
    // go to KeyCap untouched.
    for (const auto& [glyph, label] : caps)
        h->addWidget(new KeyCap(QString::fromUtf8(glyph), QString::fromUtf8(label), row));
    inert(row);
    return row;
}

QWidget* repairReplica(QWidget* parent) {
    auto* b = new ReplicaButton("bandage", shown("Repair (\u2318R)"), ButtonVoice::primary, parent);
    b->setFixedWidth(230);
    return b;
}

QWidget* exportReplica(QWidget* parent) {
    auto* row = new QWidget(parent);
    QHBoxLayout* h = flatRow(row, 8);
    // Plain push buttons suit here, since the style's own centred label is wanted and there is no
    // symbol. They still need the "replica" name for replicas(), and inert(row) to stop them
    // reacting.
    auto* all = new QPushButton(shown("Export All\u2026"), row);
    setButtonVoice(all, ButtonVoice::standard);
    auto* one = new QPushButton(shown("Export\u2026"), row);
    setButtonVoice(one, ButtonVoice::primary);
    for (QPushButton* b : {all, one}) {
        b->setObjectName("replica");
        // Push buttons inside a dialog are auto-default from the start, which would make these
        // mock-ups candidates for the Enter key.
        b->setAutoDefault(false);
        h->addWidget(b);
    }
    inert(row);
    return row;
}

QPixmap appIcon(const QWidget* w) {
    QIcon icon = QIcon::fromTheme(QStringLiteral("derodedo"), QApplication::windowIcon());
    if (!icon.isNull()) return icon.pixmap(QSize(84, 84), w->devicePixelRatioF());
    // A build run from its tree has no installed icon: the Detect symbol stands in.
    return ui::symbolPixmap("sparkle.magnifyingglass", QSizeF(84, 84), paletteOf(w).accent, w->devicePixelRatioF());
}

}  // namespace

// ---------------------------------------------------------------- dots

PageDots::PageDots(int count, QWidget* parent) : QWidget(parent), count_(count) {
    setObjectName("pageDots");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The dots are 6 px high and painted at the top, so the other 12 px are the space between them
    // and the hairline below.
    setFixedHeight(6 + 12);
}

// Takes the index as it comes: one outside 0 to count_ - 1 would light no dot. setPage() clamps
// before it calls.
void PageDots::setCurrent(int index) {
    current_ = index;
    update();
}

void PageDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const Palette pal = paletteOf(this);
    // Dots and gaps are both 6 px, hence the step of 12 in the loop. Seven dots, for example, take
    // 7 * 6 + 6 * 6 = 78 px, and half of the remaining width goes to the left of them.
    const double row = count_ * 6 + (count_ - 1) * 6;
    double x = (width() - row) / 2;
    for (int i = 0; i < count_; ++i, x += 12) {
        p.setBrush(i == current_ ? pal.accent : pal.hairline);
        p.drawEllipse(QRectF(x, 0, 6, 6));
    }
}

// ---------------------------------------------------------------- sheet

WelcomeView::WelcomeView(std::shared_ptr<AppState> state, QWidget* parent) : QDialog(parent), state_(std::move(state)) {
    setObjectName("WelcomeView");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(shown("Welcome to Derodedo\u2122"));
    // The size is fixed and the pages have no scroll area, so text added to a walk page has to fit
    // this height along with its replica, the dots and the button bar.
    setFixedSize(sheetWidth, sheetHeight);
    derodedoChrome(this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    pages_ = new QStackedWidget(this);
    // Only the pages get the side and top insets. The dots, the hairline and the bar go straight
    // into the outer column, so the hairline runs the full width of the sheet.
    auto* content = new QWidget(this);
    auto* inset = new QVBoxLayout(content);
    inset->setContentsMargins(kSideInset, kTopInset, kSideInset, 0);
    inset->addWidget(pages_);
    col->addWidget(content, 1);

    // The order of these addWidget() calls is the page numbering that setPage(), pageWidget() and
    // the dots use. Their number must match pageCount, and the contribute page must stay last,
    // because the setting's watcher below treats pageCount - 1 as that page.
    pages_->addWidget(intro());
    pages_->addWidget(walkPage(
        "Open your scans",
        "Drag files or a whole folder anywhere into the window, or press \u2318O. Every image lines up in the "
        "filmstrip\u2014arrow keys move between images, and each image keeps its own detection, sensitivity, and "
        "brushwork.",
        "The filmstrip docks to any edge (View menu). Badges on a thumbnail show that image's progress, and everything "
        "is saved with your session automatically\u2014quitting mid-roll is fine.",
        new FilmFrames(this)));
    pages_->addWidget(walkPage(
        "Detect the dust",
        "This button (top of the right-hand panel, or \u2318D) runs the detector. Marks appear over every suspect in "
        "orange; the O key shows and hides them.",
        "Then drag Sensitivity. Left flags only the obvious; right pushes the detector as far as it goes. The overlay "
        "tracks the slider live, so tune it by eye per image. The dropdown above it picks the detector\u2014film or "
        "digital sensor dust\u2014and Auto reads the file to choose for you.",
        detectReplica(this)));
    pages_->addWidget(walkPage(
        "Fix by hand",
        "You have three brushes. B paints marks over dust it missed. E erases marks it shouldn't have made. J is Heal: "
        "paint roughly over a defect and it repairs on the spot\u2014no extra step. Heal the same spot again and it "
        "tries a different patch of film.",
        "Once a repair exists, B and E go live too\u2014paint heals on release, erase brings the original back. [ and ] "
        "resize the brush; each remembers its own size.\n\n"
        "L is the Dedu Rariv (the Lasso on the tool strip), for the fine dust Detect misses: dab a single dust spot, or loop a patch of them and it "
        "sweeps what it finds inside. S is Clone, for a mark lying along an edge where no automatic donor is "
        "right\u2014\u2318-click the film to copy from, then paint. C is Crop, and A straightens: drag a line along "
        "anything that should be level and the picture turns to match.\n\n"
        "Hold Space to pan, pinch or \u2325-scroll to zoom. Brushwork is remembered per image and survives relaunches.",
        brushReplica(this)));
    pages_->addWidget(walkPage(
        "Apply the repair",
        // It speaks of the inpainting model only when Repair has one.
        state_->repairModelAvailable()
            ? "This button (\u2318R) heals everything marked. Small dust spots fill from their surroundings with the "
              "grain rebuilt; long fibers and scratches go to a model that reconstructs texture through the repair."
            : "This button (\u2318R) heals everything marked. Small dust spots fill from their surroundings with the "
              "grain rebuilt; long fibers and scratches are filled along their length from the film beside them.",
        "P flips between before and after\u2014the repair lives in memory until you export, and Revert "
        "(\u21e7\u2318R) walks it back. Strokes after a repair heal live and keep it current, so exporting needs no "
        "second \u2318R. Running \u2318R anyway re-renders the whole image in one pass\u2014a spot can come out a "
        "touch differently than its live heal.",
        repairReplica(this)));
    pages_->addWidget(walkPage(
        "Export\u2014or send it back",
        "The bar along the bottom writes your results. Export saves repaired copies (TIFF or JPEG, with the filename "
        "suffix you choose)\u2014originals are never overwritten, and a 16-bit scan stays 16-bit in a TIFF (JPEG is "
        "8-bit by nature). Repair All runs the whole filmstrip with your reviewed settings, and Export All saves every "
        "image.",
        "**Derodedo lives inside Photoshop and Lightroom Classic, too\u2014the installer set it up, no plug-in to "
        "add.** In Photoshop, run **File \u25b8 Scripts \u25b8 Derodedo**: your open document opens here, and Save & "
        "Return (\u2318S) drops the repaired result back as a new layer. In Lightroom Classic, select photos and "
        "choose **Library \u25b8 Plug-in Extras \u25b8 Clean in Derodedo\u2026**: each repaired image returns to your "
        "catalog, stacked above its original. (Both run at the develop/edit state the host hands over, and never touch "
        "your source file.)\n\n"
        "Prefer Lightroom's own menu? Add Derodedo as an external editor once\u2014**Lightroom \u25b8 Settings \u25b8 "
        "External Editing \u25b8 Additional External Editor**, point it at Derodedo.app, and Save Preset\u2014then "
        "it's under **Photo \u25b8 Edit In \u25b8 Derodedo** like any editor, Save & Return and all.\n\n"
        "Frames a host hands over show Save & Return in place of Export, so the round trip is one keystroke.",
        exportReplica(this)));

    contribute_ = new QCheckBox(shown("Contribute corrections to improve the model"), this);
    contribute_->setObjectName("contributeCorrections");
    setTextStyle(contribute_, TextStyle::callout, TextTone::body);
    // Set before toggled is connected, so showing the stored value does not count as a click and
    // writes nothing back.
    contribute_->setChecked(state_->contributeTrainingData.get());
    pages_->addWidget(walkPage(
        "Help Derodedo be better",
        "Derodedo can learn from the dust you fix\u2014the corrections you make are exactly where the model was wrong, "
        "which is the fastest way it improves for the film and processes you actually shoot. It's off until you turn "
        "it on, in Settings \u25b8 Contribute.",
        "**Nothing from your scans leaves this Mac unless you turn this on.** When it's on, three things go up: a copy "
        "of each image you correct, with the dust you brushed (downscaled if it's over 3,600 pixels on its long edge), "
        "once in a while a borderline image you accepted as-is, and your Sensitivity number. The copies are encrypted "
        "and deleted from here once they've uploaded.\n\n"
        "Add your name or email in the same panel and your contributions are credited to you. Turn it off any "
        "time\u2014nothing is sent that you didn't choose to send.\n\n"
        "One thing that really helps: the more precise your corrections, the more the model learns. A mark that hugs "
        "the defect teaches it far more than a rough swipe over clean film\u2014so tidy work here makes every future "
        "version of Derodedo better at finding what you do.",
        contribute_));
    // Sends a click to the setting. The comparison skips a write when the setting already has that
    // value, which keeps box and setting from answering each other.
    connect(contribute_, &QCheckBox::toggled, this, [this](bool on) {
        if (state_->contributeTrainingData.get() != on) state_->contributeTrainingData = on;
    });
    // A change of the setting once the last page has appeared, either way,
    // counts the one-time question as asked; the value it opens with does not.
    contributeValue_ = state_->contributeTrainingData.get();
    // Follows the setting wherever it is changed from. A call that repeats the known value returns
    // at once, which is why contributeValue_ is filled before the watch begins. For a click on the
    // last page that turns it on: the setting becomes true, contributeValue_ goes from false to
    // true, the box already agrees, and contributeAsked is written.
    contributeWatch_ = state_->contributeTrainingData.sink([this](const bool& on) {
        if (on == contributeValue_) return;
        contributeValue_ = on;
        if (contribute_->isChecked() != on) {
            // Updates the box without emitting toggled, so following the setting does not run the
            // handler above. The box still repaints.
            QSignalBlocker quiet(contribute_);
            contribute_->setChecked(on);
        }
        // The page on show at the moment of the change decides. While an earlier page is up, the
        // box and contributeValue_ still follow the setting, but nothing is recorded.
        if (page_ == pageCount - 1) state_->settings().write("contributeAsked", true);
    });

    dots_ = new PageDots(pageCount, this);
    col->addWidget(dots_);
    col->addWidget(new ui::Hairline(Qt::Horizontal, this));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    skip_ = new QPushButton(shown("Skip Tour"), this);
    skip_->setObjectName("skipTour");
    skip_->setFlat(true);
    setButtonVoice(skip_, ButtonVoice::own);
    QPalette sp = skip_->palette();
    // Reads the secondary colour once, while the sheet is being built, and stores it in the
    // button's own palette.
    sp.setColor(QPalette::ButtonText, paletteOf(this).secondary);
    skip_->setPalette(sp);
    back_ = new QPushButton(shown("Back"), this);
    back_->setObjectName("back");
    primary_ = new QPushButton(this);
    primary_->setObjectName("primary");
    setButtonVoice(primary_, ButtonVoice::primary);
    // With auto-default on, whichever of these had the focus would take over Enter. Turning it off
    // for all three and making primary_ the default leaves Enter with Continue or Start
    // Retouching.
    for (QPushButton* b : {skip_, back_, primary_}) b->setAutoDefault(false);
    primary_->setDefault(true);
    bar->addWidget(skip_);
    bar->addStretch(1);
    bar->addWidget(back_);
    bar->addWidget(primary_);
    col->addLayout(bar);

    connect(skip_, &QPushButton::clicked, this, [this] { leave(); });
    connect(back_, &QPushButton::clicked, this, [this] { setPage(page_ - 1); });
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (page_ < pageCount - 1)
            setPage(page_ + 1);
        else
            leave();
    });
    // Comes last because setPage() touches the stack, the dots and all three buttons. It also
    // gives primary_ its first text and hides Back.
    setPage(0);
}

WelcomeView::~WelcomeView() = default;

// The one place where the page changes, so the stack, dots and buttons cannot disagree. The number
// is clamped: -1 becomes 0, and anything past the end becomes the last page. Skip is hidden on the
// last page, where the primary button leaves the tour itself, and Back is hidden on the first.
void WelcomeView::setPage(int page) {
    page_ = std::clamp(page, 0, pageCount - 1);
    pages_->setCurrentIndex(page_);
    dots_->setCurrent(page_);
    const bool last = page_ == pageCount - 1;
    skip_->setVisible(!last);
    back_->setVisible(page_ >= 1);
    primary_->setText(shown(last ? "Start Retouching" : "Continue"));
}

// Null for a number outside the stack, which detailLabels() and replicas() turn into an empty
// list.
QWidget* WelcomeView::pageWidget(int page) const { return pages_->widget(page); }

// Finds the paragraphs by the "detail" name that walkPage() gives them. The intro has none, so
// page 0 yields an empty list.
std::vector<QLabel*> WelcomeView::detailLabels(int page) const {
    std::vector<QLabel*> out;
    if (QWidget* w = pageWidget(page))
        for (QLabel* l : w->findChildren<QLabel*>(QStringLiteral("detail"))) out.push_back(l);
    return out;
}

// Collects the mock-up parts by object name, buttons first and key caps after. The detect page
// gives one, the brush page four, the repair page one and the export page two. The film frames and
// the contribute check box carry other names or none, so their pages give an empty list.
std::vector<QWidget*> WelcomeView::replicas(int page) const {
    std::vector<QWidget*> out;
    if (QWidget* w = pageWidget(page)) {
        for (QWidget* r : w->findChildren<QWidget*>(QStringLiteral("replica"))) out.push_back(r);
        for (QWidget* r : w->findChildren<QWidget*>(QStringLiteral("keycap"))) out.push_back(r);
    }
    return out;
}

// QDialog sends Escape and the window's close button here. Routing them to leave() makes them
// count as dismissing the welcome, just like Skip.
void WelcomeView::reject() { leave(); }

void WelcomeView::leave() {
    if (!left_) {
        // Set before dismissWelcome(), because that call may lead a presenter to close the sheet
        // and so come back in through reject(). The second pass then skips the state change.
        left_ = true;
        state_->dismissWelcome();
    }
    // The presenter closes the sheet when the flag falls; alone, it closes itself.
    if (isVisible()) QDialog::accept();
}

QWidget* WelcomeView::intro() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 18, 0, 0);
    v->setSpacing(kGap);
    auto* icon = new QLabel(page);
    icon->setObjectName("appIcon");
    icon->setFixedSize(84, 84);
    // The pixmap can hold more device pixels than the label's 84 by 84, or come smaller from an
    // icon without that size; scaling fits either to the label.
    icon->setScaledContents(true);
    icon->setPixmap(appIcon(this));
    v->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = textLabel(shown("Welcome to Derodedo\u2122"), TextStyle::title, TextTone::body, page);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    title->setAlignment(Qt::AlignHCenter);
    v->addWidget(title);
    // Each line goes through shown() on its own and the two are joined by a newline afterwards, so
    // the break stays between the same two phrases. The label is fitted last, once its text and
    // alignment are set.
    auto lines = [page](const char* first, const char* second) {
        auto* l = textLabel(shown(first) + "\n" + shown(second), TextStyle::callout, TextTone::dim, page);
        l->setAlignment(Qt::AlignHCenter);
        return fitted(l);
    };
    v->addWidget(lines("A retoucher for film scans. It finds the dust,",
                       "you supervise, it heals\u2014your originals are never touched."));
    v->addSpacing(6);
    v->addWidget(lines("The next few pages walk the whole flow:", "open \u2192 detect \u2192 correct \u2192 repair "
                                                                      "\u2192 export."));
    v->addStretch(1);
    return page;
}

// Stacks the title, the blurb, the boxed replica and the detail paragraphs, and returns the page
// for the caller to add to the stack. The replica must be a widget not yet used elsewhere, as the
// box takes it over.
QWidget* WelcomeView::walkPage(const char* title, const char* blurb, const char* detail, QWidget* replica) {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(kGap);
    auto* t = textLabel(verbatim(title), TextStyle::title2, TextTone::body, page);
    QFont tf = t->font();
    tf.setBold(true);
    t->setFont(tf);
    v->addWidget(t);
    v->addWidget(fitted(textLabel(verbatim(blurb), TextStyle::callout, TextTone::body, page)));
    v->addWidget(new ReplicaBox(replica, page));
    // Paragraphs part at blank lines; only one with starred spans is read as
    // Markdown, so brackets and other marks elsewhere show as they are.
    const QString text = verbatim(detail);
    // Each paragraph becomes a label of its own, so kGap separates them and each has its own text
    // format. The export page's detail splits into three: the first two contain ** and are read as
    // Markdown, the third stays plain.
    for (const QString& para : text.split(QStringLiteral("\n\n"))) {
        auto* l = textLabel(para, TextStyle::callout, TextTone::dim, page);
        l->setObjectName("detail");
        if (para.contains(QStringLiteral("**"))) l->setTextFormat(Qt::MarkdownText);
        // Fitted after the format is chosen, because starred text read as Markdown loses its
        // asterisks and can wrap differently.
        v->addWidget(fitted(l));
    }
    // Takes up the spare height, so a short page keeps its content at the top instead of spreading
    // it out.
    v->addStretch(1);
    return page;
}

}  // namespace derodedo::onboarding
