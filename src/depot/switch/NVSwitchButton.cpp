/*
 * Draws a sliding switch that shows an item as hidden or visible and turns into a progress bar
 * with a cancel knob while an operation runs. Call setupLayer() first, then bind(): setup resets
 * the state that the bindings then fill in. Notices of the item and its hide operation arrive
 * through the setters, which change images, the status label and four animated values;
 * paintEvent() draws what those values show at the moment. Mouse and keyboard input changes no
 * item state here: it ends in sendAction(), and the outcome comes back through the bindings or
 * processingRefused().
 */
#include "NVSwitchButton.h"

#include "KeyPathBinding.h"
#include "NVProgressLayer.h"
#include "depot/controls/ControlPalette.h"
#include "foundation/YFlip.h"
#include "hiding/operations/NVHideManagerDelegate.h"
#include "platform/core/Console.h"
#include "platform/system/StringTable.h"
#include "vault/items/NVHideOperationState.h"
#include "vault/items/NVItem.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtDebug>

#include <algorithm>

using controlpalette::deviceRGB;
using controlpalette::deviceWhite;

namespace {

constexpr QSizeF kTrackSize(39, 16);
constexpr qreal kKnobSize = 24;
constexpr qreal kIdleConstraint = -19;
constexpr qreal kProcessingConstraint = 5;

struct TrackLook
{
    QColor top, bottom, stroke;
    bool striped = false;
};

// Looks are chosen by exact name, so the spellings here must match those in setWaiting(),
// barImage() and mousePressEvent(); a name that matches nothing gets the plain grey track without
// stripes.
TrackLook trackLook(const QString &name)
{
    if (name == QLatin1String("SwitcherBarSelected"))
        return { deviceRGB(0.95, 0.86, 0.66), deviceRGB(0.80, 0.70, 0.50), deviceWhite(1.0, 0.5) };
    if (name == QLatin1String("SwitcherBarMenu"))
        return { deviceWhite(0.70), deviceWhite(0.82), deviceWhite(0.45, 0.6) };
    if (name == QLatin1String("SwitcherBarPressed"))
        return { deviceWhite(0.08), deviceWhite(0.16), deviceWhite(0.0, 0.6) };
    if (name == QLatin1String("SwitherProgressWaitingMenu"))
        return { deviceWhite(0.72), deviceWhite(0.84), deviceWhite(0.45, 0.6), true };
    if (name == QLatin1String("SwitherProgressWaiting"))
        return { deviceWhite(0.14), deviceWhite(0.22), deviceWhite(0.0, 0.5), true };
    return { deviceWhite(0.13), deviceWhite(0.21), deviceWhite(0.0, 0.5) }; // "SwitcherBarGrey"
}

QColor knobColor(const QString &name)
{
    if (name == QLatin1String("SwitcherKnobSelected"))
        return deviceWhite(0.98);
    if (name == QLatin1String("SwitcherKnobBlue"))
        return deviceRGB(0.45, 0.64, 0.93);
    if (name == QLatin1String("SwitcherKnobOrange"))
        return deviceRGB(0.98, 0.60, 0.22);
    if (name == QLatin1String("SwitcherKnobYellow"))
        return deviceRGB(1.0, 0.88, 0.53);
    if (name == QLatin1String("SwitcherCancelPressed"))
        return deviceWhite(0.45);
    if (name == QLatin1String("SwitcherCancel"))
        return deviceWhite(0.68);
    return deviceWhite(0.74); // "SwitcherKnobGreyLight"
}

void paintTrack(QPainter &painter, const QRectF &rect, const QString &name)
{
    const TrackLook look = trackLook(name);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, look.top);
    gradient.setColorAt(1, look.bottom);
    const qreal radius = rect.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.setPen(QPen(look.stroke, 1));
    painter.setBrush(gradient);
    painter.drawPath(shape);
    if (look.striped) {
        painter.save();
        painter.setClipPath(shape);
        painter.setPen(QPen(deviceWhite(1.0, 0.18), 3));
        // Each line rises to the right by the track's height, so starting at the left edge would
        // leave the upper left corner bare. For a 38 by 15 rect the lines start at -15, -8, -1 and
        // so on up to 34, and the clip trims what sticks out.
        for (qreal x = rect.left() - rect.height(); x < rect.right(); x += 7)
            painter.drawLine(QPointF(x, rect.bottom()), QPointF(x + rect.height(), rect.top()));
        painter.restore();
    }
}

