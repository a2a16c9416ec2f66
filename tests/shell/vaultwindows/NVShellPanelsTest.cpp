// The shell's panels and vault windows as the engine meets them: the folder chooser, the grant panel that
// takes only the place asked about, the save dialog of a vault on another volume, the vault password window
// and the repair window, each shown for real on the offscreen platform and driven through its own widgets.
// A picture of each is left in screenshots/ beside the test binary.
#include "shell/vaultwindows/NVConsistencyWindowController.h"
#include "shell/vaultwindows/NVExternalVaultSaveDialog.h"
#include "shell/vaultwindows/NVShellPanelsController.h"
#include "shell/vaultwindows/NVVaultPasswordController.h"
#include "shell/vaultwindows/NVVaultSaveDialog.h"

#include "../WindowDriving.h"
#include "TestSupport.h"
#include "hiding/operations/NVErrorsHandler.h"
#include "platform/core/Error.h"
#include "vault/items/NVItem.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using shelltest::whenUp;

// Renders the widget itself through grab(), so the picture does not depend on a window manager or
// on what else is on screen. A picture that cannot be written fails the test through a non-fatal
// EXPECT, and the calling test carries on to answer its dialog.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // mkpath also succeeds when the folder already exists, so several tests can call this in one
    // run. Its result is not checked because a missing folder shows up as a failed save below.
    QDir().mkpath(folder);
    // Layout and paint requests queued by a show or a text change are handled first, so the
    // picture holds the widget's current state.
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Gives each test a small folder tree under the test home and a new panels controller. GoogleTest
// builds a separate fixture object for each TEST_F, so a controller's state does not carry over
// from one test to the next.
class ShellPanels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = testsupport::testHome();
        // mkpath creates the missing parents too, so this one call makes places, inner and deeper.
        // A failed ASSERT in SetUp keeps the test body from running on an incomplete tree.
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/places/inner/deeper")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/places/other")));
    }

    QString home;
    NVShellPanelsController panels;
};

} // namespace

