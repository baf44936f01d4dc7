/*
 * Lets a checkbox be narrower than its label and tells the layout how tall the wrapped label makes
 * it. The constructor leaves a mark on the widget that checkboxWraps() reads back, so other code
 * can tell such a checkbox from a plain one.
 */
#include "ui/theme/WrapCheckBox.h"

#include "ui/theme/ControlStyles.h"

#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

namespace derodedo {

namespace {
constexpr const char* kWraps = "redozozeWraps";
}

WrapCheckBox::WrapCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setProperty(kWraps, true);
    useRedozozeCheckbox(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrapCheckBox::heightForWidth(int width) const {
    const int single = QCheckBox::sizeHint().height();
    const int lead = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                     style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
    const QFontMetrics fm(font());
    // The rectangle is practically unlimited in height, so only the width breaks lines. With a
    // line height of 16, a one-line hint of 20 and three lines of 48, the result is 48 + (20 - 16)
    // = 52.
    const int textHeight =
        fm.boundingRect(QRect(0, 0, std::max(width - lead, 1), 1 << 20), Qt::TextWordWrap, text()).height();
    if (textHeight <= fm.height()) return single;
    return textHeight + (single - fm.height());
}

QSize WrapCheckBox::minimumSizeHint() const {
    const QSize base = QCheckBox::minimumSizeHint();
    const int lead = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                     style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
    // Room for the box and about four wide letters, so a column can shrink well below the label's
    // length.
    return {lead + QFontMetrics(font()).horizontalAdvance(QStringLiteral("MMMM")), base.height()};
}

bool checkboxWraps(const QWidget* checkbox) { return checkbox && checkbox->property(kWraps).toBool(); }

}  // namespace derodedo
