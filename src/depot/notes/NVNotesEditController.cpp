#include "NVNotesEditController.h"

#include "NVClickableTextView.h"
#include "notes/NVNote.h"
#include "notes/NVNoteContent.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/system/StringTable.h"

#include <QLineEdit>
#include <QTimer>

NVNotesEditController::NVNotesEditController(QLineEdit *titleField, NVClickableTextView *textView, QObject *parent)
    : QObject(parent)
    , m_titleField(titleField)
    , m_textView(textView)
    , m_blankDocument(new NVNoteDocument(this))
{
    if (m_titleField) {
        connect(m_titleField, &QLineEdit::editingFinished, this, &NVNotesEditController::controlTextDidEndEditing);
        m_titleField->clear();
        m_titleField->setEnabled(false);
    }
    if (m_textView) {
        connect(m_textView, &NVClickableTextView::didLoseFocus, this, &NVNotesEditController::textDidEndEditing);
        m_textView->setDocument(m_blankDocument);
        m_textView->setEnabled(false);
    }
}

NVNotesEditController::~NVNotesEditController()
{
    endEditing();
    // The view must not keep a document that may go with this controller.
    if (m_textView)
        m_textView->setDocument(nullptr);
}

void NVNotesEditController::showNote(const std::shared_ptr<NVNote> &note)
{
    if (note == m_shownNote)
        return;
    endEditing();
    if (m_document)
        disconnect(m_document.get(), nullptr, this, nullptr);

    auto document = note ? note->content() : nullptr;
    m_documentIsNew = note && !document && !note->contentUnreadable();
    if (m_documentIsNew)
        document = std::make_shared<NVNoteDocument>();

    m_shownNote = note;
    if (m_titleField) {
        m_titleField->setText(note ? note->title() : QString());
        // A long title reads from its beginning, not scrolled to its end where setText leaves the cursor.
        m_titleField->setCursorPosition(0);
        m_titleField->setEnabled(note != nullptr);
    }
    if (m_textView) {
        m_textView->setDocument(document ? document.get() : m_blankDocument);
        m_textView->setEnabled(document != nullptr);
    }
    // Only now: the view lets go of the former document first, which may have been held here alone.
    m_document = std::move(document);
    // Connected after the view took the document: only changes made in the view count as editing.
    if (m_document)
        connect(m_document.get(), &QTextDocument::contentsChanged, this, &NVNotesEditController::bodyDidChange);
}

void NVNotesEditController::bodyDidChange()
{
    const auto note = m_shownNote;
    if (!note)
        return;
    if (m_documentIsNew) {
        m_documentIsNew = false;
        note->setContent(m_document);
    } else {
        note->setHaveUnsavedChanges(true);
    }
    if (!m_autoSaveTimer)
        textDidBeginEditing();
}

void NVNotesEditController::textDidBeginEditing()
{
    delete m_autoSaveTimer;
    m_autoSaveTimer = new QTimer(this);
    m_autoSaveTimer->setInterval(m_autoSaveInterval);
    connect(m_autoSaveTimer, &QTimer::timeout, this, &NVNotesEditController::autoSave);
    m_autoSaveTimer->start();
    m_currentNote = m_shownNote;
    // At once, so that the note's last-used date is the moment of its first change.
    if (m_currentNote)
        m_currentNote->save();
}

void NVNotesEditController::autoSave()
{
    if (m_currentNote)
        m_currentNote->saveIfNeeded();
}

void NVNotesEditController::controlTextDidEndEditing()
{
    if (!m_titleField || !m_shownNote)
        return;
    if (m_titleField->text().isEmpty())
        m_titleField->setText(platform::localizedString(QStringLiteral("Untitled Note")));
    if (m_titleField->text() != m_shownNote->title())
        m_shownNote->setTitle(m_titleField->text());
}

void NVNotesEditController::textDidEndEditing()
{
    delete m_autoSaveTimer;
    m_autoSaveTimer = nullptr;
    if (m_currentNote)
        m_currentNote->saveIfNeeded();
}

void NVNotesEditController::endEditing()
{
    controlTextDidEndEditing();
    if (m_autoSaveTimer)
        textDidEndEditing();
}

void NVNotesEditController::commitEditing()
{
    endEditing();
    const auto note = m_shownNote ? m_shownNote : m_currentNote;
    // The note's writes are queued in order on its context; an empty block after them returns once they ran.
    if (const auto context = note ? note->context() : nullptr)
        context->performBlockAndWait([] {});
}

void NVNotesEditController::setAutoSaveInterval(std::chrono::milliseconds interval)
{
    m_autoSaveInterval = interval;
    if (m_autoSaveTimer)
        m_autoSaveTimer->setInterval(interval);
}
