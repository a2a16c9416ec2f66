#pragma once

#include "shell/vaultwindows/NVVaultSaveDialog.h"

#include "platform/core/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class NVCreateVaultButton;
class NVHintTextField;
class NVPasswordTextField;
class NVSpinnerView;
class PlainSetupWindow;
class QBSmartMovableView;
class QBTutorialCloseButton;
class QBTutorialPagesView;
class QBTutorialScriptBridge;
class QBTutorialWindow;
class QColor;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QWidget;

namespace Ui {
class TutorialWindow;
}

namespace platform {
class VolumeService;
}

// The first-run tutorial: five pages of our own in a web view, then the native set-up view that slides in over
// them as the sixth step, where the master password is chosen and the primary vault created and unlocked. In
// tutorial-only mode (opened from the Help menu) the pages come without the set-up step.
//
// The pages reach the controller through a script bridge (QBTutorialScriptBridge) published as "controller";
// the controller moves their pager with the page script "__gotopage(5)".
//
// Pages that cannot be shown (the web engine missing or failing) end a first run's tutorial: the set-up then
// comes in an ordinary window (PlainSetupWindow) with the same fields, the keyring copy and the vault's place
// asked there instead of in questions of their own. Main thread only.
class QBTutorialWindowController : public QObject
{
    Q_OBJECT

public:
    // The answer of a place for the primary vault: none when it is fine, else the error the user is shown.
    using SaveLocationValidator = std::function<std::optional<platform::Error>(const QString &path)>;
    // Called once with the chosen place, or with none when the user cancelled.
    using SaveLocationAnswer = std::function<void(std::optional<QString> path)>;
    // Asks where the primary vault goes, window-modally over `window`, and answers through `answer`. A place
    // that `validate` refuses is shown its error while the question stays open.
    using SaveLocationChooser
        = std::function<void(QWidget *window, SaveLocationValidator validate, SaveLocationAnswer answer)>;
    // Makes the view of the pages inside `parent`.
    using PagesViewFactory = std::function<QBTutorialPagesView *(QWidget *parent)>;

    // The step of the set-up view, and how many steps the pages show in each mode.
    static constexpr int kSetupStep = 5;
    static constexpr int kFirstRunSteps = 6;
    static constexpr int kTutorialOnlySteps = 5;
    // How long the set-up view takes to slide in or out, in milliseconds.
    static constexpr int kSlideDuration = 500;
    // The set-up view's bottom edge above the window's bottom edge, y-up.
    static constexpr int kSetupViewBottom = 70;

    // The refusal of a primary vault on another volume.
    static constexpr const char *kSaveOnOtherVolumeErrorDomain = NVVaultSaveDialog::kSaveOnOtherVolumeErrorDomain;
    static constexpr qint64 kSaveOnOtherVolumeErrorCode = NVVaultSaveDialog::kSaveOnOtherVolumeErrorCode;

    explicit QBTutorialWindowController(QObject *parent = nullptr);
    ~QBTutorialWindowController() override;

    // The window the user sees, loaded on the first call (the pages start loading then): the tutorial's, or the
    // plain set-up window once the pages of a first run have failed.
    QWidget *window();
    // Shows the window centred, in front and active, at once; the pages appear in it once they have loaded.
    void showWindow();

    bool isInTutorialOnlyMode() const { return m_isInTutorialOnlyMode; }
    void setIsInTutorialOnlyMode(bool tutorialOnly) { m_isInTutorialOnlyMode = tutorialOnly; }

    // ---- seams; each is set before window() is first called ----
    void setPagesViewFactory(PagesViewFactory factory);
    // The factory every new controller starts with, for tests of code that makes controllers itself; null puts
    // the web view back.
    static void setDefaultPagesViewFactoryForTesting(PagesViewFactory factory);
    void setSaveLocationChooser(SaveLocationChooser chooser);
    // Null: the shared service. Not owned.
    void setVolumeService(platform::VolumeService *service) { m_volumeService = service; }

    // ---- what the pages call, through the bridge ----
    // 6, or 5 in tutorial-only mode.
    int numberOfSteps() const;
    // Step 5 slides the set-up view in; any other step slides it out when it is in the window.
    void selectPage(int page);
    // Closes the window.
    void launch();

    // ---- steps ----
    // The close control: in tutorial-only mode the window closes; otherwise the pages and the set-up view go
    // to the set-up step, which a first-run user cannot leave the tutorial without.
    void closeTutorial();
    void moveInSetupStep();
    void moveOutSetupPage();
    void movePagerToLastStep();

