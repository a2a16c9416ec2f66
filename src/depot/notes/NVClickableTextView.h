#pragma once

#include <QTextEdit>

class QFocusEvent;
class QKeyEvent;
class QMimeData;

// The note body's text view. Whatever is pasted or dropped becomes part of the note itself: pictures (image
// data, local image files, images that rich text carries inline as data URLs) are held by the document as images
// of its own, and pasted rich text keeps no reference to anything outside the note: images and backgrounds it
// only names (files, web addresses) are left out. Copying puts the selection's images inline into the copied
// rich text, so cutting and pasting an image within or between notes keeps it.
//
// The desktop's formatting keys (bold, italic, underline: Ctrl+B, Ctrl+I, Ctrl+U) switch that style of the
// selection, or of what is typed next.
//
// An insertion is refused (with a beep) when a stored note could not be read back with it: a picture beyond the
// limits of NVNoteContent, or a note that would outgrow NVNoteContent::kMaximumSize.
class NVClickableTextView : public QTextEdit
{
    Q_OBJECT

public:
    explicit NVClickableTextView(QWidget *parent = nullptr);

signals:
    // The keyboard focus went elsewhere; not sent for the view's own context menu.
    void didLoseFocus();

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
