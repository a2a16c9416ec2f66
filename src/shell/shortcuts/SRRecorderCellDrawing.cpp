// The recorder's painting in its two styles: style 0, a flat pill that turns into the highlight gradient with
// a snapback button while recording; style 1, a pill in which the idle and the recording views slide into
// each other during the transition. Everything is drawn as vectors, sharp at any device pixel ratio.
#include "shell/shortcuts/SRRecorderCell.h"

#include "shell/shortcuts/SRSharedImageProvider.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

// The corner radius is half the height, so both ends become half circles: a rectangle 22 high gets
// a radius of 11.
QPainterPath pill(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    return path;
}

// Draws a shared vector image at its natural size with its top left corner at `origin`. The save
// and restore pair keeps the translation and the opacity from reaching whatever is painted next.
void drawImage(QPainter &painter, const QString &name, const QPointF &origin, qreal opacity = 1.0)
{
    const QSizeF size = SRSharedImageProvider::sizeOfImageWithName(name);
    painter.save();
    // Multiplied rather than set, so a fade already on the painter is kept: 0.5 on the painter and
    // 0.5 here give 0.25.
    painter.setOpacity(painter.opacity() * opacity);
    painter.translate(origin);
    SRSharedImageProvider::drawImageWithName(name, painter, size);
    painter.restore();
}

struct TextLook
{
    QFont font;
    QColor colour;
};

// The look of prompts and of text shown while recording. It borrows the palette's disabled colour
// even when the control is enabled, and is one pixel smaller than `plainText`, which shows a
// stored combination.
TextLook dimText(const QPalette &palette)
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    return { font, palette.color(QPalette::Disabled, QPalette::Text) };
}

TextLook plainText(const QPalette &palette)
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    return { font, palette.color(QPalette::Active, QPalette::Text) };
}

// Centred on the rectangle's middle, cut at the end when too long.
void drawText(QPainter &painter, const QString &text, const QRectF &rect, const TextLook &look, qreal alpha = 1.0)
{
    painter.save();
    painter.setFont(look.font);
    QColor colour = look.colour;
    // Scales the colour's own alpha, so a palette colour that is already translucent stays so when
    // `alpha` is 1.
    colour.setAlphaF(colour.alphaF() * alpha);
    painter.setPen(colour);
    // Measured with the same font that was set on the painter; with another font the text would be
    // cut at the wrong width.
    const QFontMetricsF metrics(look.font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

QColor frameColour(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Mid);
}

// The path lies 1 outside `frame` and the pen is 2.5 wide, so the ring covers from 0.25 inside the
// frame to 2.25 outside it. The caller must leave that much room around the frame and have no clip
// set to the pill.
void drawFocusRing(QPainter &painter, const QRectF &frame, const QPalette &palette)
{
    QColor ring = palette.color(QPalette::Active, QPalette::Highlight);
    ring.setAlphaF(0.7);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ring, 2.5));
    painter.drawPath(pill(frame.adjusted(-1, -1, 1, 1)));
    painter.restore();
}

} // namespace

// Drawing only reads these two colours, so this has to run before the first recording is painted
// and again after a palette change. The factors scale the brightness: a highlight of value 200
// gives 160 at the bottom and 240 at the top.
void SRRecorderCell::_createGradient(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Active, QPalette::Highlight);
    m_gradientBottom = base.darker(125);
    m_gradientTop = base.lighter(120);
    m_gradientBottom.setAlphaF(0.9);
    m_gradientTop.setAlphaF(0.9);
}

