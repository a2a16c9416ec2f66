#pragma once

#include <QEasingCurve>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QVariantAnimation>

#include <deque>
#include <functional>
#include <memory>

class QMatrix4x4;
class QPainter;
class QWidget;

// Posted on the default notification centre, with the animator as sender, when a flip has finished: the
// depot window (opening) or the gate (closing) is in front.
inline constexpr char NVGateOpeningFinishedNotification[] = "NVGateOpeningFinishedNotification";
inline constexpr char NVGateClosingFinishedNotification[] = "NVGateClosingFinishedNotification";

// The card flip between the gate (or the tutorial) and the depot window. Both windows are photographed with
// their shadows (WindowAdditions::windowSnapshot); the pictures turn over in a frameless translucent window
// over the whole screen while the front window is already closed, and at the end the back window is shown
// centred on where the front window was. Where no compositor runs (no translucency), and on Wayland, where a
// program does not know where its windows are, the swap is immediate:
// the back window takes its place and shows, the front window closes. Either way one notification ends
// every flip that was asked for, also when a window went away or no screen was found.
//
// A flip asked for while another runs waits behind it; flips run in the order asked. Every flip starts on
// the next turn of the event loop after it was set up, so a caller finishes its own work first.
//
// Main thread only.
class NVGateOpenAnimator : public QObject
{
    Q_OBJECT

public:
    // Whether translucent windows are composited, so a flip can be drawn.
    using CompositingCheck = std::function<bool()>;

    // Durations of the turn and of the fades and slide, in milliseconds.
    static constexpr int kTurnDuration = 500;
    static constexpr int kFadeDuration = 300;
    // The perspective entry of the turn's transform.
    static constexpr double kPerspective = 0.002;

    explicit NVGateOpenAnimator(QObject *parent = nullptr);
    // A flip still set up or running is completed at once (the back window shown, the front closed), without
    // notifications; queued flips are dropped.
    ~NVGateOpenAnimator() override;

    // Turns `front` (gate or tutorial) over to bring up `back` (the depot window).
    void animateOpenFrom(QWidget *front, QWidget *back);
    // Turns `front` (the depot window) over to bring up `back` (the gate).
    void animateCloseFrom(QWidget *front, QWidget *back);

    bool isOpenAnimation() const { return m_openAnimation; }
    // A flip is set up or running.
    bool isBusy() const { return m_phase != Phase::Idle; }
    // Flips asked for behind the current one.
    qsizetype queuedFlipCount() const { return qsizetype(m_queue.size()); }

    // The client area (Qt global coordinates) the back window takes: its size, centred on the front window's
    // client area, the y-up origin rounded up; then kept inside its screen (WindowAdditions::placeWindow). For the
    // windows of the current flip; null without one.
    QRect backWindowRect() const;
    static QRect backWindowRect(const QRect &frontFrame, const QSize &backSize);
    // backWindowRect() as computed when the current flip was set up.
    QRect finalWindowRect() const { return m_finalWindowRect; }

    // The window that carries the pictures during a drawn flip; null otherwise.
    QWidget *animationWindow() const;
    // The running turn (its current time is the flip's progress); null before it starts.
    QVariantAnimation *flipAnimation() const { return m_animation; }
    // The frames of the two pictures in the animation window when the flip was set up.
    QRectF frontLayerFrame() const { return m_frontLayerFrame; }
    QRectF backShadowedRect() const { return m_backShadowedRect; }

    // Replaces the compositor test (tests force either path); an empty check restores compositorIsRunning.
    void setCompositingCheck(CompositingCheck check);
    // Wayland: yes. X11: a compositing manager owns the _NET_WM_CM_S<screen> selection. Anything else
    // (the offscreen platform among them): no.
    static bool compositorIsRunning();

    // The pacing of every part of the flip: a cubic curve through (0.35, 0.95) and (0.31, 1.0).
    static QEasingCurve flipCurve();
    // The turn of a picture of width `width` about its centre, `progress` (0 to 1) of its way. The whole turn
    // moves the picture by -d·w·f along x, turns it by d·π/2 about the y axis and moves it by -d·w·f again, seen
    // with the perspective entry kPerspective (d = `direction`, f = `moveFactor`); on the way each part grows in
    // proportion. The front picture runs (d, f = 1/2) from 0 to 1, the back picture (-d, f = 1) from 1 to 0,
    // d = +1 for opening and -1 for closing.
    static QMatrix4x4 turnTransform(double progress, double direction, double width, double moveFactor = 0.5);

private:
    enum class Phase { Idle, SetUp, Animating };
    struct Flip
    {
        QPointer<QWidget> front;
        QPointer<QWidget> back;
        bool open = true;
    };
    class FlipWindow;

    void animateFrom(QWidget *front, QWidget *back, bool open);
    void beginNextFlip();
    void doInitialSetup();
    void startAnimation();
    void finishFlip(bool notify);
    void paintFlip(QPainter &painter) const;

    CompositingCheck m_compositingCheck;
    std::deque<Flip> m_queue;
    Phase m_phase = Phase::Idle;
    bool m_openAnimation = false;
    bool m_drawn = false; // the current flip runs on pictures
    QPointer<QWidget> m_frontWindow;
    QPointer<QWidget> m_backWindow;
    QRect m_finalWindowRect;
    std::unique_ptr<FlipWindow> m_animationWindow;
    QImage m_frontPicture;
    QImage m_backPicture;
    QRectF m_frontLayerFrame;
    QRectF m_backShadowedRect;
    double m_backWidth = 0; // the back window's width, for the front picture's slide
    QPointer<QVariantAnimation> m_animation;
};