// Runs the chooser through its real modal dialog. In the "missing start" case neither gone nor
// gone/away exists under places, so the dialog has to climb two levels and open at places.
TEST_F(ShellPanels, TheFolderChooserOpensAtTheNearestExistingFolderAndAnswersTheChosenOne)
{
    const struct
    {
        const char *name;
        QString start;
        QString opensAt;
        QString choose; // empty: cancel
    } cases[] = {
        { "existing start", home + "/places/inner", home + "/places/inner", home + "/places/inner/deeper" },
        { "missing start", home + "/places/gone/away", home + "/places", home + "/places/other" },
        { "cancelled", home + "/places", home + "/places", QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString openedAt;
        // The callback is registered before chooseFolder because that call does not return until
        // the dialog is answered. It runs inside that call, so the references to openedAt and the
        // current case are still valid.
        whenUp<QFileDialog>(QStringLiteral("FolderPanel"), [&](QFileDialog *dialog) {
            openedAt = dialog->directory().absolutePath();
            EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
            // A native dialog would be drawn by the platform, outside the reach of the widget
            // calls that drive this one.
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
            EXPECT_TRUE(dialog->isModal());
            if (c.choose.isEmpty()) {
                dialog->reject();
                return;
            }
            // With nothing selected, a QFileDialog in Directory mode answers the folder it shows,
            // so moving there is enough to choose it.
            dialog->setDirectory(c.choose);
            // QFileDialog declares accept() protected while QDialog has it public. The cast only
            // gets past that access rule: the call is virtual and still runs the dialog's own
            // override.
            static_cast<QDialog *>(dialog)->accept(); // as its Choose button does
        });
        const auto chosen = panels.chooseFolder(c.start);
        EXPECT_EQ(openedAt, c.opensAt);
        // A cancel has to come back as nullopt, which a caller can tell apart from an empty path.
        EXPECT_EQ(chosen, c.choose.isEmpty() ? std::nullopt : std::optional(c.choose));
    }
}

// The panel opens at the place asked about and its confirm button confirms that place, whether the place itself,
// a folder in it or nothing is selected; a place outside it cannot be confirmed.
TEST_F(ShellPanels, TheGrantPanelConfirmsThePlaceAskedAbout)
{
    // Both the folder the panel opens at and the one answer expected from all the cases below,
    // whichever folder inside it is selected.
    const QString allowed = home + QStringLiteral("/places");
    const struct
    {
        const char *name;
        QString selected; // empty: nothing selected, the place shown
        bool outsideFirst; // first an attempt to confirm a place outside
    } cases[] = {
        { "nothing selected", QString(), false },
        { "a folder in the place", allowed + QStringLiteral("/inner"), false },
        { "a folder deeper in it", allowed + QStringLiteral("/inner/deeper"), false },
        { "after a place outside", allowed + QStringLiteral("/other"), true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false;
        bool stayedOpen = false;
        QString openedAt;
        // The expectations inside the callback count only if it runs, and a panel that did not
        // come up would skip them silently. The seen flag passed along is checked after the call
        // to catch that.
        whenUp<NVGrantPanel>(
            QStringLiteral("GrantPanel"),
            [&](NVGrantPanel *panel) {
                openedAt = panel->directory().absolutePath();
                EXPECT_EQ(panel->windowTitle(), QStringLiteral("Grant Access to Location"));
                EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Grant Access"));
                auto *message = panel->findChild<QLabel *>(QStringLiteral("messageLabel"));
                EXPECT_TRUE(message && message->text() == QStringLiteral("Please grant access."));
                if (c.outsideFirst) {
                    // Another place (the folder shown) cannot be confirmed: the panel stays, back at the place.
                    panel->setDirectory(home);
                    // home is the parent of the allowed place, so confirming it would widen the
                    // grant by one level. The refusal is read straight after accept(): the panel
                    // must still be visible and have moved back to the allowed folder.
                    panel->accept();
                    stayedOpen = panel->isVisible() && panel->directory().absolutePath() == allowed;
                }
                if (!c.selected.isEmpty()) {
                    // A folder has a row only in the listing of its parent, so the panel is moved
                    // there first: to select places/inner/deeper it shows places/inner.
                    const QString shown = QFileInfo(c.selected).absolutePath();
                    panel->setDirectory(shown);
                    // A click on the folder's row, once the dialog lists it.
                    auto *files = qobject_cast<QFileSystemModel *>(panel->proxyModel()->sourceModel());
                    auto *view = panel->findChild<QAbstractItemView *>(QStringLiteral("listView"));
                    EXPECT_TRUE(files && view);
                    // QFileSystemModel gathers a folder's entries in the background, so the row
                    // count stays 0 for a while after the move. Clicking before the listing
                    // arrives would hit no row.
                    if (files && view
                        && testsupport::waitFor([&] { return files->rowCount(files->index(shown)) > 0; })) {
                        // The view displays the proxy model's rows while paths are looked up in
                        // the file system model beneath it, so the index is mapped before its
                        // rectangle is asked for.
                        const QModelIndex row = panel->proxyModel()->mapFromSource(files->index(c.selected));
                        // Item views take their mouse input on the viewport, and visualRect
                        // answers in the viewport's coordinates.
                        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
                    }
                    EXPECT_EQ(panel->selectedFiles(), QStringList { c.selected }) << "a folder in it can be selected";
                }
                if (c.selected == allowed + QStringLiteral("/inner"))
                    saveScreenshot(panel, QStringLiteral("grant-panel"));
                panel->accept();
                // A panel that refused its confirmation would hold the test for ever: it is cancelled instead.
                QTimer::singleShot(0, panel, [panel] {
                    // The panel is also the timer's context object, so this call is dropped if the
                    // panel is destroyed before the timer fires.
                    if (panel->isVisible())
                        panel->reject();
                });
            },
            &seen);
        const auto answer = panels.runGrantPanel(QStringLiteral("Grant Access to Location"),
            QStringLiteral("Grant Access"), QStringLiteral("Please grant access."), allowed);
        EXPECT_TRUE(seen);
        EXPECT_EQ(openedAt, allowed);
        // stayedOpen is set only in the case that first tries a place outside, so comparing it
        // with the case's flag covers the other cases as well.
        EXPECT_EQ(stayedOpen, c.outsideFirst);
        // The selection does not narrow the grant: with places/inner/deeper selected the answer is
        // still places.
        EXPECT_EQ(answer, std::optional(allowed));
    }

    // Without a prompt the panel keeps its own button title; a cancel answers nothing.
    whenUp<NVGrantPanel>(QStringLiteral("GrantPanel"), [&](NVGrantPanel *panel) {
        // An empty message produces no label at all, rather than an empty one.
        EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("messageLabel")), nullptr);
        EXPECT_NE(panel->labelText(QFileDialog::Accept), QStringLiteral("Grant Access"));
        panel->reject();
    });
    EXPECT_EQ(panels.runGrantPanel(QStringLiteral("T"), QString(), QString(), allowed), std::nullopt);
}

