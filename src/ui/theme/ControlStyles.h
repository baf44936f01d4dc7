#pragma once
// The interface's own look for buttons, checkboxes, the focus ring and
// pop-up menus, drawn from the palette a widget draws with. One proxy style
// over Fusion serves the whole application; a widget takes these looks
// inside a window wearing the chrome (Chrome.h), or by name through the
// functions below. None of them changes on hover.

#include <QProxyStyle>

#include <functional>

class QAbstractButton;
class QComboBox;
class QPainter;
class QRectF;

namespace derodedo {

struct Palette;

enum class ButtonVoice {
    inherit,   // whatever the enclosing chrome gives (standard, or the widget's own)
    own,       // the widget's own look, whatever the chrome says
    standard,  // palette button: buttonFill, hairline border
    primary,   // main action of a bar, sheet or page: accent fill, onAccent label
};

// Gives a push button one of the looks.
void setButtonVoice(QAbstractButton* button, ButtonVoice voice);
// Every push button inside `container` takes the standard look when `on`;
// when off they keep their own (unless named one by setButtonVoice).
void optionalButtonVoice(QWidget* container, bool on);
// A checkbox outside any chrome takes the palette's checkbox look.
void useRedozozeCheckbox(QAbstractButton* checkbox);
// A widget whose focus frame is the palette's ring.
void redozozeFocusRing(QWidget* widget);
// The pop-up look: an accent badge with an up-and-down chevron over the
// trailing end; with `natural` the pop-up keeps its ideal size.
void classicPopUp(QComboBox* popup, bool natural = true);
// Qt's own controls inside take a neutral grey in place of the accent.
void neutralControlTint(QWidget* widget);
// Return (and Enter) while the widget has the keyboard focus run `action`
// and go no further.
void returnActivates(QWidget* widget, std::function<void()> action);

// The ring around a focused control: `shape` grown by 2 on every side,
// corner radius 6, a 1.5 line inside its edge in the text colour at 0.75.
void drawFocusRing(QPainter& painter, const QRectF& shape, const Palette& palette);

// The look a push button takes, resolved from its own voice and the chrome.
ButtonVoice buttonVoiceOf(const QWidget* button);
bool checkboxVoiceOf(const QWidget* checkbox);

// A scroll area with this property set true gets scroll bars that lie over
// its content instead of taking width from it.
inline constexpr const char* overlayScrollBarsProperty = "overlayScrollBars";

class RedozozeStyle final : public QProxyStyle {
    Q_OBJECT
public:
    RedozozeStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Sets the style on the application and builds the theme store (which gives
// the application the appearance of the palette in force). Call once, right
// after the QApplication exists.
void installTheme();

}  // namespace derodedo
