#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <functional>

class QWidget;

// Writes a window's place to the standard user defaults once it has settled rather than at every move: a burst of
// moves or resizes (a drag by the window manager sends dozens) costs one write of the defaults file. Each change
// noted restarts a wait of kSettleMsecs; when it ends the place is written. A place still waiting is written at
// once when the window is hidden (closed, or swapped for another at lock and unlock), when the application is
// about to quit, and on writeNow(). One write holds every key of the place; values the file already holds are not
// written again.
//
// The owner calls writeNow() before the window goes: the writer never asks for the place of a window being
// destroyed. Main thread only.
class SettledPlaceWriter : public QObject
{
public:
    // What changed since the place was last written.
    enum Change : unsigned { Moved = 1, Resized = 2 };
    using Changes = unsigned;
    // The keys and values of the place after `changes`, asked when the write happens.
    using Place = std::function<QVariantMap(Changes changes)>;

    static constexpr int kSettleMsecs = 1000;

    SettledPlaceWriter(QWidget *window, Place place, QObject *parent = nullptr);
    ~SettledPlaceWriter() override;
    Q_DISABLE_COPY_MOVE(SettledPlaceWriter)

    // Notes a change and starts the wait again.
    void noteChange(Change change);
    // Writes the place now when a change waits; nothing otherwise.
    void writeNow();
    // True while a change waits to be written.
    bool isWaiting() const { return m_changes != 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    Place m_place;
    QTimer m_timer;
    Changes m_changes = 0;
};
