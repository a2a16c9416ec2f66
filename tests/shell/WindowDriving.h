#pragma once

// Drives the shell's modal windows from inside the runs that show them.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace shelltest {

// Runs `act` on the visible top-level widget of type T named `name` as soon as it is up (from inside the modal
// run that shows it). Gives up after ten seconds by rejecting whatever modal window is up, so that a panel that
// never appears fails the test instead of hanging it.
template <typename T> inline void whenUp(const QString &name, std::function<void(T *)> act, bool *seen = nullptr)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name, act, tries, seen] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *found = dynamic_cast<T *>(widget);
            if (found && widget->objectName() == name && widget->isVisible()) {
                timer->stop();
                timer->deleteLater();
                if (seen)
                    *seen = true;
                act(found);
                return;
            }
        }
        if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                modal->reject();
        }
    });
    timer->start(20);
}

} // namespace shelltest
