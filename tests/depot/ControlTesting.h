#pragma once

#include "TestSupport.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Shared helpers of the drawn-control tests: a window to hold a control, its activation, and renders of the
// control over a known background with probes of single pixels.
namespace controltesting {

// The mid-grey every control is rendered over: light strokes and dark fills both show against it.
inline QColor background()
{
    return QColor(128, 128, 128);
}

// A shown top-level window holding `control` with the given size, away from the window's corner where the
// pointer rests: only the events a test sends move the pointer over the control.
class Host
{
public:
    Host(QWidget *control, QSize size)
        : m_window(std::make_unique<QWidget>())
    {
        control->setParent(m_window.get());
        control->setGeometry(QRect(QPoint(20, 20), size));
        m_window->setGeometry(QRect(QPoint(100, 100), size + QSize(40, 40)));
        QCursor::setPos(1, 1);
        m_window->show();
        QApplication::processEvents();
    }
    ~Host()
    {
        QApplication::setActiveWindow(nullptr);
        QApplication::processEvents();
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    QWidget *window() const { return m_window.get(); }

    void setActive(bool active)
    {
        QApplication::setActiveWindow(active ? m_window.get() : nullptr);
        QApplication::processEvents();
        ASSERT_EQ(m_window->isActiveWindow(), active);
    }

private:
    std::unique_ptr<QWidget> m_window;
};

// The control drawn over the background, without any background of its own window.
inline QImage render(QWidget &control)
{
    QImage image(control.size(), QImage::Format_ARGB32);
    image.fill(background());
    control.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// `color` laid over `under` at `alpha` (the colour's own alpha ignored).
inline QColor over(const QColor &under, const QColor &color, qreal alpha)
{
    const auto mix = [&](qreal a, qreal b) { return a * (1 - alpha) + b * alpha; };
    return QColor::fromRgbF(float(mix(under.redF(), color.redF())), float(mix(under.greenF(), color.greenF())),
        float(mix(under.blueF(), color.blueF())));
}

inline ::testing::AssertionResult near(const QImage &image, QPoint at, const QColor &expected, int tolerance = 4)
{
    const QColor actual = image.pixelColor(at);
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << at.x() << ", " << at.y() << ") is (" << actual.red() << ", "
                                         << actual.green() << ", " << actual.blue() << "), expected (" << expected.red()
                                         << ", " << expected.green() << ", " << expected.blue() << ")";
}

// Pixels of `area` that differ clearly from `plain`: where text or an image was drawn.
inline int inkIn(const QImage &image, const QRect &area, const QColor &plain)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - plain.red()) + std::abs(c.green() - plain.green())
                    + std::abs(c.blue() - plain.blue())
                > 30)
                ++count;
        }
    return count;
}

// A square icon of one opaque colour.
inline QIcon solidIcon(const QColor &color, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(color);
    return QIcon(pixmap);
}

} // namespace controltesting
