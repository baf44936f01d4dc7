// The symbols the inspector and the hot-folder pieces draw come from our own
// SVGs: a desktop without an icon theme (or with one that lacks the name)
// would otherwise show buttons without icons and chips without chevrons.
// The sheet of them lands in the build's test-png folder for a person.

#include "platform/Resources.h"
#include "ui/kit/Symbols.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <iterator>

#include <gtest/gtest.h>

using namespace derodedo;

namespace {

int inkOf(const QPixmap& pm) {
    const QImage img = pm.toImage();
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ink += img.pixelColor(x, y).alpha() > 128;
    return ink;
}

}  // namespace

TEST(InspectorSymbolsTest, EveryNamedSymbolIsOneOfOurDrawings) {
    const char* names[] = {
        // sections, buttons, notices
        "chevron.down", "chevron.right", "xmark.circle.fill", "sparkle.magnifyingglass", "paintbrush.pointed.fill",
        "graduationcap", "bandage", "clock.arrow.circlepath", "exclamationmark.triangle.fill",
        // chips, pop-ups and the hot-folder section
        "xmark", "chevron.up.chevron.down", "checkmark", "macwindow", "flag.fill", "eye.fill", "play.circle",
        "stop.circle"};
    const int cell = 40;
    QImage sheet(cell * static_cast<int>(std::size(names)), cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(40, 40, 40));
    QPainter p(&sheet);
    int i = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(resources::url(name, "svg", "icons").has_value());
        const QPixmap pm = ui::symbolPixmap(name, QSizeF(16, 16), Qt::white, 2);
        ASSERT_FALSE(pm.isNull());
        // Enough ink to read, and not a filled square.
        const int ink = inkOf(pm);
        EXPECT_GT(ink, 40);
        EXPECT_LT(ink, 32 * 32 * 3 / 4);
        EXPECT_FALSE(ui::symbolIcon(name).isNull());
        p.drawPixmap(QPointF(i * cell + 4, 4), ui::symbolPixmap(name, QSizeF(32, 32), Qt::white, 1));
        ++i;
    }
    p.end();
#ifdef DERODEDO_PNG_DIR
    QDir().mkpath(DERODEDO_PNG_DIR);
    sheet.save(QString(DERODEDO_PNG_DIR) + "/inspector-symbols.png");
#endif
}
