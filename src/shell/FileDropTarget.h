#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class QMimeData;
class QWidget;

// Makes a whole window take files dragged onto it from other programs, to be hidden. A drag that carries local
// files only is taken anywhere over the window, its text fields included (a dropped file is never typed into a
// field); any other drag (text, a web address, files mixed with other addresses) is left to the widget under the
// pointer as before, and gets no copy cursor from the window. Nothing is taken while the application runs a
// modal window. The drop hands the paths on in the drag's order. Main thread.
class FileDropTarget : public QObject
{
    Q_OBJECT

public:
    // Attaches to `window` and to every widget inside it, now and later; lives as long as the window.
    explicit FileDropTarget(QWidget *window);

    // A drag of files is over the window now.
    bool isTargeted() const { return m_targeted; }
    // Forgets the drag over the window (the window closed under it).
    void clear() { setTargeted(false); }

    // The local paths a drag carries, in order, byte for byte; empty when any of its addresses is not a local file.
    static QStringList localPaths(const QMimeData *data);

signals:
    void targetedChanged(bool targeted);
    void dropped(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QWidget *widget);
    void setTargeted(bool targeted);

    QPointer<QWidget> m_window;
    bool m_targeted = false;
};