// The place's own folders are listed as they are, to look at and to select; places outside it are disabled.
TEST_F(ShellPanels, TheGrantPanelShowsTheFoldersOfThePlaceAndEveryOtherPlaceDisabled)
{
    // For the whole disk there is no place outside, so that case leaves the path empty and the
    // check for a disabled folder is skipped.
    const struct
    {
        const char *name;
        QString allowed;
        QString inside;
        QString outside;
    } cases[] = {
        { "a folder", home + QStringLiteral("/places"), home + QStringLiteral("/places/inner"),
            home + QStringLiteral("/Documents") },
        { "the whole disk", QStringLiteral("/"), home, QString() },
    };
    // Documents lies beside places, not in it, and SetUp does not create it.
    QDir().mkpath(home + QStringLiteral("/Documents"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Shown with show() instead of being run modally, so the test body keeps control and can
        // question the panel's models directly.
        NVGrantPanel panel(c.allowed);
        panel.show();
        EXPECT_EQ(panel.directory().absolutePath(), c.allowed);
        auto *model = panel.proxyModel();
        ASSERT_TRUE(model);
        auto *files = qobject_cast<QFileSystemModel *>(model->sourceModel());
        ASSERT_TRUE(files);
        // The flags are read from the proxy model, the one the panel's views display. A path the
        // file system model does not know gives empty flags, which would look the same as a
        // disabled folder.
        const auto flagsOf = [&](const QString &path) {
            const QModelIndex index = files->index(path);
            return index.isValid() ? model->flags(model->mapFromSource(index)) : Qt::ItemFlags();
        };
        ASSERT_TRUE(testsupport::waitFor([&] { return files->index(c.inside).isValid(); }));
        EXPECT_TRUE(flagsOf(c.allowed) & Qt::ItemIsEnabled);
        EXPECT_TRUE(flagsOf(c.inside) & Qt::ItemIsEnabled);
        EXPECT_TRUE(flagsOf(c.inside) & Qt::ItemIsSelectable);
        if (!c.outside.isEmpty()) {
            // Without this wait the next check could pass merely because the folder was not known
            // yet, since flagsOf answers empty flags for an invalid index.
            ASSERT_TRUE(testsupport::waitFor([&] { return files->index(c.outside).isValid(); }));
            EXPECT_FALSE(flagsOf(c.outside) & Qt::ItemIsEnabled);
        }
        EXPECT_TRUE(panel.liesInAllowedPlace(c.inside));
        // Two separate questions are asked about one folder: it lies in the allowed place, so it
        // may be browsed and selected, yet it is not itself an acceptable answer.
        EXPECT_FALSE(panel.panelShouldEnableURL(c.inside)) << "what the panel answers is the place itself";
    }
}

// After "out of space" the folder chooser is offered; the folder chosen there is where the unhide goes on.
TEST_F(ShellPanels, AfterOutOfSpaceTheChosenFolderIsHandedToTheUnhide)
{
    // The error handler below is built without being given a panel, so the panels are installed in
    // the shared shell services before it is called.
    NVShellServices::Services services;
    services.panels = std::make_shared<NVShellPanelsController>();
    NVShellServices::install(services);
    // Runs on each way out of the test, so the shared services do not keep these panels for the
    // tests that follow.
    const auto uninstall = qScopeGuard([] { NVShellServices::uninstall(); });

    const QString target = home + QStringLiteral("/places/other");
    QString openedAt;
    whenUp<QFileDialog>(QStringLiteral("FolderPanel"), [&](QFileDialog *dialog) {
        openedAt = dialog->directory().absolutePath();
        dialog->setDirectory(target);
        static_cast<QDialog *>(dialog)->accept();
    });
    std::optional<QString> handed;
    int calls = 0;
    NVErrorsHandler handler;
    // No item or operation is passed: the error's domain and its OutOfSpace code are what select
    // the folder question here.
    handler.hideOperationDidFailMovingItemToOriginLocation(nullptr, nullptr,
        platform::Error { QStringLiteral("NSCocoaErrorDomain"), platform::FileErrorCode::OutOfSpace, {} },
        [&](const std::optional<QString> &folder, bool overwrite) {
            // Counted because the continuation must run exactly once. The count is checked right
            // after the handler returns, so the continuation has to run within the call.
            ++calls;
            handed = folder;
            EXPECT_FALSE(overwrite);
        });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handed, std::optional(target));
    // With no item given, the test does not fix where the chooser opens, only that it opened at
    // some folder.
    EXPECT_FALSE(openedAt.isEmpty());
}

