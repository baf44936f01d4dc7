#pragma once
// The Settings window: a row of ten tabs over the pane of the one chosen.
// The chosen tab is the stored setting "settingsTab", so whoever stores a
// tab (the tone panel sending the user to Panels, say) turns an open window
// to it, and the window opens on the tab used last. Each time a tab is
// shown its pane is made afresh, so it reads its figures again and its
// unlocks start locked. The window keeps one height on every tab, that of
// its tallest pane, up to a cap that leaves room on the screen; a taller
// pane scrolls, a shorter one stands at the top. Escape closes it. It
// opens over the middle of the main window, titled by its tab.

#include "app/state/AppState.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QStackedWidget;

namespace derodedo::settings {

class KeyWatch;

// The height cap of a pane on a screen whose visible height (without the
// desktop's panels) is given; none: there is no screen at all.
double settingsPaneCap(std::optional<double> visibleHeight);

// The height of a capped pane, from the last accepted measure of its content.
class PaneHeight {
public:
    static constexpr double unmeasured = 360;  // the height until a measure arrives
    static constexpr double threshold = 0.5;   // smaller changes are ignored

    // Takes a measured content height; false (and nothing changes) when it
    // differs from the last accepted one by `threshold` or less.
    bool report(double measured);
    double natural() const { return natural_; }
    // The pane's height under `cap`.
    double height(double cap) const;
    // Whether the scroll bar shows whatever its position.
    bool scrollsAlways(double cap) const { return natural_ > cap; }

private:
    double natural_ = 0;
};

// A pane in a vertical scroll area as tall as the pane's content for its
// width, at most the cap; measured again after every layout of the content.
class CappedPane final : public QScrollArea {
    Q_OBJECT
public:
    // `cap` is read afresh at every measure.
    CappedPane(QWidget* pane, std::function<double()> cap, QWidget* parent = nullptr);

    QWidget* pane() const { return widget(); }
    const PaneHeight& paneHeight() const { return height_; }
    // Measures the content now (it measures itself on the next turn after a
    // layout or a change of width).
    void measureNow();

Q_SIGNALS:
    void heightChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measureSoon();
    void apply();

    std::function<double()> cap_;
    PaneHeight height_;
    bool measureQueued_ = false;
};

struct SettingsTab {
    const char* label;
    const char* symbol;
    const char* tag;
    bool capped;
    QWidget* (*make)(const std::shared_ptr<AppState>& state, QWidget* parent);
};

class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* windowID = "settings";
    static constexpr const char* tabKey = "settingsTab";
    static constexpr int fixedWidth = 710;

    // The tabs in their order.
    static const std::array<SettingsTab, 10>& tabs();

    explicit SettingsWindow(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Opens the one window on the stored tab, or brings it forward.
    static SettingsWindow* open(const std::shared_ptr<AppState>& state);
    static SettingsWindow* instance();
    // What the Settings finder calls when nothing else opened the window.
    static std::function<bool()> opener(const std::shared_ptr<AppState>& state);
    // Closes the window with the application (it holds the state).
    static void install(const std::shared_ptr<AppState>& state);

    // The tag of the tab shown.
    QString tab() const;
    QAbstractButton* tabButton(const QString& tag) const;
    // The pane shown, and the scroll area around it (none on Stats).
    QWidget* pane() const { return pane_; }
    CappedPane* capped() const { return capped_; }
    // Chooses a tab as the user does: stores it, then shows it.
    void chooseTab(const QString& tag);

    // The visible height of the screen the window is on (else the primary
    // screen's); none without a screen.
    std::optional<double> visibleHeight() const;

    // "Settings — General": the window's title on a tab.
    static QString title(const char* tabLabel);
    // Moves the window over the middle of the main window, kept whole on
    // that window's screen; left where it is when there is no main window.
    void centreOverMainWindow();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static int indexOf(const QString& tag);
    // The content height of the tallest pane at the window's width.
    int tallestPane();
    QString storedTab() const;
    void followStoredTab();
    void showTab(int index);
    void relayout();
    // Takes the keyboard focus away from the tab row (unless a key chose
    // the tab); a text field being edited keeps it.
    void dropToolbarFocus();

    std::shared_ptr<AppState> s_;
    QWidget* tabRow_ = nullptr;
    QWidget* rule_ = nullptr;
    QButtonGroup* group_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    int current_ = -1;
    QPointer<QWidget> pane_;
    QPointer<CappedPane> capped_;
    // Above 0 while a tab button handles a key event.
    int keyDepth_ = 0;
    bool screenWatched_ = false;
    bool dropOnActivation_ = false;
    bool centreWhenMeasured_ = false;
    int tallest_ = 0;
    std::unique_ptr<KeyWatch> keys_;
};

}  // namespace derodedo::settings
