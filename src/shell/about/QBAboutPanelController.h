#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QBAboutLogoButton;
class QBAboutPanelButton;
class QFrame;
class QLabel;
class QTextBrowser;
class QWidget;

// The About window ("AboutPanel"): the drawn logo, the version line, the credits, and pill buttons for the
// acknowledgements sheet and the publisher's pages. Credits and acknowledgements are HTML resources shown
// read-only, their links inert. The pages open through WebLinks' configured base address. Escape and Ctrl+W close
// the window. Main thread.
class QBAboutPanelController : public QObject
{
    Q_OBJECT

public:
    // The acknowledgements panel's height, whatever it showed before.
    static constexpr int kAcknowledgementsHeight = 255;

    explicit QBAboutPanelController(QObject *parent = nullptr);
    ~QBAboutPanelController() override;
    Q_DISABLE_COPY_MOVE(QBAboutPanelController)

    static QString windowNibName() { return QStringLiteral("AboutPanel"); }

    // The window, built on first call with the credits loaded.
    QWidget *window();
    // "Version: %@" with the application's version.
    static QString currentAppVersion();
    // Centres the window on its screen and brings it up, active.
    void showAboutPanel();
    // Reloads the acknowledgements and shows them in a sheet over the window, drawn in the window's look; a press
    // beside its panel, Escape or "Done" closes it (the window stays). `sender` is the button that asked.
    void showAcknowledgementsPanel(QWidget *sender = nullptr);
    void visitSite();
    void visitNivelloSite();
    void visitMadeInVizurad();

    // The window's parts (building the window).
    QBAboutLogoButton *logoButton();
    QLabel *versionLabel();
    QTextBrowser *creditsTextView();
    QBAboutPanelButton *acknowledgementsButton();
    QBAboutPanelButton *siteButton();
    QBAboutPanelButton *madeInButton();
    QFrame *acknowledgementsPopover();
    QTextBrowser *acknowledgementsTextView();

private:
    void loadWindow();

    QPointer<QWidget> m_window;
    QBAboutLogoButton *m_logo = nullptr;
    QLabel *m_version = nullptr;
    QTextBrowser *m_credits = nullptr;
    QBAboutPanelButton *m_acknowledgementsButton = nullptr;
    QBAboutPanelButton *m_site = nullptr;
    QBAboutPanelButton *m_madeIn = nullptr;
    QFrame *m_popover = nullptr;
    QTextBrowser *m_acknowledgements = nullptr;
};