void paintKnob(QPainter &painter, const QRectF &rect, const QString &name)
{
    const QColor color = knobColor(name);
    const QRectF disc = rect.adjusted(3, 3, -3, -3);
    QRadialGradient gradient(disc.center() - QPointF(0, disc.height() / 4), disc.width() * 0.75);
    gradient.setColorAt(0, color.lighter(118));
    gradient.setColorAt(1, color.darker(112));
    painter.setPen(Qt::NoPen);
    painter.setBrush(deviceWhite(0.0, 0.35)); // the knob's shadow
    painter.drawEllipse(disc.translated(0, 1).adjusted(-1, -1, 1, 1));
    painter.setBrush(gradient);
    painter.drawEllipse(disc);
    if (name.startsWith(QLatin1String("SwitcherCancel"))) {
        const QPointF centre = disc.center();
        const qreal arm = 3.5;
        painter.setPen(QPen(deviceWhite(0.15), 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    }
}

} // namespace

NVSwitchButton::NVSwitchButton(QWidget *parent)
    : QWidget(parent)
{
    // Tab gives the switch focus but a click does not, so the focus ring appears for keyboard use.
    setFocusPolicy(Qt::TabFocus);
    // Each tick writes the value on screen and moves the progress layer along with it. The lambda
    // keeps a reference to the Animated member, so that member must stay in place as long as the
    // connection exists.
    const auto makeAnimation = [this](Animated &value, const char *name) {
        value.animation = new QVariantAnimation(this);
        value.animation->setObjectName(QLatin1String(name));
        value.animation->setDuration(kActionDuration);
        connect(value.animation, &QVariantAnimation::valueChanged, this, [this, &value](const QVariant &shown) {
            value.shown = shown.toDouble();
            placeProgressLayer();
            update();
        });
    };
    makeAnimation(m_knobX, "knobPosition");
    makeAnimation(m_trackX, "trackPosition");
    makeAnimation(m_knobOpacity, "knobOpacity");
    makeAnimation(m_progressOpacity, "progressOpacity");
    // Parented for lookup by name; the members leave their parent before it goes.
    m_waitingTextTimer.setParent(this);
    m_waitingTextTimer.setObjectName(QStringLiteral("waitingText"));
    m_emptyFillTimer.setParent(this);
    m_emptyFillTimer.setObjectName(QStringLiteral("emptyFill"));
    m_waitingTextTimer.setSingleShot(true);
    m_waitingTextTimer.setInterval(kWaitingTextDelay);
    connect(&m_waitingTextTimer, &QTimer::timeout, this, &NVSwitchButton::showWaitingState);
    m_emptyFillTimer.setSingleShot(true);
    m_emptyFillTimer.setInterval(kEmptyFillDelay);
    connect(&m_emptyFillTimer, &QTimer::timeout, this, [this] {
        if (m_progressLayer)
            m_progressLayer->nullCurrentProgress();
    });
}

NVSwitchButton::~NVSwitchButton()
{
    // The bindings go first, so no notice can start an animation during teardown. The animations
    // are children and are deleted after the Animated members are gone, so the connections that
    // refer to those members are cut here.
    m_bindings.clear();
    for (Animated *value : { &m_knobX, &m_trackX, &m_knobOpacity, &m_progressOpacity })
        value->animation->disconnect(this);
}

QSize NVSwitchButton::sizeHint() const
{
    return QSize(72, 28);
}

// Puts the switch in its starting state, hidden and idle, without animation. m_isInMenu must be
// set before, since it picks the images. A second call reuses the progress layer but resets the
// state, which would overwrite the values of a bound item.
void NVSwitchButton::setupLayer()
{
    performBlockDisablingActions([this] {
        m_statusLabelColorVisible = deviceRGB(1.0, 0.88, 0.53, 0.85);
        m_statusLabelColorHidden = deviceRGB(0.6, 0.6, 0.66, 0.53);

        setTrackImage(barImage(m_isInMenu, false));
        setAnimated(m_trackX, kIdleTrackX);

        if (!m_progressLayer)
            m_progressLayer = new NVProgressLayer(this);
        m_progressLayer->setIsInMenuApp(m_isInMenu);
        m_progressLayer->setCurrentProgress(0, false);
        setAnimated(m_progressOpacity, 0);
        m_progressLayer->show();

        setKnobImage(m_isInMenu ? QStringLiteral("SwitcherKnobBlue") : QStringLiteral("SwitcherKnobGreyLight"));
        setAnimated(m_knobOpacity, 1.0);
        setKnobCentreX(knobPositionForHidden(true, false).x());

        if (m_widthConstraint)
            m_widthConstraint(kIdleConstraint, false);
        // Both states use the text Visible; the colour alone tells them apart.
        setStatus(QStringLiteral("Visible"), m_statusLabelColorHidden);
        setToolTip(platform::localizedString(QStringLiteral("Switch to hide or unhide file")));

        m_itemIsHidden = true;
        m_processing = false;
        m_waiting = false;
    });
}

// Each binding reports its current value as it is created, so this call also fills in the look,
// with actions disabled so that a reused row does not slide from the previous item's state. The
// order matters: quickHide comes first because setItemIsHidden() and setProcessing() test it, and
// isHidden precedes isExecuting because a run's text depends on it. A null item leaves the switch
// unbound with its last look.
void NVSwitchButton::bind(const std::shared_ptr<NVItem> &item)
{
    unbind();
    if (!item)
        return;
    using platform::Observable;
    const KeyPathLink operationLink { QStringLiteral("hideOperation"),
        [](Observable &object) -> std::shared_ptr<Observable> {
            // The cast holds because this is the path's first link, which is followed on the item
            // itself.
            return static_cast<NVItem &>(object).hideOperation();
        } };
    const auto operationPath = [&](const char *key) {
        return std::vector<KeyPathLink> { operationLink, KeyPathLink { QLatin1String(key), {} } };
    };
    const auto itemPath = [](const char *key) {
        return std::vector<KeyPathLink> { KeyPathLink { QLatin1String(key), {} } };
    };
    performBlockDisablingActions([&] {
        m_bindings.push_back(KeyPathBinding::make<NVItem, bool>(
            item, itemPath("quickHide"), [](const NVItem &item) { return item.quickHide(); },
            [this](bool value) { setItemIsAbleToQuickHide(value); }));
        m_bindings.push_back(KeyPathBinding::make<NVItem, bool>(
            item, itemPath("isHidden"), [](const NVItem &item) { return item.isHidden(); },
            [this](bool value) { setItemIsHidden(value); }));
        // Without a hide operation the bindings on its keys deliver false or 0, so
        // setProcessing(false) gives the idle look even when m_processing is left over from the
        // previous item.
        m_bindings.push_back(KeyPathBinding::make<NVHideOperationState, bool>(
            item, operationPath("isExecuting"),
            [](const NVHideOperationState &operation) { return operation.isExecuting(); },
            [this](bool value) { setProcessing(value); }));
        // The operation's progress is a share from 0 to 1; the switch shows percent.
        m_bindings.push_back(KeyPathBinding::make<NVHideOperationState, double>(
            item, operationPath("progress"),
            [](const NVHideOperationState &operation) { return operation.progress() * 100.0; },
            [this](double value) { setProgressValue(value); }));
        m_bindings.push_back(KeyPathBinding::make<NVHideOperationState, unsigned>(
            item, operationPath("resultState"),
            [](const NVHideOperationState &operation) { return unsigned(operation.resultState()); },
            [this](unsigned value) { setOperationResult(value); }));
        m_bindings.push_back(KeyPathBinding::make<NVHideOperationState, bool>(
            item, operationPath("isWaiting"),
            [](const NVHideOperationState &operation) { return operation.isWaiting(); },
            [this](bool value) { setWaiting(value); }));
    });
}

void NVSwitchButton::unbind()
{
    performBlockDisablingActions([this] {
        m_bindings.clear();
        // Delayed steps belong to the item that was bound; a reused row must not receive them.
        m_waitingTextTimer.stop();
        m_emptyFillTimer.stop();
    });
}

QString NVSwitchButton::barImage(bool menu, bool hovered)
{
    if (hovered)
        return QStringLiteral("SwitcherBarSelected");
    return menu ? QStringLiteral("SwitcherBarMenu") : QStringLiteral("SwitcherBarGrey");
}

// Hover wins over both other flags; otherwise the menu has its own pair of colours for hidden and
// visible.
QString NVSwitchButton::knobImage(bool hidden, bool menu, bool hovered)
{
    if (hovered)
        return QStringLiteral("SwitcherKnobSelected");
    if (hidden)
        return menu ? QStringLiteral("SwitcherKnobBlue") : QStringLiteral("SwitcherKnobGreyLight");
    return menu ? QStringLiteral("SwitcherKnobOrange") : QStringLiteral("SwitcherKnobYellow");
}

// A run parks the knob at the visible end whatever the item's state, as the place of the cancel
// knob.
QPointF NVSwitchButton::knobPositionForHidden(bool hidden, bool processing) const
{
    const qreal x = processing ? kVisibleKnobX : (hidden ? kHiddenKnobX : kVisibleKnobX);
    return QPointF(x, kKnobCentreY);
}

// In unflipped coordinates, like knobFrame(); paintEvent() maps both. At the hinted size of 72 by
// 28 the idle ring spans x 25 to 70, and during a run 49 to 69, which does not follow the widget's
// width.
QRectF NVSwitchButton::focusRingMaskRect() const
{
    const QRectF inset = QRectF(rect()).adjusted(4, 2, -4, -2);
    if (m_processing)
        return QRectF(49, inset.y(), 20, inset.height());
    return QRectF(inset.x() + 21, inset.y(), inset.width() - 19, inset.height());
}

QRectF NVSwitchButton::knobFrame() const
{
    return QRectF(m_knobX.shown - kKnobSize / 2, kKnobCentreY - kKnobSize / 2, kKnobSize, kKnobSize);
}

void NVSwitchButton::setItemIsHidden(bool hidden)
{
    m_itemIsHidden = hidden;
    // While a run shows its progress look the cancel knob stays; the look of the new state comes when the
    // run ends, whichever notice arrives first.
    if (m_processing && !m_itemIsAbleToQuickHide)
        return;
    setKnobImage(knobImage(hidden, m_isInMenu, m_hovered));
    setKnobCentreX(knobPositionForHidden(hidden, false).x());
    setStatus(QStringLiteral("Visible"), hidden ? m_statusLabelColorHidden : m_statusLabelColorVisible);
}

// While the operation waits the knob fades out, the track turns striped and presses are refused.
// The text changes only if the wait outlasts kWaitingTextDelay, so a short wait does not make the
// label flicker.
void NVSwitchButton::setWaiting(bool waiting)
{
    if (waiting) {
        m_waitingTextTimer.start();
        setAnimated(m_knobOpacity, 0);
        setTrackImage(
            m_isInMenu ? QStringLiteral("SwitherProgressWaitingMenu") : QStringLiteral("SwitherProgressWaiting"));
    } else {
        m_waitingTextTimer.stop();
        if (operationWasFailedOrCanceled()) {
            platform::consoleLog("Waiting Cancelled");
            setStatus(QStringLiteral("Visible"), m_itemIsHidden ? m_statusLabelColorHidden : m_statusLabelColorVisible);
        }
        setTrackImage(barImage(m_isInMenu, m_hovered));
    }
    // Set before the opacity is asked for, since shownKnobOpacity() returns 0 while m_waiting is
    // true and the knob would stay faded out.
    m_waiting = waiting;
    if (!waiting)
        setAnimated(m_knobOpacity, shownKnobOpacity());
}

void NVSwitchButton::showWaitingState()
{
    if (m_waiting)
        setStatus(QStringLiteral("Waiting..."), m_itemIsHidden ? m_statusLabelColorHidden : m_statusLabelColorVisible);
}

// Switches between the run look, with progress fill and cancel knob, and the idle look. For an
// item with quick hide the start of a run changes only the flag, while the end still goes through
// the full reset.
void NVSwitchButton::setProcessing(bool processing)
{
    // Must be set before the idle branch below: setItemIsHidden() can return early while
    // m_processing is true, and the cancel knob would remain.
    m_processing = processing;
    if (processing && m_itemIsAbleToQuickHide)
        return;
    setAnimated(m_progressOpacity, processing ? 1.0 : 0.0);
    if (m_widthConstraint)
        m_widthConstraint(processing ? kProcessingConstraint : kIdleConstraint, !m_actionsDisabled);
    if (processing) {
        // A fill still emptying from the previous run must not empty this one.
        m_emptyFillTimer.stop();
        setStatus(
            m_itemIsHidden ? QStringLiteral("Unhiding...") : QStringLiteral("Hiding..."), m_statusLabelColorVisible);
        setKnobCentreX(knobPositionForHidden(m_itemIsHidden, true).x());
        setKnobImage(QStringLiteral("SwitcherCancel"));
        setToolTip(platform::localizedString(QStringLiteral("Cancel operation")));
    } else {
        // The idle look of the current state: unchanged after a failed or cancelled run, the new one after a
        // successful run whose hidden flag changed while the run showed.
        setItemIsHidden(m_itemIsHidden);
        // The fill is emptied later by the timer, so it does not start running back to zero just
        // as it begins to fade out.
        m_emptyFillTimer.start();
        setToolTip(platform::localizedString(QStringLiteral("Switch to hide or unhide file")));
    }
    setAnimated(m_trackX, barLayerPostitionProcessing(processing));
    update(); // the focus ring follows the knob
}

// Values set with actions disabled, as during bind(), jump to their place; later ones glide.
// Before setupLayer() there is no layer and the value is only stored.
void NVSwitchButton::setProgressValue(double progress)
{
    m_progressValue = progress;
    if (m_progressLayer)
        m_progressLayer->setCurrentProgress(progress, !m_actionsDisabled);
}

namespace {

// Lets a hide request report a refusal without keeping the button alive: it holds a QPointer,
// which turns null when the button is destroyed.
class SwitchRequestSender : public NVHideRequestSender
{
public:
    explicit SwitchRequestSender(NVSwitchButton *button)
        : m_button(button)
    { }

    void processingRefused() override
    {
        // The queued call gets its own copy of the pointer, since this sender may be gone when it
        // runs. It runs on the application object's thread, at once if already there, and tests
        // the button there because it may have been destroyed in between.
        QPointer<NVSwitchButton> button = m_button;
        QMetaObject::invokeMethod(
            qApp,
            [button] {
                if (button)
                    button->processingRefused();
            },
            Qt::AutoConnection);
    }

private:
    QPointer<NVSwitchButton> m_button;
};

} // namespace

std::shared_ptr<NVHideRequestSender> NVSwitchButton::requestSender()
{
    return std::make_shared<SwitchRequestSender>(this);
}

// A drag leaves the knob at the end where it was dropped. A refused request need not bring a state
// notice, so the knob is moved back here: a hidden item dragged to visible returns to
// kHiddenKnobX.
void NVSwitchButton::processingRefused()
{
    setKnobCentreX(knobPositionForHidden(m_itemIsHidden, m_processing).x());
}

void NVSwitchButton::setHovered(bool hovered)
{
    m_hovered = hovered;
    if (!m_isInMenu)
        return;
    performBlockDisablingActions([this, hovered] {
        if (!m_processing)
            setKnobImage(knobImage(m_itemIsHidden, m_isInMenu, hovered));
        // The waiting track stays while the operation waits.
        if (!m_waiting)
            setTrackImage(barImage(m_isInMenu, hovered));
    });
}

void NVSwitchButton::setControlIsActive(bool active)
{
    m_controlIsActive = active;
    if (m_knobOpacity.target > 0)
        performBlockDisablingActions([this] { setAnimated(m_knobOpacity, shownKnobOpacity()); });
}

qreal NVSwitchButton::shownKnobOpacity() const
{
    if (m_waiting || !isEnabled())
        return 0;
    return m_controlIsActive ? 1.0 : 0.65;
}

// Within the block setAnimated() applies its targets at once. The former flag is restored rather
// than cleared, so a nested block does not switch animation back on for the rest of the outer one.
void NVSwitchButton::performBlockDisablingActions(const std::function<void()> &block)
{
    const bool wasDisabled = m_actionsDisabled;
    m_actionsDisabled = true;
    block();
    m_actionsDisabled = wasDisabled;
}

// Target is where the value is headed, shown is what is painted. The stop comes first, or a
// running animation would overwrite a value set directly. A new animation starts from the shown
// value, so a knob caught halfway turns round without a jump.
void NVSwitchButton::setAnimated(Animated &value, qreal target)
{
    value.target = target;
    value.animation->stop();
    if (m_actionsDisabled || value.shown == target) {
        value.shown = target;
        placeProgressLayer();
        update();
        return;
    }
    value.animation->setStartValue(value.shown);
    value.animation->setEndValue(target);
    value.animation->start();
}

void NVSwitchButton::setTrackImage(const QString &name)
{
    m_trackImage = name;
    update();
}

void NVSwitchButton::setKnobImage(const QString &name)
{
    m_knobImage = name;
    update();
}

void NVSwitchButton::setStatus(const QString &key, const QColor &color)
{
    if (!m_statusLabel)
        return;
    m_statusLabel->setText(platform::localizedString(key));
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, color);
    m_statusLabel->setPalette(palette);
}

