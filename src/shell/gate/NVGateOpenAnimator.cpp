/*
 * Plays flips between a front and a back window, one at a time from a queue. Each flip places the
 * back window, takes pictures of both windows and draws them turning on a transparent window over
 * the screen, while the real windows are out of sight. The phase goes from Idle to SetUp, then
 * Animating, and finishFlip brings it back to Idle; a flip that cannot be drawn skips Animating
 * and swaps the windows directly. The end is then posted as a notification, and the next queued
 * flip begins.
 */
#include "NVGateOpenAnimator.h"

#include "foundation/WindowAdditions.h"
#include "platform/observation/NotificationCenter.h"

#include <QGuiApplication>
#include <QLibrary>
#include <QMatrix4x4>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QVector3D>
#include <QWidget>

#include <cmath>
#include <numbers>

namespace {

// The compositing manager of an X screen owns the selection "_NET_WM_CM_S<screen>". Xlib is reached through
// the display Qt already has open, loaded at run time from the library the xcb platform already uses.
bool x11CompositorRunning()
{
#if QT_CONFIG(xcb)
    // Null when Qt does not run on X11, which then counts as no compositor.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    using InternAtom = unsigned long (*)(Display *, const char *, int);
    using GetSelectionOwner = unsigned long (*)(Display *, unsigned long);
    using DefaultScreen = int (*)(Display *);
    QLibrary xlib(QStringLiteral("X11"), 6);
    const auto internAtom = reinterpret_cast<InternAtom>(xlib.resolve("XInternAtom"));
    const auto selectionOwner = reinterpret_cast<GetSelectionOwner>(xlib.resolve("XGetSelectionOwner"));
    const auto defaultScreen = reinterpret_cast<DefaultScreen>(xlib.resolve("XDefaultScreen"));
    if (!internAtom || !selectionOwner || !defaultScreen)
        return false;
    // For screen 0 the name is "_NET_WM_CM_S0".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(defaultScreen(display));
    // The last argument, 0, lets Xlib create the atom if it does not exist, so the owner is what
    // tells whether a compositor runs: 0 means nobody holds the selection.
    const unsigned long atom = internAtom(display, name.constData(), 0);
    return atom != 0 && selectionOwner(display, atom) != 0;
#else
    return false;
#endif
}

} // namespace

// The transparent window over the screen on which the animator draws the two pictures.
class NVGateOpenAnimator::FlipWindow : public QWidget
{
public:
    explicit FlipWindow(const NVGateOpenAnimator *animator)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
        , m_animator(animator)
    {
        // Leaves the screen visible wherever no picture is drawn, which on X11 takes a running
        // compositor.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setWindowTitle(QStringLiteral("Nivello"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_animator->paintFlip(painter);
    }

private:
    // Not owned: the animator owns this window and resets it when the flip ends.
    const NVGateOpenAnimator *m_animator;
};

NVGateOpenAnimator::NVGateOpenAnimator(QObject *parent)
    : QObject(parent)
{ }

NVGateOpenAnimator::~NVGateOpenAnimator()
{
    // Emptied first, so nothing waiting can start. A flip in progress is brought to its end, with
    // the back window shown, but is not announced by an object being destroyed.
    m_queue.clear();
    if (m_phase != Phase::Idle)
        finishFlip(false);
}

void NVGateOpenAnimator::animateOpenFrom(QWidget *front, QWidget *back)
{
    animateFrom(front, back, true);
}

void NVGateOpenAnimator::animateCloseFrom(QWidget *front, QWidget *back)
{
    animateFrom(front, back, false);
}

void NVGateOpenAnimator::animateFrom(QWidget *front, QWidget *back, bool open)
{
    // A request made during a flip waits here until finishFlip takes it up.
    m_queue.push_back({ front, back, open });
    if (m_phase == Phase::Idle)
        beginNextFlip();
}

