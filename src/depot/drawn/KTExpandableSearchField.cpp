/*
 * Toggles between a narrow search button and a wider search field by fading one into the other
 * while the control's frame changes. The button's click and the field's cancelledWhileEmpty()
 * signal both end in activateSearchFieldAnimated(), which picks the direction from
 * m_searchIsActive. Each new frame goes through applyWidth(), to the layout callback if one is
 * set, else to the geometry. m_animationInProgress blocks a second toggle until the finish step
 * has cleared it, with or without animation.
 */
#include "KTExpandableSearchField.h"

#include "DrawnArt.h"
#include "KTStaticCancelSearchField.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVariantAnimation>

namespace {

// The magnifier button of the collapsed control.
class SearchButton : public QAbstractButton
{
public:
    explicit SearchButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(isDown() ? 0.7 : 1.0);
        // At the collapsed size of 35 by 28 the insets leave 17 by 16 for the magnifier.
        drawnart::paintSearchIcon(painter, QRectF(rect()).adjusted(9, 6, -9, -6), isEnabled());
    }
};

// Gives back the widget's existing opacity effect or installs one. Reusing it matters, as
// setGraphicsEffect() deletes the effect it replaces, and a fade may be running on that one.
QGraphicsOpacityEffect *opacityOf(QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

} // namespace

KTExpandableSearchField::KTExpandableSearchField(QWidget *parent)
    : QWidget(parent)
    , m_searchField(new KTStaticCancelSearchField(this))
    , m_searchButton(new SearchButton(this))
{
    resize(kCollapsedWidth, kHeight);
    m_searchField->hide();
    m_searchField->setFixedCancelButton(true);
    opacityOf(m_searchField)->setOpacity(0);
    connect(m_searchButton, &QAbstractButton::clicked, this, &KTExpandableSearchField::activateSearchField);
    connect(m_searchField, &KTStaticCancelSearchField::cancelledWhileEmpty, this,
        &KTExpandableSearchField::activateSearchField);
}

void KTExpandableSearchField::setExpandedWidth(const QString &expandedWidth)
{
    bool ok = false;
    const float width = expandedWidth.toFloat(&ok);
    // "180.6" gives 181; text that is no number, zero and negative values leave the width as it
    // was. A new width shows at the next expansion.
    if (ok && width > 0)
        m_searchExpandedSize.setWidth(qRound(width));
}

void KTExpandableSearchField::setOnAutoLayout(const std::function<void(int)> &setWidth)
{
    m_searchWidthConstraint = setWidth;
}

void KTExpandableSearchField::activateSearchField()
{
    activateSearchFieldAnimated(true);
}

void KTExpandableSearchField::activateSearchFieldAnimated(bool animated)
{
    if (m_animationInProgress)
        return;
    const QRect frame = geometry();
    // The left edge moves 7 more than the width changes.
    const int delta = m_searchExpandedSize.width() - kCollapsedWidth + 7;
    m_animationInProgress = true;

    // Read before the flag flips below; the finish step captures it to know which of the two
    // widgets to hide.
    const bool collapsing = m_searchIsActive;
    QRect target;
    if (collapsing) {
        if (m_searchField->hasFocus())
            m_searchField->clearFocus();
        // The last expansion hid the button, so it has to be visible again for its fade to be
        // seen.
        m_searchButton->show();
        target = QRect(frame.x() + delta, frame.y(), kCollapsedWidth, kHeight);
    } else {
        m_searchField->show();
        // With the default width the delta is 135 - 35 + 7 = 107: a frame at x 200 expands to x
        // 93, and collapsing adds 107 again to return to 200. Both directions must use the same
        // delta, or the control would drift with each toggle.
        target = QRect(QPoint(frame.x() - delta, frame.y()), m_searchExpandedSize);
    }
    // Flipped before the animation starts, so searchIsActive() and sizeHint() already report the
    // new state while it runs.
    m_searchIsActive = !m_searchIsActive;

    const qreal buttonOpacity = collapsing ? 1 : 0;
    const qreal fieldOpacity = collapsing ? 0 : 1;
    const auto finish = [this, collapsing] {
        m_animationInProgress = false;
        if (collapsing) {
            m_searchField->hide();
        } else {
            // The button is stacked above the field and covers its right end, where the cancel
            // button lies. Even at opacity 0 it would take those clicks, so it must be hidden.
            m_searchButton->hide();
            QPointer<KTStaticCancelSearchField> field = m_searchField;
            QTimer::singleShot(200, this, [field] {
                if (field)
                    field->setFocus(Qt::OtherFocusReason);
            });
        }
        emit animationFinished();
    };

    // Here animationFinished() is emitted before the call returns.
    if (!animated) {
        opacityOf(m_searchButton)->setOpacity(buttonOpacity);
        opacityOf(m_searchField)->setOpacity(fieldOpacity);
        applyWidth(target);
        finish();
        return;
    }

    auto *group = new QParallelAnimationGroup(this);
    const QEasingCurve curve(collapsing ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    for (const auto &[effect, end] : { std::pair { opacityOf(m_searchButton), buttonOpacity },
             std::pair { opacityOf(m_searchField), fieldOpacity } }) {
        // No start value is set, so each fade begins at the effect's current opacity.
        auto *fade = new QPropertyAnimation(effect, "opacity", group);
        fade->setDuration(kDurationMs);
        fade->setEasingCurve(curve);
        fade->setEndValue(end);
        group->addAnimation(fade);
    }
    auto *move = new QVariantAnimation(group);
    move->setDuration(kDurationMs);
    move->setEasingCurve(curve);
    move->setStartValue(frame);
    move->setEndValue(target);
    connect(
        move, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { applyWidth(value.toRect()); });
    group->addAnimation(move);
    connect(group, &QAbstractAnimation::finished, this, finish);
    // The group deletes itself when it stops, and the three animations go with it as its children.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void KTExpandableSearchField::collapseSearchFieldIfNeeded()
{
    if (m_searchIsActive)
        activateSearchFieldAnimated(false);
}

QSize KTExpandableSearchField::sizeHint() const
{
    return m_searchIsActive ? m_searchExpandedSize : QSize(kCollapsedWidth, kHeight);
}

void KTExpandableSearchField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The field is centred, at y 3 for a height of 28. The button keeps to the right edge: x 0 at
    // width 35, x 100 at width 135.
    m_searchField->setGeometry(0, (height() - 22) / 2, width(), 22);
    m_searchButton->setGeometry(width() - kCollapsedWidth, 0, kCollapsedWidth, kHeight);
}

void KTExpandableSearchField::applyWidth(const QRect &frame)
{
    // The callback gets the width alone; the x worked out for the target frame is then unused.
    if (m_searchWidthConstraint)
        m_searchWidthConstraint(frame.width());
    else
        setGeometry(frame);
}