// The layer is a child widget, so it must be moved over the track by hand whenever the track
// slides or the switch is resized.
void NVSwitchButton::placeProgressLayer()
{
    if (!m_progressLayer)
        return;
    const YFlip flip = YFlip::within(rect());
    m_progressLayer->setGeometry(flip.map(QRectF(QPointF(m_trackX.shown, kTrackY), kTrackSize)).toRect());
    m_progressLayer->setOpacity(m_progressOpacity.shown);
}

void NVSwitchButton::paintEvent(QPaintEvent *)
{
    if (m_trackImage.isEmpty())
        return; // not set up
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const YFlip flip = YFlip::within(rect());
    paintTrack(painter, flip.map(QRectF(QPointF(m_trackX.shown, kTrackY), kTrackSize)).adjusted(0.5, 0.5, -0.5, -0.5),
        m_trackImage);
    if (m_knobOpacity.shown > 0) {
        painter.setOpacity(m_knobOpacity.shown);
        paintKnob(painter, flip.map(knobFrame()), m_knobImage);
        painter.setOpacity(1);
    }
    if (hasFocus()) {
        const QRectF ring = flip.map(focusRingMaskRect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(controlpalette::withAlpha(controlpalette::accentColor(), 0.8), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

void NVSwitchButton::keyPressEvent(QKeyEvent *event)
{
    // The space bar presses a focused button, as a click does; a waiting switch takes no press.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && !m_waiting) {
        sendAction();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Maps into the coordinates of knobFrame(), through the same flip paintEvent() draws with, so hit
// tests match the painted knob.
QPointF NVSwitchButton::locationOf(QMouseEvent *event) const
{
    return YFlip::within(rect()).map(event->position());
}

void NVSwitchButton::mousePressEvent(QMouseEvent *event)
{
    m_tracking = Tracking::None;
    if (event->button() != Qt::LeftButton || m_waiting) {
        event->ignore(); // to the row behind
        return;
    }
    const QPointF location = locationOf(event);
    // A press left of the threshold is not for the switch: it clicks m_superButton in the menu and
    // is otherwise ignored, so it goes on to the parent. At a width of 72 the limit is 24 when
    // idle and 51 during a run.
    const qreal threshold = m_processing ? width() - 21 : 24;
    if (location.x() < threshold) {
        if (m_isInMenu && m_superButton) {
            m_superButton->click();
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    event->accept();
    if (m_processing) {
        m_tracking = Tracking::Cancel;
        // The frame is kept as it was at the press, so later moves and the release are tested
        // against the same area even if the knob is still sliding.
        m_cancelFrame = knobFrame();
        m_pressed = m_cancelFrame.contains(location);
        performBlockDisablingActions([this] {
            setKnobImage(m_pressed ? QStringLiteral("SwitcherCancelPressed") : QStringLiteral("SwitcherCancel"));
        });
        return;
    }
    m_tracking = Tracking::Press;
    m_dragStartedHidden = m_itemIsHidden;
    m_lastX = location.x();
    setTrackImage(QStringLiteral("SwitcherBarPressed"));
}

void NVSwitchButton::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF location = locationOf(event);
    switch (m_tracking) {
    case Tracking::None:
        event->ignore();
        return;
    case Tracking::Cancel:
        m_pressed = m_cancelFrame.contains(location);
        performBlockDisablingActions([this] {
            setKnobImage(m_pressed ? QStringLiteral("SwitcherCancelPressed") : QStringLiteral("SwitcherCancel"));
        });
        break;
    case Tracking::Press:
    case Tracking::Drag:
        // Any move turns the press into a drag, without a minimum distance, so after even a slight
        // move the drop position decides instead of a plain toggle.
        m_tracking = Tracking::Drag;
        m_lastX = location.x();
        performBlockDisablingActions([this] { setKnobCentreX(std::clamp(m_lastX, kHiddenKnobX, kVisibleKnobX)); });
        break;
    }
    event->accept();
}

void NVSwitchButton::mouseReleaseEvent(QMouseEvent *event)
{
    const Tracking tracking = m_tracking;
    // Cleared before the action runs, so that an event handled inside it does not find a press
    // still in progress.
    m_tracking = Tracking::None;
    if (event->button() != Qt::LeftButton || tracking == Tracking::None) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointF location = locationOf(event);
    switch (tracking) {
    case Tracking::None:
        break;
    case Tracking::Cancel:
        m_pressed = m_cancelFrame.contains(location);
        performBlockDisablingActions([this] { setKnobImage(QStringLiteral("SwitcherCancel")); });
        if (m_pressed)
            sendAction();
        break;
    case Tracking::Press:
        setTrackImage(barImage(m_isInMenu, m_hovered));
        sendAction();
        break;
    case Tracking::Drag: {
        setTrackImage(barImage(m_isInMenu, m_hovered));
        const bool toVisible = location.x() >= kDecisionX;
        setKnobCentreX(toVisible ? kVisibleKnobX : kHiddenKnobX);
        // A request is sent only when the drop differs from the state at the press. Started hidden
        // (true) and dropped at the visible end (true) sends, as does visible to hidden (false,
        // false); hidden dropped at the hidden end (false, true) only slides the knob back.
        if (toVisible == m_dragStartedHidden)
            sendAction();
        break;
    }
    }
}

void NVSwitchButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        setAnimated(m_knobOpacity, shownKnobOpacity());
}

bool NVSwitchButton::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Every widget of a window hears of the window's activation through these two events.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        setControlIsActive(isActiveWindow());
    return handled;
}

void NVSwitchButton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeProgressLayer();
}

// Toggle and cancel share this one callback, which gets only the button, so the receiver has to
// tell the two apart itself.
void NVSwitchButton::sendAction()
{
    if (m_action)
        m_action(this);
}
