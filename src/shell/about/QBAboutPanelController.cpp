#include "shell/about/QBAboutPanelController.h"

#include "platform/core/Format.h"
#include "platform/system/StringTable.h"
#include "shell/WebLinks.h"
#include "shell/about/QBAboutLogoButton.h"
#include "shell/about/QBAboutPanelButton.h"

#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

// Outside any namespace: the resource's initialiser is a global function.
static void initAboutResources()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(about);
        return true;
    }();
    (void)once;
}

namespace {

QString localized(const char *key)
{
    return platform::localizedString(QString::fromUtf8(key));
}

QString resourceText(const QString &name)
{
    initAboutResources();
    QFile file(QStringLiteral(":/shell/about/") + name + QStringLiteral(".html"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A text browser that shows HTML and follows no link, in the window or in a browser.
QTextBrowser *readOnlyBrowser(QWidget *parent)
{
    auto *browser = new QTextBrowser(parent);
    browser->setReadOnly(true);
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setFrameShape(QFrame::NoFrame);
    return browser;
}

// The window's dark backdrop, under the white titles of the pill buttons.
class AboutBackdrop : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, QColor(58, 60, 66));
        fill.setColorAt(1, QColor(30, 31, 35));
        painter.fillRect(rect(), fill);
    }
};

} // namespace

QBAboutPanelController::QBAboutPanelController(QObject *parent)
    : QObject(parent)
{ }

QBAboutPanelController::~QBAboutPanelController()
{
    delete m_window.data();
}

QWidget *QBAboutPanelController::window()
{
    if (!m_window) {
        loadWindow();
        // The links open pages at the build's web address: without one they are left out, and the logo is only a
        // picture.
        const bool linksOpen = !WebLinks::baseURL().isEmpty();
        m_site->setVisible(linksOpen);
        m_madeIn->setVisible(linksOpen);
        m_logo->setEnabled(linksOpen);
        if (!linksOpen) {
            m_logo->setCursor(Qt::ArrowCursor);
            m_logo->setToolTip(QString());
        }
    }
    return m_window;
}

void QBAboutPanelController::loadWindow()
{
    m_window = new AboutBackdrop(nullptr);
    m_window->setWindowFlag(Qt::Dialog);
    m_window->setObjectName(windowNibName());
    m_window->setWindowTitle(localized("About Nivello"));
    m_window->setFixedSize(340, 392);

    auto *column = new QVBoxLayout(m_window);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);

    m_logo = new QBAboutLogoButton(m_window);
    m_logo->setFixedSize(96, 96);
    m_logo->setToolTip(localized("Nivello on the web"));
    column->addWidget(m_logo, 0, Qt::AlignHCenter);

    auto *name = new QLabel(QCoreApplication::applicationName(), m_window);
    QFont nameFont = name->font();
    nameFont.setPixelSize(20);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);
    m_version = new QLabel(currentAppVersion(), m_window);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setAlignment(Qt::AlignHCenter);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel *label : { name, m_version }) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(236, 236, 236));
        label->setPalette(palette);
        column->addWidget(label);
    }

    m_credits = readOnlyBrowser(m_window);
    m_credits->setObjectName(QStringLiteral("creditsTextView"));
    QPalette transparent = m_credits->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    transparent.setColor(QPalette::Text, QColor(214, 214, 214));
    m_credits->setPalette(transparent);
    m_credits->viewport()->setAutoFillBackground(false);
    m_credits->setHtml(resourceText(QStringLiteral("Credits")));
    column->addWidget(m_credits, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_acknowledgementsButton = new QBAboutPanelButton(localized("Acknowledgements"), m_window);
    m_site = new QBAboutPanelButton(localized("Website"), m_window);
    buttons->addStretch();
    buttons->addWidget(m_acknowledgementsButton);
    buttons->addWidget(m_site);
    buttons->addStretch();
    column->addLayout(buttons);
    m_madeIn = new QBAboutPanelButton(localized("Made by Vizurad"), m_window);
    column->addWidget(m_madeIn, 0, Qt::AlignHCenter);

    m_popover = new QFrame(m_window, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("acknowledgementsPopover"));
    m_popover->setFrameShape(QFrame::StyledPanel);
    auto *popoverColumn = new QVBoxLayout(m_popover);
    popoverColumn->setContentsMargins(8, 8, 8, 8);
    m_acknowledgements = readOnlyBrowser(m_popover);
    m_acknowledgements->setObjectName(QStringLiteral("acknowledgementsTextView"));
    popoverColumn->addWidget(m_acknowledgements);
    m_popover->resize(320, kAcknowledgementsHeight);

    connect(m_logo, &QAbstractButton::clicked, this, &QBAboutPanelController::visitNivelloSite);
    connect(m_acknowledgementsButton, &QAbstractButton::clicked, this,
        [this] { showAcknowledgementsPanel(m_acknowledgementsButton); });
    connect(m_site, &QAbstractButton::clicked, this, &QBAboutPanelController::visitSite);
    connect(m_madeIn, &QAbstractButton::clicked, this, &QBAboutPanelController::visitMadeInVizurad);
}

QString QBAboutPanelController::currentAppVersion()
{
    return platform::format(localized("Version: %@").toUtf8().constData(), QCoreApplication::applicationVersion());
}

void QBAboutPanelController::showAboutPanel()
{
    window();
    const QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QBAboutPanelController::showAcknowledgementsPanel(QWidget *sender)
{
    window();
    if (!sender)
        sender = m_acknowledgementsButton;
    m_acknowledgements->setHtml(resourceText(QStringLiteral("Acknowledgements")));
    m_popover->resize(m_popover->width(), kAcknowledgementsHeight);
    // Below the sender, centred on it, inside the screen.
    const QPoint below = sender->mapToGlobal(QPoint(sender->width() / 2, sender->height() + 4));
    QRect place(QPoint(below.x() - m_popover->width() / 2, below.y()), m_popover->size());
    if (const QScreen *screen = sender->screen()) {
        const QRect room = screen->availableGeometry();
        if (place.bottom() > room.bottom())
            place.moveBottom(sender->mapToGlobal(QPoint(0, -4)).y());
        place.moveLeft(qBound(room.left(), place.left(), qMax(room.left(), room.right() - place.width())));
    }
    m_popover->move(place.topLeft());
    m_popover->show();
}

void QBAboutPanelController::visitSite()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2visitSite&%@"));
}

void QBAboutPanelController::visitNivelloSite()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2productPage&%@"));
}

void QBAboutPanelController::visitMadeInVizurad()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivelloaboutvizurad"));
}

QBAboutLogoButton *QBAboutPanelController::logoButton()
{
    window();
    return m_logo;
}

QLabel *QBAboutPanelController::versionLabel()
{
    window();
    return m_version;
}

QTextBrowser *QBAboutPanelController::creditsTextView()
{
    window();
    return m_credits;
}

QBAboutPanelButton *QBAboutPanelController::acknowledgementsButton()
{
    window();
    return m_acknowledgementsButton;
}

QBAboutPanelButton *QBAboutPanelController::siteButton()
{
    window();
    return m_site;
}

QBAboutPanelButton *QBAboutPanelController::madeInButton()
{
    window();
    return m_madeIn;
}

QFrame *QBAboutPanelController::acknowledgementsPopover()
{
    window();
    return m_popover;
}

QTextBrowser *QBAboutPanelController::acknowledgementsTextView()
{
    window();
    return m_acknowledgements;
}
