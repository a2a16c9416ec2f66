#include "NVSpinnerView.h"

#include "foundation/YFlip.h"

#include <QEasingCurve>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr qreal kNumbersOpacity = 0.5;
constexpr qreal kShadowOpacity = 0.4;
constexpr qreal kShadowDrop = 1.0; // points below the ring
constexpr double kLongTurn = 4.46 * kPi;

QImage pictureNamed(const QString &name, const QSize &pixelSize, qreal devicePixelRatio)
{
    QImageReader reader(QStringLiteral(":/shell/spinner/%1.svg").arg(name));
    reader.setScaledSize(pixelSize);
    QImage picture = reader.read();
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

// The ease-in-ease-out pacing of a single turn.
QEasingCurve turnCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// The long turn starts fast and settles slowly.
QEasingCurve longTurnCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.19, 0.73), QPointF(0.55, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// The turn of `frame` about its centre by `angle`, anticlockwise for a positive angle as in y-up geometry,
// expressed for the painter's y-down coordinates.
QTransform turnAbout(const QRectF &frame, const YFlip &flip, double angle)
{
    const QPointF centre = flip.map(frame.center());
    QTransform turn;
    turn.translate(centre.x(), centre.y()).rotateRadians(angle).translate(-centre.x(), -centre.y());
    return flip.transform() * turn * flip.transform();
}

} // namespace

// The pictures live in this static library; naming their resource keeps its initialiser in the program. Outside
// every namespace, as the resource's initialiser is declared in the global one.
static void initSpinnerPictures()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(spinner);
        return true;
    }();
    (void)once;
}

NVSpinnerView::NVSpinnerView(QWidget *parent)
    : QWidget(parent)
    , m_rotation(new QVariantAnimation(this))
    , m_random([] { return QRandomGenerator::system()->generate(); })
{
    initSpinnerPictures();
    setAttribute(Qt::WA_TranslucentBackground);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownAngle = value.toDouble();
        update();
    });
}

NVSpinnerView::~NVSpinnerView() = default;

double NVSpinnerView::currentSpinningAngle() const
{
    return static_cast<double>(static_cast<float>(m_shownAngle));
}

void NVSpinnerView::spin()
{
    const double a = currentSpinningAngle();
    const double s = m_currentAngleSign;
    const quint32 r = m_random() % 100;
    double c = a - (r * s / 200.0) * kPi;
    if (std::abs(a) + std::abs(c) > 2 * kPi)
        c = a - 2 * s * kPi;
    turnTo(c, kTurnDuration, turnCurve());
    m_currentAngleSign = -s;
}

void NVSpinnerView::spinAfterPasswordSetup()
{
    turnTo(currentSpinningAngle() - kLongTurn, kLongTurnDuration, longTurnCurve());
}

void NVSpinnerView::setRandomSource(RandomSource source)
{
    m_random = std::move(source);
}

QSize NVSpinnerView::sizeHint() const
{
    return QSize(128, 128);
}

void NVSpinnerView::turnTo(double angle, int duration, const QEasingCurve &curve)
{
    // A new turn replaces a running one and starts from where the ring is on screen, so fast typing chains
    // turns without a jump.
    const double from = currentSpinningAngle();
    m_rotation->stop();
    m_spinningAngle = angle;
    m_shownAngle = from;
    m_rotation->setStartValue(from);
    m_rotation->setEndValue(angle);
    m_rotation->setDuration(duration);
    m_rotation->setEasingCurve(curve);
    m_rotation->start();
    update();
}

const NVSpinnerView::Pictures &NVSpinnerView::picturesFor(const QSize &size, qreal devicePixelRatio)
{
    const QSize pixelSize = (QSizeF(size) * devicePixelRatio).toSize();
    if (m_pictures.pixelSize != pixelSize || m_pictures.background.isNull()) {
        m_pictures.pixelSize = pixelSize;
        m_pictures.background = pictureNamed(QStringLiteral("SpinnerBackground"), pixelSize, devicePixelRatio);
        m_pictures.numbers = pictureNamed(QStringLiteral("SpinnerNumbers"), pixelSize, devicePixelRatio);
        m_pictures.numbersShadow = pictureNamed(QStringLiteral("SpinnerNumbersShadow"), pixelSize, devicePixelRatio);
    }
    return m_pictures;
}

void NVSpinnerView::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const Pictures &pictures = picturesFor(size(), painter.device()->devicePixelRatioF());

    const QRectF bounds = rect();
    const YFlip flip = YFlip::within(bounds);
    painter.drawImage(bounds, pictures.background);

    // The shadow's frame is the view's bounds moved one point down (y-up: towards smaller y).
    const QRectF shadowFrame = flip.map(bounds.translated(0, -kShadowDrop));
    painter.save();
    painter.setOpacity(kShadowOpacity);
    painter.setTransform(turnAbout(shadowFrame, flip, m_shownAngle), true);
    painter.drawImage(shadowFrame, pictures.numbersShadow);
    painter.restore();

    painter.save();
    painter.setOpacity(kNumbersOpacity);
    painter.setTransform(turnAbout(bounds, flip, m_shownAngle), true);
    painter.drawImage(bounds, pictures.numbers);
    painter.restore();
}
