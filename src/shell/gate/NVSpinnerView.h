#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

#include <functional>

class QEasingCurve;
class QVariantAnimation;

// The number dial above the password field of the gate and of the set-up page. Every edit of the field turns
// the ring of numbers by a random amount, alternating the direction; a successful set-up ends with one long
// turn. The dial paints three pictures: a fixed background, then the ring's shadow one point lower, then the
// ring. Angles are radians in y-up terms: a positive angle turns the ring anticlockwise on screen.
class NVSpinnerView : public QWidget
{
    Q_OBJECT

public:
    // A 32-bit random value; the default draws from the system's random generator.
    using RandomSource = std::function<quint32()>;

    // How long one turn and the long turn after set-up take, in milliseconds.
    static constexpr int kTurnDuration = 200;
    static constexpr int kLongTurnDuration = 2000;

    explicit NVSpinnerView(QWidget *parent = nullptr);
    ~NVSpinnerView() override;

    // The angle on screen, also in the middle of a turn, at single precision: the start of the next turn.
    double currentSpinningAngle() const;

    // One turn of at most 0.495 π against the direction of currentAngleSign(), which then flips; a turn
    // that would carry the angle beyond one revolution is a full revolution in the sign's direction instead.
    void spin();

    // The long turn of about 2.23 revolutions after the new vault was unlocked; the sign stays.
    void spinAfterPasswordSetup();

    // +1.0 or −1.0: the direction factor of the next turn; +1.0 in a new dial.
    double currentAngleSign() const { return m_currentAngleSign; }
    void setCurrentAngleSign(double sign) { m_currentAngleSign = sign; }

    // The angle the ring rests at when the running turn has ended (the angle on screen when none runs).
    double spinningAngle() const { return m_spinningAngle; }

    // The running turn, or the last one. Its current time is the turn's progress: setting it moves the ring.
    QVariantAnimation *rotationAnimation() const { return m_rotation; }

    void setRandomSource(RandomSource source);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Pictures
    {
        QSize pixelSize;
        QImage background;
        QImage numbers;
        QImage numbersShadow;
    };

    void turnTo(double angle, int duration, const QEasingCurve &curve);
    const Pictures &picturesFor(const QSize &size, qreal devicePixelRatio);

    QVariantAnimation *m_rotation;
    RandomSource m_random;
    double m_currentAngleSign = 1.0;
    double m_spinningAngle = 0.0; // where the ring rests once the running turn ends
    double m_shownAngle = 0.0; // where the ring is on screen
    Pictures m_pictures;
};
