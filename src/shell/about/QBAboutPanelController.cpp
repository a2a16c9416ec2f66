/*
 * Builds the About window on first demand and keeps it; the accessors go through window(), so the
 * part pointers are set before they are read. The window owns its parts, among them a hidden sheet
 * that covers it when the acknowledgements are asked for. Texts come from compiled-in HTML: the
 * credits once while building, the acknowledgements at each showing. Clicks on the logo and the
 * link buttons end in WebLinks, and whether those links are offered is decided once, when the
 * window is built.
 */
#include "shell/about/QBAboutPanelController.h"

#include "depot/drawn/NVScrollFadeView.h"
#include "foundation/WindowAdditions.h"
#include "platform/core/Format.h"
#include "platform/system/StringTable.h"
#include "shell/WebLinks.h"
#include "shell/about/QBAboutLogoButton.h"
#include "shell/about/QBAboutPanelButton.h"

#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBrowser>
#include <QVBoxLayout>

// Outside any namespace: the resource's initialiser is a global function.
static void initAboutResources()
{
    // The static local registers the resources once, before the first text is read. Without the
    // explicit call, resources linked from a static library may not be found.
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
    // A resource that cannot be opened gives an empty text, so the browser stays blank and nothing
    // else fails.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A text browser that shows HTML and follows no link, in the window or in a browser.
QTextBrowser *readOnlyBrowser(QWidget *parent)
{
    auto *browser = new QTextBrowser(parent);
    browser->setReadOnly(true);
    // With this off a click only emits anchorClicked, which nothing here is connected to.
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

// The acknowledgements sheet: a dimmed cover over the whole About window, holding a panel drawn in the window's
// own look. A press on the cover beside the panel, Escape and the panel's "Done" close it; while it shows, the
// window's buttons under it take no clicks.
class AcknowledgementsSheet : public QWidget
{
public:
    // The sheet starts hidden because a child widget otherwise appears together with its window.
    explicit AcknowledgementsSheet(QWidget *window)
        : QWidget(window)
        , panel(new QFrame(this))
    {
        setObjectName(QStringLiteral("acknowledgementsSheet"));
        panel->setObjectName(QStringLiteral("acknowledgementsPopover"));
        hide();
    }

    QFrame *const panel;

    // Covers the window with the panel centred on it.
    void cover()
    {
        setGeometry(parentWidget()->rect());
        // In the window of 340 by 392 the panel is min(320, 320) = 320 wide and starts at x 10;
        // its top is (392 - 255) / 2 = 68. The outer max keeps the top on the window if that is
        // ever lower than the panel.
        const int width = std::min(320, parentWidget()->width() - 20);
        panel->setGeometry((parentWidget()->width() - width) / 2,
            std::max(0, (parentWidget()->height() - QBAboutPanelController::kAcknowledgementsHeight) / 2), width,
            QBAboutPanelController::kAcknowledgementsHeight);
    }

protected:
    bool event(QEvent *event) override
    {
        // Escape belongs to the sheet while it shows, not to the window's close key.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // An accepted override makes Qt send Escape as an ordinary key press, not as a
            // shortcut. Both events climb from the focused child to the sheet, where keyPressEvent
            // then hides it.
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            hide();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Presses that the panel's children leave unhandled arrive here too, hence the test. The
        // event stays accepted in either case, so it goes no further to the window.
        if (!panel->geometry().contains(event->position().toPoint()))
            hide();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(0, 0, 0, 110));
        // The panel's background is painted here, by the cover, from the panel's current geometry;
        // the panel itself only holds the children.
        const QRectF outline = QRectF(panel->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(outline, 6, 6);
        QLinearGradient fill(outline.topLeft(), outline.bottomLeft());
        fill.setColorAt(0, QColor(64, 66, 72));
        fill.setColorAt(1, QColor(36, 37, 41));
        painter.fillPath(path, fill);
        painter.strokePath(path, QPen(QColor(255, 255, 255, 80), 1));
    }
};

} // namespace

QBAboutPanelController::QBAboutPanelController(QObject *parent)
    : QObject(parent)
{ }

QBAboutPanelController::~QBAboutPanelController()
{
    // The window has no parent, so nobody else deletes it. The guarded pointer is null if it was
    // never built or is already gone, and deleting null does nothing.
    delete m_window.data();
}

QWidget *QBAboutPanelController::window()
{
    // If the window was destroyed elsewhere the guarded pointer reads null, and building again
    // also renews the raw part pointers, which would otherwise dangle.
    if (!m_window) {
        loadWindow();
        // The links open pages at the build's web address: without one they are left out, and the logo is only a
        // picture.
        const bool linksOpen = !WebLinks::baseURL().isEmpty();
        m_site->setVisible(linksOpen);
        m_madeIn->setVisible(linksOpen);
        m_logo->setEnabled(linksOpen);
        if (!linksOpen) {
            // The hand and the tooltip set earlier promise a page, so both are taken back.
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
    // With a transparent base and no filling of the viewport, the backdrop's gradient shows
    // through the text. The acknowledgements browser reuses this palette.
    transparent.setColor(QPalette::Base, Qt::transparent);
    transparent.setColor(QPalette::Text, QColor(214, 214, 214));
    m_credits->setPalette(transparent);
    m_credits->viewport()->setAutoFillBackground(false);
    m_credits->setHtml(resourceText(QStringLiteral("Credits")));
    // The stretch of 1 gives the credits whatever height the other rows leave in the fixed-size
    // window.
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

    // The sheet stays out of the column layout and is placed by cover(). Being created after the
    // other parts, it also lies above them.
    auto *sheet = new AcknowledgementsSheet(m_window);
    // Only the inner panel is kept; showAcknowledgementsPanel finds the sheet again as its parent.
    m_popover = sheet->panel;
    auto *popoverColumn = new QVBoxLayout(sheet->panel);
    popoverColumn->setContentsMargins(12, 10, 12, 10);
    popoverColumn->setSpacing(8);
    m_acknowledgements = readOnlyBrowser(sheet->panel);
    m_acknowledgements->setObjectName(QStringLiteral("acknowledgementsTextView"));
    m_acknowledgements->setPalette(transparent);
    m_acknowledgements->viewport()->setAutoFillBackground(false);
    NVNiceScrollerScrollView::applyTo(m_acknowledgements);
    popoverColumn->addWidget(m_acknowledgements, 1);
    auto *done = new QBAboutPanelButton(localized("Done"), sheet->panel);
    done->setObjectName(QStringLiteral("acknowledgementsDoneButton"));
    popoverColumn->addWidget(done, 0, Qt::AlignRight);
    // Hides the sheet and not just the panel, since a cover left behind would go on taking the
    // window's clicks.
    connect(done, &QAbstractButton::clicked, sheet, &QWidget::hide);
    sheet->cover();

    WindowAdditions::closeWithEscapeAndCloseKey(m_window);

    connect(m_logo, &QAbstractButton::clicked, this, &QBAboutPanelController::visitNivelloSite);
    connect(m_acknowledgementsButton, &QAbstractButton::clicked, this,
        [this] { showAcknowledgementsPanel(m_acknowledgementsButton); });
    connect(m_site, &QAbstractButton::clicked, this, &QBAboutPanelController::visitSite);
    connect(m_madeIn, &QAbstractButton::clicked, this, &QBAboutPanelController::visitMadeInVizurad);
}

QString QBAboutPanelController::currentAppVersion()
{
    // The temporary UTF-8 bytes live until the end of the whole expression, so the pointer is
    // valid during the call; it must not be stored for later.
    return platform::format(localized("Version: %@").toUtf8().constData(), QCoreApplication::applicationVersion());
}

void QBAboutPanelController::showAboutPanel()
{
    // Must come first, because m_window is null until the window is built.
    window();
    WindowAdditions::centreOnScreen(m_window);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QBAboutPanelController::showAcknowledgementsPanel(QWidget *)
{
    // This builds the window but does not show it: with the window hidden, the sheet appears only
    // once the window does.
    window();
    m_acknowledgements->setHtml(resourceText(QStringLiteral("Acknowledgements")));
    // The unchecked cast holds only as long as loadWindow makes the panel a direct child of the
    // sheet.
    auto *sheet = static_cast<AcknowledgementsSheet *>(m_popover->parentWidget());
    // Placed anew at each showing, so the sheet fits the window's current size.
    sheet->cover();
    m_popover->show();
    sheet->show();
    sheet->raise();
    // The keyboard goes to the sheet, so that Escape closes the sheet and not the window.
    sheet->findChild<QAbstractButton *>(QStringLiteral("acknowledgementsDoneButton"))->setFocus();
}

// The answer can be dropped in the visit methods: goWebWithLink itself puts up the alert when
// there is no base address.
void QBAboutPanelController::visitSite()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2visitSite&%@"));
}

void QBAboutPanelController::visitNivelloSite()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2productPage&%@"));
}

// This format has no placeholder, so no tracking parameters go into the address.
void QBAboutPanelController::visitMadeInVizurad()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivelloaboutvizurad"));
}

// Like the other parts, the button belongs to the window: callers must not delete it or use it
// after the controller is gone.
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

// The panel counts as visible only while both its sheet and the window are shown.
QFrame *QBAboutPanelController::acknowledgementsPopover()
{
    window();
    return m_popover;
}

// Empty until showAcknowledgementsPanel has run, since building the window loads only the credits.
QTextBrowser *QBAboutPanelController::acknowledgementsTextView()
{
    window();
    return m_acknowledgements;
}