// Works out the texts and the button image once for both styles, then paints by `m_style`. It
// changes no state of the cell, so the transition, hover and press fields must be up to date
// before the repaint. The outer save is matched by a restore on each of the two ways out.
void SRRecorderCell::drawWithFrame(
    QPainter &painter, const QRectF &cellFrame, const QPalette &palette, bool showsFocus) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool empty = _isEmpty();
    const bool enabled = isEnabled();
    // Pressed needs the button held and the pointer over the active button; just one of the two
    // gives the rollover look, neither the plain image.
    const QString removeName = QStringLiteral("SRRemoveShortcut")
        + (m_mouseDown && m_mouseInsideTrackingArea          ? QStringLiteral("Pressed")
                : (m_mouseDown || m_mouseInsideTrackingArea) ? QStringLiteral("Rollover")
                                                             : QString());
    QString recordingText;
    // Modifiers that are valid so far are shown as glyphs, with the prompt standing in when there
    // are none. Otherwise hovering the snapback button tells what a click on it would do.
    if (_validModifierFlags(m_recordingFlags)) {
        recordingText = SRStringForCocoaModifierFlags(m_recordingFlags);
        if (recordingText.isEmpty())
            recordingText = SRLocalizedString(QStringLiteral("Type shortcut"));
    } else {
        recordingText = m_mouseInsideTrackingArea ? SRLocalizedString(QStringLiteral("Use old shortcut"))
                                                  : SRLocalizedString(QStringLiteral("Type shortcut"));
    }
    const QString idleText = empty ? SRLocalizedString(QStringLiteral("Click to record shortcut")) : keyComboString();
    const QColor fieldColour = palette.color(QPalette::Active, QPalette::Base);

    if (m_style == 0) {
        const QRectF frame = cellFrame;
        QRectF field = frame;
        if (m_isRecording) {
            painter.save();
            // The clip is confined by the inner save and restore, as the snapback image and the
            // field are painted after it.
            painter.setClipPath(pill(frame));
            QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
            gradient.setColorAt(0, m_gradientTop);
            gradient.setColorAt(1, m_gradientBottom);
            painter.fillPath(pill(frame), gradient);
            if (m_mouseInsideTrackingArea)
                painter.fillPath(pill(frame), QColor(0, 0, 0, m_mouseDown ? 102 : 51));
            painter.restore();
            drawImage(painter, QStringLiteral("SRSnapback"), _snapbackRectForFrame(frame).topLeft());
            // The field covers the gradient except for a 2 wide border and a strip at the right
            // for the snapback button. In a frame 160 wide it runs from 2 to 143, which leaves 17.
            field = QRectF(frame.x() + 2, frame.y() + 2, frame.width() - 19, frame.height() - 4);
        }
        painter.save();
        painter.setClipPath(pill(field));
        painter.fillRect(field, fieldColour);
        painter.restore();
        if (!m_isRecording) {
            painter.setPen(QPen(frameColour(palette), 1));
            painter.setBrush(Qt::NoBrush);
            // Moved in by half a pixel so that the 1 wide pen falls on whole pixels and stays
            // within the frame.
            painter.drawPath(pill(field.adjusted(0.5, 0.5, -0.5, -0.5)));
            if (!empty && enabled)
                drawImage(painter, removeName, _removeButtonRectForFrame(frame).topLeft());
        }
        // Leaves 6 at each side, then takes off the button on the right, so the text is centred in
        // the free part and not in the whole pill. The remove button's room is kept even when a
        // disabled control doesn't show it, so the text does not jump.
        qreal width = frame.width() - 12;
        if (m_isRecording)
            width -= _snapbackRectForFrame(frame).width();
        else if (!empty)
            width -= _removeButtonRectForFrame(frame).width();
        const QRectF textRect(frame.x() + 6, frame.y(), width, frame.height());
        const bool dim = m_isRecording || empty;
        drawText(
            painter, m_isRecording ? recordingText : idleText, textRect, dim ? dimText(palette) : plainText(palette));
        if (showsFocus)
            drawFocusRing(painter, frame, palette);
        painter.restore();
        return;
    }

    // Style 1.
    const QRectF frame = cellFrame.adjusted(0.5, 0.5, -0.5, -0.5);
    // Only the easing of the progress is decided here; fades and shift below all derive from this
    // one value, which keeps them in step.
    const double eased = SRAnimationEaseInOut(m_transitionProgress);
    double recordingAlpha = 1;
    double idleAlpha = 1;
    // How far the two stacked views are moved up: 0 shows the idle view, a full frame height the
    // recording view. With a height of 20 and an eased value of 0.25, the way in gives a shift of
    // 5 and a recording alpha of 0.25; the way back gives 15 and 0.75.
    double shift = m_isRecording ? frame.height() : 0;
    if (m_isAnimatingNow) {
        if (m_isAnimatingTowardsRecording) {
            recordingAlpha = eased;
            idleAlpha = 1 - eased;
            shift = frame.height() * eased;
        } else {
            recordingAlpha = 1 - eased;
            idleAlpha = eased;
            shift = frame.height() * (1 - eased);
        }
    }
    // With a recording alpha of 0 the recording view is skipped below, and the new combination
    // shows at full strength at once instead of fading in.
    if (m_comboJustChanged) {
        idleAlpha = 1;
        recordingAlpha = 0;
    }
    painter.fillPath(pill(frame), fieldColour);
    painter.setPen(QPen(frameColour(palette), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pill(frame));
    // Two nested saves: the outer one holds the clip to the pill, the inner one the shift. The
    // idle text needs the clip without this shift, so they are undone separately.
    painter.save();
    painter.setClipPath(pill(frame));
    painter.save();
    painter.translate(0, -shift);
    // The recording view lies one frame height below the idle view.
    const QRectF snapback = _snapbackRectForFrame(frame).translated(0, frame.height());
    // The recording view is only ever seen while recording or sliding.
    if (recordingAlpha > 0 && (m_isRecording || m_isAnimatingNow)) {
        const QRectF box(snapback.x() - 1.5, frame.y() + frame.height(), snapback.width() * 1.3 + 3, frame.height());
        painter.save();
        painter.setOpacity(recordingAlpha);
        const bool pressed = m_mouseDown && m_mouseInsideTrackingArea;
        QLinearGradient gradient(box.topLeft(), box.bottomLeft());
        // Pressing darkens both ends of the grey by 0.15: 0.9 to 0.75 at the top, 0.75 to 0.6 at
        // the bottom.
        gradient.setColorAt(
            0, QColor::fromRgbF(pressed ? 0.75f : 0.9f, pressed ? 0.75f : 0.9f, pressed ? 0.75f : 0.9f));
        gradient.setColorAt(
            1, QColor::fromRgbF(pressed ? 0.6f : 0.75f, pressed ? 0.6f : 0.75f, pressed ? 0.6f : 0.75f));
        painter.fillRect(box, gradient);
        painter.setPen(QPen(frameColour(palette).darker(120), 1));
        painter.drawLine(box.topLeft(), box.bottomLeft());
        painter.restore();
        // The opacity set for the box ended with its restore, so the image and the text are given
        // the recording alpha themselves.
        drawImage(painter, QStringLiteral("SRSnapback"), snapback.topLeft() - QPointF(0.5, 0), recordingAlpha);
        const QRectF recordingRect(frame.x(), frame.y() + frame.height(), box.x() - frame.x(), frame.height());
        const bool dim = m_isRecording || m_isAnimatingTowardsRecording || empty;
        drawText(painter, recordingText, recordingRect, dim ? dimText(palette) : plainText(palette), recordingAlpha);
    }
    // Belongs to the idle view and moves with the shift. While recording at rest its alpha is
    // still 1; it is the shift and the clip that take it out of sight, not a fade.
    if (!empty && enabled)
        drawImage(painter, removeName, _removeButtonRectForFrame(frame).topLeft(), idleAlpha);
    painter.restore();
    // The idle text of a combination just recorded stays in place while the rest slides back.
    painter.save();
    if (!m_comboJustChanged)
        painter.translate(0, -shift);
    QRectF idleRect = frame;
    // Ends the text 2 before the remove button; an empty cell has no such button, so its prompt is
    // centred over the full width.
    if (!empty)
        idleRect.setRight(_removeButtonRectForFrame(frame).left() - 2);
    drawText(painter, idleText, idleRect, empty ? dimText(palette) : plainText(palette), idleAlpha);
    painter.restore();
    painter.restore();
    // Painted after the clip has been undone, since most of the ring lies outside the pill.
    if (showsFocus)
        drawFocusRing(painter, frame, palette);
    painter.restore();
}
