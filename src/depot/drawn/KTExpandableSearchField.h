#pragma once

#include <QSize>
#include <QWidget>

#include <functional>

class KTStaticCancelSearchField;
class QAbstractButton;

// A compact search control: a search button that widens, with an animation, into a search field. Escape or the
// cancel button on the empty field shrinks it back. Toggles during an animation are ignored.
class KTExpandableSearchField : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCollapsedWidth = 35;
    static constexpr int kHeight = 28;
    static constexpr int kDurationMs = 230;

    explicit KTExpandableSearchField(QWidget *parent = nullptr);

    bool searchIsActive() const { return m_searchIsActive; }
    bool animationInProgress() const { return m_animationInProgress; }
    KTStaticCancelSearchField *searchField() const { return m_searchField; }
    QAbstractButton *searchButton() const { return m_searchButton; }

    // The expanded width written as text, as a form sets it; an unreadable text keeps the default of 135.
    void setExpandedWidth(const QString &expandedWidth);
    QSize searchExpandedSize() const { return m_searchExpandedSize; }

    // In a layout the control's width goes through `setWidth` (e.g. a fixed width) instead of its geometry.
    void setOnAutoLayout(const std::function<void(int)> &setWidth);
    bool isOnAutoLayout() const { return static_cast<bool>(m_searchWidthConstraint); }

    void activateSearchField();
    void activateSearchFieldAnimated(bool animated);
    void collapseSearchFieldIfNeeded();

    QSize sizeHint() const override;

signals:
    void animationFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyWidth(const QRect &frame);

    bool m_searchIsActive = false;
    bool m_animationInProgress = false;
    QSize m_searchExpandedSize { 135, kHeight };
    std::function<void(int)> m_searchWidthConstraint;
    KTStaticCancelSearchField *m_searchField;
    QAbstractButton *m_searchButton;
};
