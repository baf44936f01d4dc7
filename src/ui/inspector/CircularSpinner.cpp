/*
 * Animates by a timer that advances one step and asks for a repaint, with the picture drawn wholly
 * from that step. Running, showing and hiding all end in follow(), the one place that starts or
 * stops the timer.
 */
#include "ui/inspector/CircularSpinner.h"

#include "ui/theme/TextStyles.h"

#include <QPainter>
#include <QtMath>

namespace derodedo::ui {

namespace {
constexpr int spokes = 12;
}

CircularSpinner::CircularSpinner(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Whole milliseconds: 83 a step, so a turn takes 996.
    timer_.setInterval(1000 / spokes);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void CircularSpinner::setRunning(bool running) {
    running_ = running;
    follow();
}

void CircularSpinner::follow() {
    const bool want = running_ && isVisible();
    // Starting an active timer would restart its interval and delay the next step.
    if (want && !timer_.isActive())
        timer_.start();
    else if (!want)
        timer_.stop();
}

void CircularSpinner::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    follow();
}

void CircularSpinner::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    follow();
}

void CircularSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double r = side / 2;
    p.translate(width() / 2.0, height() / 2.0);
    QColor ink = bodyText(this);
    QPen pen(ink, std::max(1.0, side / 10));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The newest spoke is the brightest; the tail fades behind it.
        const int age = (step_ - i + spokes) % spokes;
        // At step 3, spoke 3 has age 0 and full ink, spoke 2 about 0.92, and spoke 4, aged 11, is
        // held at 0.15.
        ink.setAlphaF(std::max(0.15, 1.0 - age / double(spokes)));
        pen.setColor(ink);
        p.setPen(pen);
        // The quarter turn back puts spoke 0 at the top.
        const double a = i * 2 * M_PI / spokes - M_PI / 2;
        p.drawLine(QPointF(std::cos(a) * r * 0.45, std::sin(a) * r * 0.45),
                   QPointF(std::cos(a) * r * 0.9, std::sin(a) * r * 0.9));
    }
}

}  // namespace derodedo::ui
