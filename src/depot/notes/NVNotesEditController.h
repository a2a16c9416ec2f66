#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class NVClickableTextView;
class NVNote;
class QLineEdit;
class QTextDocument;
class QTimer;

// The notes editor beside the notes list: the shown note's title in the title field and its rich text in the
// body's text view. It writes what is typed into the note: the first change typed into the body saves the note at
// once (its last-used date becomes that moment); while the body is being edited the note is written every two
// seconds when it has unsaved changes, and once more when the editing ends (the body loses the focus, another note
// is shown, commitEditing()). A title field left empty gets the localized "Untitled Note". The writing is the
// note's own (NVNote::save), on its store queue. Main thread.
//
// The depot window decides which note is shown: the notes list's one selected note, or none (no selection, several
// notes selected), which leaves both fields empty and disabled. The note being edited is always the one shown, so
// showing another note first ends the editing of the former and writes it. A note whose stored text cannot be read
// shows an empty, disabled body, so its text is never replaced; its title can still be changed.
class NVNotesEditController : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAutoSaveInterval { 2000 };

    // The widgets stay the caller's; the controller may outlive them.
    NVNotesEditController(QLineEdit *titleField, NVClickableTextView *textView, QObject *parent = nullptr);
    ~NVNotesEditController() override;

    void showNote(const std::shared_ptr<NVNote> &note);
    std::shared_ptr<NVNote> shownNote() const { return m_shownNote; }

    // Ends the editing of the title and the body and writes the shown note, returning once its record is saved.
    // For the application before it locks or quits; does nothing without a note.
    void commitEditing();

    // The first change typed into the body: starts the auto-save timer, makes the shown note current, saves it.
    void textDidBeginEditing();
    // The timer: writes the current note when it has unsaved changes.
    void autoSave();
    // The title field's editing ended: an empty field gets "Untitled Note"; the shown note takes the title.
    void controlTextDidEndEditing();
    // The body's editing ended: stops the timer, writes the current note when it has unsaved changes.
    void textDidEndEditing();

    // The repeating auto-save timer while the body is being edited; null otherwise.
    QTimer *autoSaveTimer() const { return m_autoSaveTimer; }
    // The note shown when the current (or last) editing of the body began.
    std::shared_ptr<NVNote> currentNote() const { return m_currentNote; }
    // The auto-save period, kAutoSaveInterval unless changed; applies to a running timer too.
    void setAutoSaveInterval(std::chrono::milliseconds interval);

private:
    void bodyDidChange();
    void endEditing();

    QPointer<QLineEdit> m_titleField;
    QPointer<NVClickableTextView> m_textView;
    QTextDocument *m_blankDocument; // shown without a note or a readable text
    QTimer *m_autoSaveTimer = nullptr;
    std::chrono::milliseconds m_autoSaveInterval = kAutoSaveInterval;
    std::shared_ptr<NVNote> m_currentNote;
    std::shared_ptr<NVNote> m_shownNote;
    // The body's document while a note is shown; held here too, since the view does not own it.
    std::shared_ptr<QTextDocument> m_document;
    // The note had no text: the document becomes its text at the first change.
    bool m_documentIsNew = false;
};
