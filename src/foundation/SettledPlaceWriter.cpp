/*
 * Collects changes as bits and passes them to the owner's callback for a single write, with the
 * timer, the hide event and the quit signal all ending in writeNow().
 */
#include "SettledPlaceWriter.h"

#include "platform/system/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

SettledPlaceWriter::SettledPlaceWriter(QWidget *window, Place place, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_place(std::move(place))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSettleMsecs);
    connect(&m_timer, &QTimer::timeout, this, &SettledPlaceWriter::writeNow);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &SettledPlaceWriter::writeNow);
    if (window)
        window->installEventFilter(this);
}

SettledPlaceWriter::~SettledPlaceWriter()
{
    // The pointer is null when the window was destroyed first.
    if (m_window)
        m_window->removeEventFilter(this);
}

void SettledPlaceWriter::noteChange(Change change)
{
    m_changes |= change;
    m_timer.start();
}

void SettledPlaceWriter::writeNow()
{
    m_timer.stop();
    // Cleared before the callback runs, so a nested call finds nothing to write. Changes are also
    // dropped when the window is gone.
    const Changes changes = std::exchange(m_changes, 0);
    if (changes == 0 || !m_window || !m_place)
        return;
    platform::UserDefaults::standardUserDefaults().setObjects(m_place(changes));
}

bool SettledPlaceWriter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Hide)
        writeNow();
    // The base class lets the event through, so the window still handles its hide.
    return QObject::eventFilter(watched, event);
}
