#pragma once

#include <QVariantAnimation>
#include <QWidget>

// The small progress bar inside the hide/unhide switch's track and in the activity strip: a fill clipped to
// the progress in percent, over a background bar in the activity strip. Every change of the progress glides
// from the value on screen to the new one in 0.2 s with an ease-out curve.
class NVProgressLayer : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kGlideDuration = 200; // ms

    explicit NVProgressLayer(QWidget *parent = nullptr);

    bool isInActivity() const { return m_isInActivity; }
    void setIsInActivity(bool isInActivity);
    bool isInMenuApp() const { return m_isInMenuApp; }
    void setIsInMenuApp(bool isInMenuApp);

    // The progress in percent as set; the drawing glides towards it.
    double currentProgress() const { return m_currentProgress; }
    // Without `animated` the fill shows the new value at once.
    void setCurrentProgress(double progress, bool animated = true);
    // The progress on screen at this moment of the glide.
    double shownProgress() const { return m_shownProgress; }
    // Glides the fill back to empty.
    void nullCurrentProgress() { setCurrentProgress(0); }

    // The whole layer's opacity, 0 to 1 (the switch hides the fill while no run shows).
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    // The width of the fill for `progress` percent of `innerWidth`: the smallest whole number not below the
    // share (single precision), within 0 and the inner width.
    static int fillWidth(double progress, double innerWidth);

    // Draws the layer's look into `rect` of `painter`.
    void paint(QPainter &painter, const QRectF &rect) const;

    QVariantAnimation *glide() { return &m_glide; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_isInActivity = false;
    bool m_isInMenuApp = false;
    double m_currentProgress = 0;
    double m_shownProgress = 0;
    qreal m_opacity = 1.0;
    QVariantAnimation m_glide;
};
