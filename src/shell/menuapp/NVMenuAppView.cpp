/*
 * Puts the icon in the tray and turns a left click into the action signal. The click handler first
 * switches to the pressed picture, then emits; nothing here switches it back, so the owner calls
 * setHighlited(false) when its panel or menu closes.
 */
#include "shell/menuapp/NVMenuAppView.h"

#include "platform/core/AppIdentity.h"
#include "shell/menuapp/NVMenuControls.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

NVMenuAppView::NVMenuAppView(QMenu *menu, QObject *parent)
    : QObject(parent)
    , m_trayIcon(std::make_unique<QSystemTrayIcon>(icon(false)))
{
    m_trayIcon->setToolTip(QString::fromLatin1(platform::kApplicationName));
    m_trayIcon->setContextMenu(menu);
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click also reports its first click as a trigger; the second would close the panel again.
        if (reason == QSystemTrayIcon::Trigger)
            mouseDown(QCursor::pos());
    });
    m_trayIcon->show();
}

NVMenuAppView::~NVMenuAppView() = default;

QIcon NVMenuAppView::icon(bool pressed)
{
    const auto draw = [](bool down) {
        QIcon icon;
        // Six sizes at two pixel ratios give twelve pixmaps for each picture, from which the icon
        // serves the size asked for.
        for (const int size : { 16, 22, 24, 32, 48, 64 }) {
            for (const qreal ratio : { 1.0, 2.0 })
                icon.addPixmap(NVMenuPictures::trayImage(size, down, ratio));
        }
        return icon;
    };
    // Both pictures are drawn at the first call and shared from then on, so toggling the highlight
    // draws nothing anew.
    static const QIcon normal = draw(false);
    static const QIcon highlighted = draw(true);
    return pressed ? highlighted : normal;
}

void NVMenuAppView::setHighlited(bool highlited)
{
    if (m_highlited == highlited)
        return;
    m_highlited = highlited;
    m_trayIcon->setIcon(icon(highlited));
}

bool NVMenuAppView::isVisible() const
{
    return m_trayIcon->isVisible();
}

QRect NVMenuAppView::geometry() const
{
    return m_trayIcon->geometry();
}

void NVMenuAppView::mouseDown(const QPoint &pointer)
{
    // Highlighting comes before the signal, so a directly connected slot that clears it has the
    // last word.
    setHighlited(true);
    emit action(pointer);
}
