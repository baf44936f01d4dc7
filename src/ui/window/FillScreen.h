#pragma once
// The application's own full screen: the window covers its screen where it
// is (same workspace, other displays untouched), and with the title bar
// setting off the menu bar hides until the pointer reaches the screen's top
// edge, when a menu row and a slim strip (lights, title, an exit pill) come
// over the top of the window without moving its content.
//
// The full-screen command uses it on an eligible window (handles()); other
// windows get the plain full screen. If the window manager ends full screen
// itself, the mode follows it out.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

class QMenuBar;
class QTimer;

namespace derodedo {
class UserDefaults;
}

namespace derodedo::ui {

class FillScreen final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* titleBarKey = "fillScreenTitleBar";
    static constexpr const char* nonNativeKey = "fillScreenNonNative";
    static constexpr int pollMs = 100;

    explicit FillScreen(UserDefaults& defaults, QObject* parent = nullptr);
    ~FillScreen() override;
    // The one of the application, on the standard settings.
    static FillScreen& shared();

    bool isOn() const { return on_; }
    bool titleBarHidden() const { return titleBarHidden_; }
    QWidget* window() const { return window_; }
    bool stripShown() const { return stripShown_; }
    // The menu row and strip over the window's top (null until first shown).
    QWidget* overlay() const { return overlay_; }
    bool polling() const;

    // Whether the full-screen command on `window` uses this mode.
    bool handles(QWidget* window) const;
    void toggle(QWidget* window);
    void enter(QWidget* window);
    void exit();
    // The strip's lights: leave the mode, then close or minimise the window.
    void stripClose();
    void stripMinimize();

    // One turn of the pointer poll (the timer calls it every 0.1 s).
    void tick();
    // Whether the application is the active one (replaceable for tests).
    std::function<bool()> applicationActive;

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void startPoll();
    void stopPoll();
    void showStrip();
    void hideStrip();
    void placeOverlay();
    QWidget* makeOverlay();
    QMenuBar* windowMenuBar() const;
    void observe();
    void unobserve();

    UserDefaults& defaults_;
    bool on_ = false;
    bool titleBarHidden_ = false;
    bool stripShown_ = false;
    bool applying_ = false;
    QPointer<QWidget> window_;
    QRect savedGeometry_;
    bool savedMaximized_ = false;
    bool savedMenuBar_ = true;
    QPointer<QWidget> overlay_;
    QTimer* poll_ = nullptr;
    std::vector<QMetaObject::Connection> observers_;
    int defaultsWatch_ = 0;
};

// The status bar's pill: "Exit Full Screen" while the mode is on, nothing
// otherwise.
class FillScreenExitButton final : public QWidget {
    Q_OBJECT
public:
    explicit FillScreenExitButton(FillScreen& fill, QWidget* parent = nullptr);

private:
    void refresh();
    FillScreen& fill_;
};

}  // namespace derodedo::ui
