#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class KeyPathBinding;
class NVHideRequestSender;
class NVItem;
class NVProgressLayer;

// The on/off switch of an item row: shows whether the item is hidden, hides or unhides it when clicked or
// when its knob is dragged across, shows a waiting look while the item's operation is queued and, while the
// operation runs, becomes a small progress bar with a cancel knob. It is driven by bindings to the item and
// its current hide operation and never talks to the hiding engine: its action goes to its owner, which
// decides between hide, unhide and cancel. Geometry is y-up in the switch's own coordinates. Main thread.
class NVSwitchButton : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kHiddenKnobX = 36;
    static constexpr qreal kVisibleKnobX = 59;
    static constexpr qreal kDecisionX = 47.5;
    static constexpr qreal kKnobCentreY = 14;
    static constexpr qreal kIdleTrackX = 28;
    static constexpr qreal kProcessingTrackX = 4;
    static constexpr qreal kTrackY = 4;
    static constexpr int kActionDuration = 250; // ms, the implicit animation of position and opacity changes
    static constexpr int kWaitingTextDelay = 200; // ms
    static constexpr int kEmptyFillDelay = 250; // ms

    explicit NVSwitchButton(QWidget *parent = nullptr);
    ~NVSwitchButton() override;

    // Builds the parts and the initial look; the owner calls it once, right after making the row.
    void setupLayer();

    // The six bindings to the row's item: quick-hide, hidden flag, and the hide operation's running flag,
    // progress, result and waiting flag. The item's operation is replaced at every request; the bindings
    // follow the new one. Binding and unbinding take the new state without animation.
    void bind(const std::shared_ptr<NVItem> &item);
    void unbind();

    // The owner's action (hide, unhide or cancel, decided by the owner from the item's state).
    void setSwitcherAction(std::function<void(NVSwitchButton *sender)> action) { m_action = std::move(action); }
    // Sent by the hide manager for a request it did not take: puts the knob back.
    void processingRefused();
    // The switch as the sender of a hide or unhide request: forwards the manager's refusals to the switch on
    // the main thread while the switch lives; the owner passes it with the request.
    std::shared_ptr<NVHideRequestSender> requestSender();

    // Fields set by the row.
    bool isInMenu() const { return m_isInMenu; }
    void setIsInMenu(bool isInMenu) { m_isInMenu = isInMenu; }
    void setSuperButton(QAbstractButton *button) { m_superButton = button; }
    void setStatusLabel(QLabel *label) { m_statusLabel = label; }
    // Told the room the row makes for the progress look: -19 idle, 5 while a run shows; animated or not.
    void setWidthConstraint(std::function<void(qreal constant, bool animated)> constraint)
    {
        m_widthConstraint = std::move(constraint);
    }

    // Binding targets.
    bool itemIsHidden() const { return m_itemIsHidden; }
    void setItemIsHidden(bool hidden);
    bool itemIsAbleToQuickHide() const { return m_itemIsAbleToQuickHide; }
    void setItemIsAbleToQuickHide(bool quickHide) { m_itemIsAbleToQuickHide = quickHide; }
    bool isProcessing() const { return m_processing; }
    void setProcessing(bool processing);
    bool isWaiting() const { return m_waiting; }
    void setWaiting(bool waiting);
    double progressValue() const { return m_progressValue; }
    void setProgressValue(double progress);
    unsigned operationResult() const { return m_operationResult; }
    void setOperationResult(unsigned result) { m_operationResult = result; }
    bool operationWasFailedOrCanceled() const { return m_operationResult == 2 || m_operationResult == 3; }

    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    bool controlIsActive() const { return m_controlIsActive; }
    void setControlIsActive(bool active);

    // Runs `block` with every look change applied at once, without animation.
    void performBlockDisablingActions(const std::function<void()> &block);

    // The looks by name: the track and knob pictures the switch shows.
    static QString barImage(bool menu, bool hovered);
    static QString knobImage(bool hidden, bool menu, bool hovered);
    QString trackImageName() const { return m_trackImage; }
    QString knobImageName() const { return m_knobImage; }
    // Positions and opacities as set (the targets of running animations), y-up.
    QPointF knobPositionForHidden(bool hidden, bool processing) const;
    static qreal barLayerPostitionProcessing(bool processing) { return processing ? kProcessingTrackX : kIdleTrackX; }
    qreal knobCentreX() const { return m_knobX.target; }
    qreal trackX() const { return m_trackX.target; }
    qreal knobOpacity() const { return m_knobOpacity.target; }
    qreal progressOpacity() const { return m_progressOpacity.target; }
    // The keyboard focus ring's rectangle, y-up: around the cancel knob while processing, else the track.
    QRectF focusRingMaskRect() const;
    // The knob's frame on screen, y-up.
    QRectF knobFrame() const;
    NVProgressLayer *progressLayer() const { return m_progressLayer; }
    QColor statusLabelColorVisible() const { return m_statusLabelColorVisible; }
    QColor statusLabelColorHidden() const { return m_statusLabelColorHidden; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A look value that changes with the implicit animation unless actions are disabled.
    struct Animated
    {
        qreal target = 0;
        qreal shown = 0;
        QVariantAnimation *animation = nullptr;
    };
    enum class Tracking { None, Cancel, Press, Drag };

    void setAnimated(Animated &value, qreal target);
    void setKnobCentreX(qreal x) { setAnimated(m_knobX, x); }
    void setTrackImage(const QString &name);
    void setKnobImage(const QString &name);
    void setStatus(const QString &key, const QColor &color);
    qreal shownKnobOpacity() const;
    void showWaitingState();
    void placeProgressLayer();
    void sendAction();
    // An event's location in the switch's y-up coordinates.
    QPointF locationOf(QMouseEvent *event) const;

    bool m_itemIsHidden = true;
    bool m_itemIsAbleToQuickHide = false;
    bool m_isInMenu = false;
    bool m_processing = false;
    bool m_waiting = false;
    double m_progressValue = 0;
    unsigned m_operationResult = 0;
    bool m_hovered = false;
    bool m_controlIsActive = false;
    bool m_actionsDisabled = false;

    QString m_trackImage;
    QString m_knobImage;
    Animated m_knobX;
    Animated m_trackX;
    Animated m_knobOpacity;
    Animated m_progressOpacity;
    NVProgressLayer *m_progressLayer = nullptr;
    QColor m_statusLabelColorVisible;
    QColor m_statusLabelColorHidden;
    QTimer m_waitingTextTimer;
    QTimer m_emptyFillTimer;

    Tracking m_tracking = Tracking::None;
    bool m_pressed = false;
    QRectF m_cancelFrame;
    bool m_dragStartedHidden = false;
    qreal m_lastX = 0;

    QPointer<QAbstractButton> m_superButton;
    QPointer<QLabel> m_statusLabel;
    std::function<void(qreal, bool)> m_widthConstraint;
    std::function<void(NVSwitchButton *)> m_action;
    std::vector<std::unique_ptr<KeyPathBinding>> m_bindings;
};