    // ---- set-up ----
    // A text edit of one of the two password fields: rates the set-up password, clears the wrong marks and
    // turns the dial.
    void controlTextDidChange(QLineEdit *field);
    // The create-vault button: checks the two entries, confirms a weak password, asks once about the keychain
    // copy, then asks where the vault goes.
    void setupPassword();
    // Creates the primary vault at `defaultVaultURL` with the set-up password; only then stores the hint and
    // the keychain choice (and the keychain copy), and unlocks. False when the vault could not be created.
    bool setupPasswordAndBackupToKeychain(bool backup, const QUrl &defaultVaultURL);
    // The plain set-up window's "Choose…": the save dialog over it, whose answer becomes the place.
    void choosePlace();
    void unlockVaultAfterSetup();

    // Refuses a place on another volume than the start-up volume.
    std::optional<platform::Error> validateVaultLocation(const QString &path) const;

    // `path` with the vault extension ".qvault" added unless it already ends with it.
    static QString vaultPathForChosenPath(const QString &path);
    // The colour of the strength title (0 weak, 1 moderate, 2 strong).
    static QColor strengthColor(unsigned strength);
    // The real place question: a window-modal save dialog over `window`, already open.
    static QFileDialog *openVaultSaveDialog(QWidget *window, SaveLocationValidator validate, SaveLocationAnswer answer);

    // ---- state ----
    int currentPage() const { return m_currentPage; }
    unsigned passwordStrength() const { return m_passwordStrength; }
    bool alreadyAskedKeychain() const { return m_alreadyAskedKeychain; }
    // The set-up password between the creation of the vault and the unlock that follows; empty otherwise.
    QString password() const { return m_password; }

    // ---- parts of the window (after window()) ----
    QBTutorialScriptBridge *scriptBridge() const { return m_bridge; }
    QBTutorialPagesView *tutorialView() const { return m_pagesView; }
    QBSmartMovableView *movableView() const;
    QWidget *setupView() const;
    NVPasswordTextField *setupPasswordTextField() const;
    NVPasswordTextField *verifyPasswordTextField() const;
    NVSpinnerView *spinnerView() const;
    QLabel *strengthTextField() const;
    NVHintTextField *hintTextField() const;
    NVCreateVaultButton *createVaultButton() const;
    QBTutorialCloseButton *closeButton() const;
    // The set-up view's slide.
    QPropertyAnimation *setupViewAnimation() const { return m_setupViewAnimation; }
    // Whether the pages have finished loading.
    bool pagesLoaded() const { return m_pagesLoaded; }
    // The set-up in an ordinary window, after the pages of a first run failed; null otherwise.
    PlainSetupWindow *plainSetupWindow() const { return m_plainSetupWindow.get(); }

private:
    void loadWindow();
    void awakeFromNib();
    void pagesDidFinishLoading(bool ok, const QString &errorDescription);
    void showPlainSetupWindow();
    // "Create Vault" in the plain set-up window, once the entries are fine: the place and the keyring choice
    // from its fields.
    void setupInPlainWindow();
    void slideSetupViewTo(int x);
    void setupViewDidSlide();
    void saveLocationChosen(bool backup, const QString &path);
    platform::VolumeService &volumeService() const;

    bool m_isInTutorialOnlyMode = false;
    int m_currentPage = 0;
    unsigned m_passwordStrength = 0;
    bool m_alreadyAskedKeychain = false;
    bool m_keychainChoice = false; // the answer to the keychain question in this window
    QString m_password;

    // The set-up view is in the window from its first slide-in on; it is in sight while slid in.
    bool m_setupViewInWindow = false;
    bool m_setupViewSlidIn = false;
    bool m_pagesLoaded = false;
    bool m_pagesFailed = false;

    PagesViewFactory m_pagesViewFactory;
    SaveLocationChooser m_saveLocationChooser;
    platform::VolumeService *m_volumeService = nullptr;

    QBTutorialScriptBridge *m_bridge;
    std::unique_ptr<Ui::TutorialWindow> m_ui;
    std::unique_ptr<QBTutorialWindow> m_window;
    QBTutorialPagesView *m_pagesView = nullptr;
    QPropertyAnimation *m_setupViewAnimation = nullptr;
    QPointer<QObject> m_tabRound;
    std::unique_ptr<PlainSetupWindow> m_plainSetupWindow;
    // The place last answered by the save dialog, which asked itself before replacing what is there.
    QString m_confirmedPlace;
};
