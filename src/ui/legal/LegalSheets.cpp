/*
 * Builds the dialogs that show the terms and the privacy notice, and ties them to the state flags
 * that raise them. registerLegalSheets gives the presenter a factory per flag; a factory takes the
 * shared AppState and the window and returns a dialog that lays out its texts once, in its
 * constructor. The reading dialog holds no state and simply closes, while the gate writes the
 * acceptance to the settings store before its flag is lowered. Both put their MarkdownDoc texts
 * through scrollingColumn.
 */
#include "ui/legal/LegalSheets.h"

#include "app/state/AppState.h"
#include "app/state/LegalDocs.h"
#include "platform/MainLoop.h"
#include "ui/kit/Translate.h"
#include "ui/legal/AcknowledgementsView.h"
#include "ui/legal/MarkdownDoc.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/SheetPresenter.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QLabel* text(const QString& t, TextStyle style, TextTone tone, QWidget* parent, bool wrap = false) {
    return styledText(t, style, tone, parent, wrap);
}

}  // namespace

// PlainText is set because a QLabel otherwise guesses the format, and a string with tags in it
// could be drawn as markup.
QLabel* styledText(const QString& t, TextStyle style, TextTone tone, QWidget* parent, bool wrap) {
    auto* l = new QLabel(t, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    setTextStyle(l, style, tone);
    return l;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setObjectName("divider");
    return line;
}

// Callers may pass `content` without a parent: adding it to the layout gives it to `inset`, and
// setWidget gives `inset` to the area, so deleting the area deletes the whole column.
QScrollArea* scrollingColumn(QWidget* content, int margin, QWidget* parent) {
    auto* inset = new QWidget;
    auto* l = new QVBoxLayout(inset);
    l->setContentsMargins(margin, margin, margin, margin);
    l->addWidget(content);
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, so wrapping labels break to fit and only the height
    // scrolls.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidget(inset);
    // Has to come after setWidget, which turns the widget's background filling on. With both fills
    // off, the dialog's own background shows through.
    inset->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// Title, edition and text are read once here, so an open dialog stays on the document it was made
// for.
LegalDocView::LegalDocView(LegalDoc doc, QWidget* parent) : QDialog(parent) {
    setObjectName("LegalDocView");
    setWindowTitle(localized(legalDocTitle(doc)));
    setFixedSize(640, 560);
    derodedoChrome(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(8);
    header->addWidget(text(localized(legalDocTitle(doc)), TextStyle::headline, TextTone::body, this));
    version_ = text(localized("version ") + qs(LegalDocs::version(doc)), TextStyle::caption, TextTone::dim, this);
    header->addWidget(version_);
    header->addStretch(1);
    done_ = new QPushButton(localized("Done"), this);
    // Enter closes the sheet; Escape does too, through QDialog's own reject, which this class
    // leaves as it is.
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done_);
    column->addLayout(header);
    column->addWidget(divider(this));
    body_ = scrollingColumn(new MarkdownDoc(LegalDocs::text(doc)), 18, this);
    column->addWidget(body_, 1);
}

// The initialiser list moves the pointer into state_, so the body must use state_: the parameter
// is empty by then.
TermsGateView::TermsGateView(std::shared_ptr<AppState> state, QWidget* parent)
    : QDialog(parent), state_(std::move(state)) {
    setObjectName("TermsGateView");
    setWindowTitle(localized("Terms of Use"));
    setFixedSize(680, 620);
    derodedoChrome(this);
    // No close button in the title bar: the gate ends by a choice.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    // Chooses the wording only: a first acceptance is headed "Before you start", a later one "The
    // terms have changed". Both cases show the same two documents and go through the same agree
    // step.
    const bool first = LegalDocs::isFirstAcceptance(state_->settings().store());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* intro = new QVBoxLayout;
    intro->setContentsMargins(16, 16, 16, 16);
    intro->setSpacing(6);
    title_ = text(localized(first ? "Before you start" : "The terms have changed"), TextStyle::headline, TextTone::body, this);
    intro_ = text(localized(first ? "Derodedo's terms of use and privacy notice, in plain words. Accept to start using the app."
                            : "Derodedo's terms of use were updated. Please read them and accept to keep using the app."),
                  TextStyle::callout, TextTone::dim, this, true);
    intro->addWidget(title_);
    intro->addWidget(intro_);
    column->addLayout(intro);
    column->addWidget(divider(this));

    auto* docs = new QWidget;
    auto* docsColumn = new QVBoxLayout(docs);
    docsColumn->setContentsMargins(0, 0, 0, 0);
    docsColumn->setSpacing(18);
    docsColumn->addWidget(new MarkdownDoc(LegalDocs::text(LegalDoc::terms)));
    docsColumn->addWidget(divider(docs));
    docsColumn->addWidget(new MarkdownDoc(LegalDocs::text(LegalDoc::privacy)));
    docsColumn->addStretch(1);  // short documents keep to the top
    column->addWidget(scrollingColumn(docs, 18, this), 1);
    column->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    footer->setSpacing(8);
    // The editions read now, not the ones stored.
    footer_ = text(localized("Terms version ") + qs(LegalDocs::version(LegalDoc::terms)) + localized(" \u00b7 Privacy notice version ") +
                       qs(LegalDocs::version(LegalDoc::privacy)),
                   TextStyle::caption, TextTone::dim, this);
    footer->addWidget(footer_);
    footer->addStretch(1);
    quit_ = new QPushButton(localized("Quit"), this);
    // Qt makes push buttons in a dialog auto-default, so Quit would take Enter whenever it had the
    // focus. With that off, Enter stays with the default button, I Agree.
    quit_->setAutoDefault(false);
    agree_ = new QPushButton(localized("I Agree"), this);
    agree_->setDefault(true);
    setButtonVoice(agree_, ButtonVoice::primary);
    footer->addWidget(quit_);
    footer->addWidget(agree_);
    column->addLayout(footer);
    connect(agree_, &QPushButton::clicked, this, &TermsGateView::agree);
    connect(quit_, &QPushButton::clicked, this, &TermsGateView::quit);
    // Ctrl+Q quits from every window: the menu's own shortcut is held
    // behind the gate with the window it belongs to.
    auto* quitKey = new QShortcut(QKeySequence("Ctrl+Q"), this);
    connect(quitKey, &QShortcut::activated, this, &TermsGateView::quit);
    agree_->setFocus();
}

void TermsGateView::closeEvent(QCloseEvent* event) {
    // The presenter closes the gate once the flag falls; nothing else may.
    if (state_->showTermsGate.get()) event->ignore();
    else QDialog::closeEvent(event);
}

// The acceptance is stored first, so it is already in the settings store when acceptTerms lets the
// held launch work go on.
void TermsGateView::agree() {
    // A local copy of the pointer keeps the AppState alive for the whole call, whatever happens to
    // the dialog when the flag falls.
    auto state = state_;
    LegalDocs::accept(state->settings().store());
    // Lowers the flag (the presenter closes the sheet) and runs the held
    // launch services once.
    state->acceptTerms();
    // The delayed call holds a weak pointer and nothing of the dialog: it can run after the gate
    // is gone, and it does nothing if the state has been destroyed within the half second.
    std::weak_ptr<AppState> weak = state;
    mainloop::postAfter(0.5, [weak] {
        if (auto s = weak.lock()) {
            s->runPendingLaunchNotices();
            // A first run held at the gate starts its welcome now.
            s->showWelcomeIfFirstRun();
            s->maybeShowSessionPicker();
        }
    });
    // Closes the gate if lowering the flag has not already done so.
    if (isVisible()) QDialog::accept();
}

// Walks up the parents, nearest first, and triggers the first QAction named "Quit" that is a
// direct child of one of them. With no parent, or no such action on the way up, it calls the
// state's quitRequested instead.
void TermsGateView::quit() {
    // The one way out the application has: the menu's Quit, through the
    // delegate and the quit flow. Nothing is stored.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* a = w->findChild<QAction*>("Quit", Qt::FindDirectChildrenOnly)) {
            a->trigger();
            return;
        }
    state_->quitRequested();
}

void registerLegalSheets() {
    SheetPresenter::registerSheet("showLegalDoc", [](const std::shared_ptr<AppState>& state, QWidget* window) -> QDialog* {
        // The flag carries the document to show, so it is read when the sheet is built. When it is
        // empty, no dialog is made and the presenter gets a null pointer.
        const auto doc = state->showLegalDoc.get();
        return doc ? new LegalDocView(*doc, window) : nullptr;
    });
    SheetPresenter::registerSheet(TermsGateView::flag, [](const std::shared_ptr<AppState>& state, QWidget* window) {
        return new TermsGateView(state, window);
    });
    registerAcknowledgementsSheet();
}

}  // namespace derodedo::ui