void NVGateOpenAnimator::beginNextFlip()
{
    if (m_queue.empty())
        return;
    // Copied, because pop_front destroys the element.
    const Flip flip = m_queue.front();
    m_queue.pop_front();
    m_frontWindow = flip.front;
    m_backWindow = flip.back;
    m_openAnimation = flip.open;
    m_phase = Phase::SetUp;
    doInitialSetup();
    // Deferred to the event loop, so even a flip without animation ends, and is announced, only
    // after the caller has returned.
    QTimer::singleShot(0, this, &NVGateOpenAnimator::startAnimation);
}

// A check set here replaces compositorIsRunning and also lifts the Wayland exception in
// doInitialSetup.
void NVGateOpenAnimator::setCompositingCheck(CompositingCheck check)
{
    m_compositingCheck = std::move(check);
}

bool NVGateOpenAnimator::compositorIsRunning()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform == QLatin1String("xcb"))
        return x11CompositorRunning();
    // Other platforms count as having no compositor, so their windows are swapped without a flip.
    return false;
}

QEasingCurve NVGateOpenAnimator::flipCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // A fast start with a long settling: after about 37% of the time, some 86% of the way is done.
    curve.addCubicBezierSegment(QPointF(0.35, 0.95), QPointF(0.31, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QMatrix4x4 NVGateOpenAnimator::turnTransform(double progress, double direction, double width, double moveFactor)
{
    // The whole turn: a move along x, the quarter turn about y, the same move again. Its way is interpolated
    // through its parts, as transforms are between two values: the turn's angle, the overall move (the first
    // move turned, plus the second) and the perspective, each in proportion to the progress.
    const float angle = float(direction * 90.0);
    const QVector3D move(float(-direction * width * moveFactor), 0, 0);
    QMatrix4x4 quarterTurn;
    quarterTurn.rotate(angle, 0, 1, 0);
    // With direction 1, width 400 and factor 0.5 the first move is (-200, 0, 0), which the quarter
    // turn maps to (0, 0, 200), so the overall move is (-200, 0, 200). Half way, the picture is at
    // (-100, 0, 100) and turned by 45 degrees; at progress 0 the result is the identity.
    const QVector3D overallMove = quarterTurn.map(move) + move;

    QMatrix4x4 turn;
    // Set before the move and the turn are multiplied in, so that perspective acts last, on the
    // depth the turned picture has reached.
    turn(3, 2) = float(kPerspective * progress);
    turn.translate(overallMove * float(progress));
    turn.rotate(angle * float(progress), 0, 1, 0);
    return turn;
}

// Centres the back window on the front one. Rounding up is done in the flipped coordinates, before
// mapping back: a front at x 100, 501 wide, and a back 300 wide give 200.5, hence 201.
QRect NVGateOpenAnimator::backWindowRect(const QRect &frontFrame, const QSize &backSize)
{
    const YFlip flip = WindowAdditions::screenFlip();
    const QRectF front = flip.map(QRectF(frontFrame));
    const QRectF back(std::ceil(front.x() + front.width() * 0.5 - backSize.width() * 0.5),
        std::ceil(front.y() + front.height() * 0.5 - backSize.height() * 0.5), backSize.width(), backSize.height());
    return flip.map(back).toRect();
}

QRect NVGateOpenAnimator::backWindowRect() const
{
    if (!m_frontWindow || !m_backWindow)
        return QRect();
    return backWindowRect(m_frontWindow->geometry(), m_backWindow->size());
}

QWidget *NVGateOpenAnimator::animationWindow() const
{
    return m_animationWindow.get();
}

// Prepares a flip and sets m_drawn only once all of it is ready. Each early return leaves it
// false, and startAnimation then ends the flip at once.
void NVGateOpenAnimator::doInitialSetup()
{
    m_drawn = false;
    // With both windows the back one gets its place relative to the front; alone it keeps its own
    // geometry; without it the rectangle is null and finishFlip places nothing.
    m_finalWindowRect = m_frontWindow && m_backWindow ? WindowAdditions::placeOrCentre(m_backWindow, backWindowRect())
        : m_backWindow                                ? m_backWindow->geometry()
                                                      : QRect();
    if (!m_frontWindow || !m_backWindow)
        return;
    if (!(m_compositingCheck ? m_compositingCheck() : compositorIsRunning()))
        return;
    // A Wayland program is not told where the compositor put its windows (Qt places them all at 0,0), so pictures
    // drawn at their places over the screen would jump to its corner and back: the swap is immediate there.
    if (!m_compositingCheck && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QScreen *screen = m_frontWindow->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;

    const QRect screenFrame = screen->geometry();
    // The pictures are taken at the screen's pixel ratio, so they are as sharp as the windows they
    // replace.
    const qreal scale = screen->devicePixelRatio();
    m_animationWindow = std::make_unique<FlipWindow>(this);
    m_animationWindow->setGeometry(screenFrame);

    // Frames inside the animation window; the pictures' margins are laid out y-up (more room below).
    const QRectF local(QPointF(0, 0), QSizeF(screenFrame.size()));
    const YFlip flip = YFlip::within(local);
    const auto pictureFrame = [&](const QRect &windowFrame, const QImage &picture) {
        const QRectF frame = flip.map(QRectF(windowFrame.translated(-screenFrame.topLeft())));
        const QSizeF pictureSize = picture.deviceIndependentSize();
        const QMargins margins = WindowAdditions::snapshotMargins();
        // Centres the picture on its window, then shifts it by half the difference of the margins.
        // With 10 above and 30 below, the picture is 40 taller and its origin lies (40 + 20) / 2 =
        // 30 below the frame, leaving 10 above.
        const QPointF origin = frame.topLeft()
            - QPointF((pictureSize.width() - frame.width()) * 0.5,
                (pictureSize.height() - frame.height() + margins.bottom() - margins.top()) * 0.5);
        return flip.map(QRectF(origin, pictureSize));
    };

    // The back window takes its final place and is drawn while still hidden, so nothing of it shows before
    // the flip ends.
    WindowAdditions::placeWindow(m_backWindow, m_finalWindowRect);
    // Read back, so that the picture's frame and the final placement use the geometry the window
    // really has.
    m_finalWindowRect = m_backWindow->geometry();
    m_backPicture = WindowAdditions::windowSnapshot(m_backWindow, scale);
    m_backShadowedRect = pictureFrame(m_finalWindowRect, m_backPicture);
    // The width without the picture's margins; the front picture's slide is measured by it.
    m_backWidth = m_backWindow->width();

    m_frontPicture = WindowAdditions::windowSnapshot(m_frontWindow, scale);
    m_frontLayerFrame = pictureFrame(m_frontWindow->geometry(), m_frontPicture);

    m_drawn = true;
    m_animationWindow->show();
    m_animationWindow->raise();
    m_animationWindow->activateWindow();
}

void NVGateOpenAnimator::startAnimation()
{
    if (m_phase != Phase::SetUp)
        return;
    // Either window may have been destroyed since the set-up, as this runs from a later turn of
    // the event loop.
    if (!m_drawn || !m_frontWindow || !m_backWindow || !m_animationWindow) {
        finishFlip(true);
        return;
    }
    m_frontWindow->close(); // its picture stands in its place
    m_phase = Phase::Animating;
    auto *animation = new QVariantAnimation(this);
    // The values only trigger repaints; paintFlip reads the animation's current time instead.
    animation->setStartValue(0);
    animation->setEndValue(kTurnDuration);
    animation->setDuration(kTurnDuration);
    connect(animation, &QVariantAnimation::valueChanged, this, [this] {
        if (m_animationWindow)
            m_animationWindow->update();
    });
    connect(animation, &QAbstractAnimation::finished, this, [this] { finishFlip(true); });
    m_animation = animation;
    // The animation deletes itself when it stops, so finishFlip lets go of it there.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NVGateOpenAnimator::paintFlip(QPainter &painter) const
{
    // Before the animation starts the time is 0: the front picture is drawn unturned and opaque in
    // its window's place, and the back one not at all.
    const double elapsed = m_animation ? double(m_animation->currentTime()) : 0.0;
    const QEasingCurve curve = flipCurve();
    // The clamp holds each movement at its end value once its own duration is over.
    const auto progress = [&](int duration) { return curve.valueForProgress(qMin(1.0, elapsed / duration)); };
    const double direction = m_openAnimation ? 1.0 : -1.0;
    const double frontWidth = m_frontLayerFrame.width();

    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto drawPicture = [&](const QImage &picture, const QRectF &frame, const QMatrix4x4 &turn, qreal opacity) {
        if (picture.isNull() || opacity <= 0)
            return;
        painter.save();
        painter.setOpacity(opacity);
        // The turn is about the picture's centre, as for a layer whose anchor is its middle.
        painter.setTransform(turn.toTransform() * QTransform::fromTranslate(frame.center().x(), frame.center().y()));
        // Drawn around the origin, because the transform turns about (0, 0) and only then moves
        // the result to the frame's centre.
        painter.drawImage(QRectF(QPointF(-frame.width() / 2, -frame.height() / 2), frame.size()), picture);
        painter.restore();
    };

    // The back picture runs the turn in reverse and from the opposite side: it starts a quarter
    // turn away, edge-on, and ends flat in its final place. It is painted first, so the fading
    // front picture lies over it.
    const double backTurn = progress(kTurnDuration);
    drawPicture(m_backPicture, m_backShadowedRect, turnTransform(1.0 - backTurn, -direction, frontWidth, 1.0),
        progress(kFadeDuration));

    // The front picture also slides by a third of the back window's width: for 600, it goes 200 to
    // the left when opening and 200 to the right when closing.
    const QRectF slid = m_frontLayerFrame.translated(-direction * m_backWidth / 3.0 * progress(kFadeDuration), 0);
    drawPicture(m_frontPicture, slid, turnTransform(progress(kTurnDuration), direction, frontWidth, 0.5),
        1.0 - progress(kTurnDuration));
}

// Ends the current flip, animated or not, and leaves the back window in front. A call while Idle
// does nothing.
void NVGateOpenAnimator::finishFlip(bool notify)
{
    if (m_phase == Phase::Idle)
        return;
    const bool open = m_openAnimation;
    if (m_animation) {
        // Disconnected before it is stopped, so none of its signals can call back in while the
        // flip is being taken down.
        m_animation->disconnect(this);
        m_animation->stop();
        m_animation = nullptr;
    }
    if (m_backWindow) {
        if (!m_finalWindowRect.isNull())
            WindowAdditions::placeWindow(m_backWindow, m_finalWindowRect);
        // Shown before the other windows close, so the application is not left without a visible
        // window in between.
        m_backWindow->show();
        m_backWindow->raise();
        m_backWindow->activateWindow();
    }
    // The front window is still open if the flip never got to animate. If both are the same window
    // it must stay, having just been shown.
    if (m_frontWindow && m_frontWindow != m_backWindow && m_frontWindow->isVisible())
        m_frontWindow->close();
    if (m_animationWindow) {
        // With the back window gone there is nothing left in front; that is no reason to quit.
        m_animationWindow->setAttribute(Qt::WA_QuitOnClose, !m_backWindow.isNull());
        m_animationWindow->close();
        m_animationWindow.reset();
    }
    m_frontWindow.clear();
    m_backWindow.clear();
    m_frontPicture = QImage();
    m_backPicture = QImage();
    m_drawn = false;
    // Idle before the notification goes out, so an observer that asks for another flip gets it
    // started right away.
    m_phase = Phase::Idle;
    if (!notify)
        return;

    // An observer may delete the animator, so its members are read afterwards only if this pointer
    // still holds.
    const QPointer<NVGateOpenAnimator> self(this);
    platform::NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(open ? NVGateOpeningFinishedNotification : NVGateClosingFinishedNotification), this);
    // If an observer has already begun a flip, the queue waits for the end of that one.
    if (self && m_phase == Phase::Idle)
        beginNextFlip();
}
