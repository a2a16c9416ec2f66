#pragma once

#include <QWidget>

// The counter at the end of a group row: "3/12" (3 of the row's 12 items visible, the 3 in the accent colour)
// or, in dot mode, a dot drawn only while some item is visible. Every counter switches mode together on the
// notices "NVShowCounterNearGroup" and "NVShowIndicatorNearGroup"; the mode starts from the defaults key
// "ShowCounterNearGroup" (dot mode when never written). Clicks go to the row beneath; it never takes focus.
class NVHiddenCounterControl : public QWidget
{
    Q_OBJECT

public:
    explicit NVHiddenCounterControl(QWidget *parent = nullptr);
    ~NVHiddenCounterControl() override;

    quint64 visibleCount() const { return m_visibleCount; }
    void setVisibleCount(quint64 count);
    quint64 totalCount() const { return m_totalCount; }
    void setTotalCount(quint64 count);

    bool shouldShowCount() const { return m_shouldShowCount; }
    void setShouldShowCount(bool shouldShowCount);

    void shouldShowCountNearGroup();
    void shouldNotShowCountNearGroup();

    // The composed counter text and the length of its leading part drawn in the accent colour.
    QString realString() const { return m_realString; }
    int accentLength() const { return m_accentLength; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void composeString();
    void changed();

    quint64 m_visibleCount = 0;
    quint64 m_totalCount = 0;
    bool m_shouldShowCount = false;
    QString m_realString;
    int m_accentLength = 0;
};