// Checks the proposed name and the place rule on a dialog that is not shown, then runs the real
// dialog once per answer, and last tries a place off the volume.
TEST_F(ShellPanels, TheExternalVaultDialogProposesTheVolumesNameAndStaysOnTheVolume)
{
    const QString volume = home + QStringLiteral("/media/Backup");
    // Shares the whole text of the volume's path as a prefix, so a rule that compared only leading
    // characters would wrongly accept it.
    const QString sibling = home + QStringLiteral("/media/Backup2");
    // A vault bundle is a folder on disk, so a directory with the .qvault extension serves as the
    // existing vault.
    ASSERT_TRUE(QDir().mkpath(volume + QStringLiteral("/Old.qvault")));
    ASSERT_TRUE(QDir().mkpath(volume + QStringLiteral("/folder")));
    ASSERT_TRUE(QDir().mkpath(sibling));

    NVExternalVaultSaveDialog probe(volume, QStringLiteral("BACKUP LABEL"));
    // The name comes from the last part of the volume's path, so Backup wins over the label BACKUP
    // LABEL. The root path has no last part, and there the label System is used.
    EXPECT_EQ(probe.proposedName(), QStringLiteral("Backup.qvault"));
    EXPECT_EQ(NVExternalVaultSaveDialog(QStringLiteral("/"), QStringLiteral("System")).proposedName(),
        QStringLiteral("System.qvault"));
    const struct
    {
        QString path;
        bool valid;
    } places[] = {
        { volume, true },
        { volume + "/x.qvault", true },
        { volume + "/folder/x.qvault", true },
        { sibling + "/x.qvault", false }, // begins with the volume's text, lies elsewhere
        { home + "/x.qvault", false },
    };
    for (const auto &p : places)
        EXPECT_EQ(probe.panelValidateURL(p.path), p.valid) << p.path.toStdString();

    const struct
    {
        const char *name;
        std::function<void(NVVaultSaveDialog *)> act;
        std::optional<QString> answer;
    } cases[] = {
        { "proposed name", [](NVVaultSaveDialog *d) { d->accept(); }, volume + "/Backup.qvault" },
        { "typed name without extension",
            [](NVVaultSaveDialog *d) {
                // The name field is found by the object name Qt gives it in its own file dialog.
                // Typing Stick without an extension must yield Stick.qvault.
                d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Stick"));
                d->accept();
            },
            volume + "/Stick.qvault" },
        { "an existing bundle is taken as it is",
            [](NVVaultSaveDialog *d) {
                d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Old.qvault"));
                d->accept();
            },
            volume + "/Old.qvault" },
        { "cancelled", [](NVVaultSaveDialog *d) { d->reject(); }, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false;
        whenUp<NVVaultSaveDialog>(
            QStringLiteral("ExternalVaultSaveDialog"),
            [&](NVVaultSaveDialog *dialog) {
                EXPECT_EQ(dialog->windowTitle(), QStringLiteral("External Vault Path"));
                ASSERT_TRUE(dialog->messageLabel());
                EXPECT_EQ(dialog->messageLabel()->text(), QStringLiteral("Please choose path for external vault"));
                EXPECT_EQ(dialog->directory().absolutePath(), volume);
                EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
                // The name is a C string, so it is wrapped in std::string to compare the text
                // instead of two pointers.
                if (std::string(c.name) == "proposed name")
                    saveScreenshot(dialog, QStringLiteral("external-vault-save-dialog"));
                c.act(dialog);
                // No replace question or other window follows an answer.
                EXPECT_EQ(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), nullptr);
            },
            &seen);
        // Each case asks through a new dialog, so a name typed in one case cannot leak into the
        // next.
        EXPECT_EQ(NVExternalVaultSaveDialog(volume, QStringLiteral("BACKUP LABEL")).askExternalVaultURL(), c.answer);
        EXPECT_TRUE(seen);
    }

    // A place outside the volume cannot be chosen: the dialog stays until cancelled.
    bool stayed = false;
    whenUp<NVVaultSaveDialog>(QStringLiteral("ExternalVaultSaveDialog"), [&](NVVaultSaveDialog *dialog) {
        dialog->setDirectory(sibling);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Away"));
        dialog->accept();
        // Read between accept() and reject(), the only moment at which a refused confirmation can
        // be told from an accepted one.
        stayed = dialog->isVisible();
        dialog->reject();
    });
    EXPECT_EQ(NVExternalVaultSaveDialog(volume).askExternalVaultURL(), std::nullopt);
    EXPECT_TRUE(stayed);
    // The refused attempt must not leave a vault behind at the place that was typed.
    EXPECT_FALSE(QFileInfo::exists(sibling + QStringLiteral("/Away.qvault")));
}

// The window as the vault manager runs it: a wrong password shows the hint and keeps the window for another
// try; the right one closes it; a cancel (button, Escape or the close button) runs the cancellation once.
TEST_F(ShellPanels, ThePasswordWindowReportsEachTryAndClosesOnlyThroughItsCaller)
{
    NVVaultPasswordController controller;
    // Markup in the name shows whether the label treats it as text: the tags must appear
    // literally, so a vault's name cannot style the window.
    controller.setVaultName(QStringLiteral("Stick <b>bold</b>"));
    QList<std::pair<QString, bool>> tries;
    int cancels = 0;
    // Plays the caller's part: only the password "right" closes the window, and any other is
    // reported back as a failed connection, which brings up the hint. The window does not close
    // itself after a try.
    controller.setConnectionBlock([&](const QString &password, bool inherit) {
        tries.append({ password, inherit });
        if (password == QLatin1String("right"))
            controller.close();
        else
            controller.vaultConnectionFinishedSuccessfully(false);
    });
    controller.setCancellationBlock([&] { ++cancels; });

    bool hintAfterWrong = false;
    bool hintBeforeAny = true;
    bool selectedAfterWrong = false;
    // runModal blocks, so the whole conversation is queued beforehand and starts once the modal
    // event loop is running.
    QTimer::singleShot(0, [&] {
        QDialog *window = controller.window();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(controller.vaultNameLabel()->text(), QStringLiteral("Stick <b>bold</b>"));
        EXPECT_EQ(controller.vaultNameLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(controller.passwordTextField()->echoMode(), QLineEdit::Password);
        hintBeforeAny = controller.wrongPasswordHint()->isVisible();
        controller.connectButton()->click(); // empty field: passed on as it is
        QTest::keyClicks(controller.passwordTextField(), QStringLiteral("wrong"));
        controller.connectButton()->click();
        hintAfterWrong = controller.wrongPasswordHint()->isVisible();
        // A refused password is left in the field and selected, so the next typing replaces it.
        selectedAfterWrong = controller.passwordTextField()->selectedText() == QLatin1String("wrong");
        saveScreenshot(window, QStringLiteral("vault-password-window"));
        // Escape and the close button ask to cancel; the caller's block does not close, so the window stays.
        QTest::keyClick(window, Qt::Key_Escape);
        // The close is turned into a cancellation request. Together with Escape before it and the
        // Cancel button after it, that makes the three cancels counted at the end.
        window->close();
        EXPECT_TRUE(window->isVisible());
        controller.cancelButton()->click();
        EXPECT_TRUE(window->isVisible());
        controller.passwordTextField()->setText(QStringLiteral("right"));
        controller.inheritPasswordCheckbox()->setChecked(true);
        // This try reaches the block's "right" branch, which closes the window and lets runModal
        // return.
        controller.connectButton()->click();
    });
    controller.runModal();

    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_FALSE(hintBeforeAny);
    EXPECT_TRUE(hintAfterWrong);
    EXPECT_TRUE(selectedAfterWrong);
    // One entry per press of Connect, in order: the empty field, the wrong password, then the
    // right one with the inherit box ticked. The cancels in between add none.
    const QList<std::pair<QString, bool>> expected
        = { { QString(), false }, { QStringLiteral("wrong"), false }, { QStringLiteral("right"), true } };
    EXPECT_EQ(tries, expected);
    EXPECT_EQ(cancels, 3);
    // isVisible() would be false here for any child, because the window itself is closed.
    // isHidden() tells whether the hint was hidden on its own account.
    EXPECT_FALSE(controller.wrongPasswordHint()->isHidden()) << "the hint stays until the window goes";
}

// Drives the controller without showing its window and with a delegate in place of the blocks,
// checking which delegate method each choice ends in.
TEST_F(ShellPanels, APasswordWindowsDelegateHearsEachChoice)
{
    struct Listener : NVExternalPasswordDelegate
    {
        QStringList heard;
        void connectVaultWithPassword(const QString &p) override { heard << "connect " + p; }
        void connectAndInheritVaultWithPassword(const QString &p) override { heard << "inherit " + p; }
        void userCancelledVaultConnection() override { heard << "cancel"; }
    } listener;
    NVVaultPasswordController controller;
    controller.setDelegate(&listener);
    controller.passwordTextField()->setText(QStringLiteral("pw"));
    // The explicit argument decides here: false leads to the plain connect.
    controller.connectAndInherit(false);
    controller.inheritPasswordCheckbox()->setChecked(true);
    // connectAction takes its choice from the checkbox, so with the box ticked the same password
    // now arrives as "inherit pw".
    controller.connectAction();
    controller.cancelConnection();
    EXPECT_EQ(listener.heard, QStringList({ "connect pw", "inherit pw", "cancel" }));
}

// Follows one window from the busy state through its first steps to a full bar, then checks that
// cancelling only notifies the caller.
TEST_F(ShellPanels, TheRepairWindowIsBusyUntilTheFirstStepThenAddsEachStep)
{
    NVConsistencyWindowController controller;
    int cancels = 0;
    controller.setCancellationBlock([&] { ++cancels; });
    controller.show();
    QProgressBar *bar = controller.progressIndicator();
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(controller.window()->isModal());
    EXPECT_TRUE(controller.isIndeterminate());
    EXPECT_EQ(bar->maximum(), 0) << "a bar without range is the busy one";
    saveScreenshot(controller.window(), QStringLiteral("repair-window-busy"));

    // The first step ends the busy state and gives the bar its range up to 100. Steps are amounts
    // to add, not absolute positions.
    controller.updateProgress(2.5);
    EXPECT_FALSE(controller.isIndeterminate());
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 2);
    controller.updateProgress(2.5);
    // The fractions are kept between steps although the bar shows whole numbers: 2.5 is shown as
    // 2, and 2.5 + 2.5 as 5. Adding up the shown values would give 4.
    EXPECT_EQ(bar->value(), 5);
    // Several vaults' steps may add up beyond the bar: it stays full.
    for (int i = 0; i < 60; ++i)
        controller.updateProgress(3.0);
    // The steps add up to 5 + 60 × 3 = 185, well past the maximum of 100.
    EXPECT_EQ(bar->value(), 100);
    saveScreenshot(controller.window(), QStringLiteral("repair-window-progress"));

    // Cancel forwards each press; only the caller removes the window.
    controller.cancelButton()->click();
    // Escape counts as a second cancel request, the same as the button, and leaves the window open
    // too.
    QTest::keyClick(controller.window(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(controller.window()->isVisible());
    controller.close();
    EXPECT_FALSE(controller.window()->isVisible());
}
