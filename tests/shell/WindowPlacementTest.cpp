// Where the program's windows open and how they close: About, Preferences, the preview, a file dialog (its list's
// columns readable) and the gate open inside the available area of the screen they open on, centred there unless
// their place is their own (the gate's stored centre, where the gate fits); screens of several sizes and scale factors,
// one left of or above another. Each screen layout runs in a child process of this binary started on it (the offscreen
// platform's screens and QT_SCALE_FACTOR), so the program sees the screens as the desktop would give them. Escape and
// Ctrl+W close About, Preferences and the preview.
#include "TestSupport.h"
#include "depot/preview/NVPreviewPanel.h"
#include "depot/preview/NVPreviewPanelController.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVPreferences.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/VolumeService.h"
#include "shell/NVAlertManager.h"
#include "shell/about/QBAboutPanelController.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/preferences/NVPreferencesWindowController.h"
#include "shell/shortcuts/NVGlobalShortcutController.h"
#include "shell/shortcuts/SRValidator.h"
#include "shell/vaultwindows/NVVaultSaveDialog.h"
#include "shortcuts/SRRecorderTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTextBrowser>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace {

struct ScreenLayout
{
    const char *name;
    const char *scale; // QT_SCALE_FACTOR
    std::vector<QRect> screens; // device pixels; the first is the primary screen
    int openOn; // the screen under the pointer when the windows open
    // The gate's stored centre, written by an earlier run on a 1280 × 800 screen at 1x, still fits on the screen.
    bool gateAtStoredCentre;
};

std::ostream &operator<<(std::ostream &os, const ScreenLayout &layout)
{
    return os << layout.name;
}

const char kStoredGateCentre[] = "{{640, 400}, {0, 0}}";

const std::vector<ScreenLayout> &layouts()
{
    static const std::vector<ScreenLayout> all {
        { "Wide1x", "1", { QRect(0, 0, 1600, 1000) }, 0, true },
        { "Laptop1_5x", "1.5", { QRect(0, 0, 1366, 768) }, 0, false },
        { "Retina2x", "2", { QRect(0, 0, 2560, 1600) }, 0, false },
        // The second screen left of the first, the windows opened on each in turn.
        { "SecondLeftOpenedOnPrimary", "1", { QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024) }, 0, true },
        { "SecondLeftOpenedOnIt", "1", { QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024) }, 1, true },
        // Above the first, at twice the scale.
        { "SecondAbove2x", "2", { QRect(0, 0, 2560, 1600), QRect(0, -1800, 2880, 1800) }, 1, false },
    };
    return all;
}

// The offscreen platform's description of the layout's screens.
QByteArray screenConfiguration(const ScreenLayout &layout)
{
    QJsonArray screens;
    int number = 0;
    for (const QRect &screen : layout.screens) {
        screens.append(QJsonObject { { "name", QStringLiteral("screen%1").arg(number++) }, { "x", screen.x() },
            { "y", screen.y() }, { "width", screen.width() }, { "height", screen.height() }, { "logicalDpi", 96 },
            { "logicalBaseDpi", 96 }, { "dpr", 1.0 } });
    }
    // No frames from the platform: every framed window is then told by the title bar the program expects, the
    // frame a window manager adds before it reports its own.
    return QJsonDocument(QJsonObject { { "screens", screens }, { "windowFrameMargins", false } }).toJson();
}

class ScreenLayouts : public ::testing::TestWithParam<ScreenLayout>
{
};

// The windows' checks run in the child; its outcome is this test's.
TEST_P(ScreenLayouts, EveryWindowOpensInsideItsScreenCentredUnlessItsPlaceIsItsOwn)
{
    const ScreenLayout &layout = GetParam();
    const QString config = testsupport::testHome() + QStringLiteral("/screens.json");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(screenConfiguration(layout));
    file.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(layout.scale));
    environment.insert(QStringLiteral("NIVELLO_TEST_SCREEN_LAYOUT"), QString::fromLatin1(layout.name));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=WindowsOnScreens.DISABLED_OpenOnTheLayoutOfThisProcess"),
            QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("-platform"),
            QStringLiteral("offscreen:configfile=") + config });
    ASSERT_TRUE(child.waitForFinished(180000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenLayouts, ::testing::ValuesIn(layouts()),
    [](const ::testing::TestParamInfo<ScreenLayout> &info) { return std::string(info.param.name); });

// The frame a shown window takes on the desktop: its client area with the frame the window manager adds.
QRect frameOf(const QWidget *window)
{
    return window->geometry().marginsAdded(WindowAdditions::expectedFrameMargins(window));
}

void expectInside(const QWidget *window, const QScreen *screen)
{
    SCOPED_TRACE(window->objectName().toStdString());
    const QRect frame = frameOf(window);
    EXPECT_EQ(QGuiApplication::screenAt(window->geometry().center()), screen);
    EXPECT_TRUE(screen->availableGeometry().contains(frame))
        << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
        << " on a screen of " << screen->availableGeometry().width() << "x" << screen->availableGeometry().height()
        << " at " << screen->availableGeometry().x() << "," << screen->availableGeometry().y();
}

void expectCentred(const QWidget *window, const QScreen *screen)
{
    expectInside(window, screen);
    SCOPED_TRACE(window->objectName().toStdString());
    const QRect frame = frameOf(window);
    const QRect room = screen->availableGeometry();
    EXPECT_LE(std::abs((frame.left() - room.left()) - (room.right() - frame.right())), 1);
    EXPECT_LE(std::abs((frame.top() - room.top()) - (room.bottom() - frame.bottom())), 1);
}

// A folder of usual files, and a file dialog showing it in its detail list: the list reads when every column is
// as wide as its rows' texts need and no column is pushed past the list's right edge. (The dialogs opened at their
// 624 x 412 hint, every column cut.)
QString reportsFolder()
{
    const QString folder = testsupport::testHome() + QStringLiteral("/Reports");
    if (!QDir().mkpath(folder))
        return {};
    for (const char *name : { "Quarterly report 2026.pdf", "Minutes of the meeting.txt", "Holiday photos.tar" }) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(123456, 'x')) != 123456)
            return {};
    }
    return folder;
}

void expectReadableColumns(NVVaultSaveDialog &dialog, const QString &folder)
{
    dialog.setNameFilter(QStringLiteral("All files (*)"));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setDirectory(folder);
    auto *list = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(testsupport::waitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }))
        << list->model()->rowCount(list->rootIndex()) << " rows in " << dialog.directory().path().toStdString();
    QApplication::processEvents();
    const QAbstractItemView *view = list; // the width its rows' texts need, asked as of any view
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(list->header()->sectionSize(column), view->sizeHintForColumn(column));
    }
    EXPECT_LE(list->header()->length(), list->viewport()->width());
}

// Started by the test above, on its screens; skipped in the suite's own runs.
TEST(WindowsOnScreens, DISABLED_OpenOnTheLayoutOfThisProcess)
{
    const QByteArray name = qgetenv("NIVELLO_TEST_SCREEN_LAYOUT");
    const ScreenLayout *layout = nullptr;
    for (const ScreenLayout &candidate : layouts()) {
        if (name == candidate.name)
            layout = &candidate;
    }
    ASSERT_TRUE(layout) << "started without a layout";
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), qsizetype(layout->screens.size()));
    QScreen *screen = screens.at(layout->openOn);
    EXPECT_EQ(
        screen->geometry().size(), layout->screens.at(size_t(layout->openOn)).size() / qreal(atof(layout->scale)));
    QCursor::setPos(screen->geometry().center());

    // What the windows need of the rest of the program.
    ASSERT_TRUE(platform::KeyboardLayout::shared().useLayouts(QStringLiteral("us")));
    const NVPreferences registration(platform::UserDefaults::standardUserDefaults());
    NVGlobalShortcutController::resetSharedInstanceForTesting(std::make_unique<srtest::FakeHotKeys>());
    SRValidator::setApplicationActions([] { return QList<QAction *>(); });

    QBAboutPanelController about;
    about.showAboutPanel();
    expectCentred(about.window(), screen);
    about.window()->close();

    {
        NVPreferencesWindowController preferences;
        preferences.showWindow();
        expectCentred(preferences.window(), screen);
        // A taller tab keeps the window on the screen.
        for (int tab = 1; tab <= 4; ++tab) {
            preferences.switchToTabNumber(tab);
            expectInside(preferences.window(), screen);
        }
        preferences.close();
    }
    SRValidator::setApplicationActions(nullptr);
    SRValidator::setSystemHotKeys(nullptr);
    NVGlobalShortcutController::resetSharedInstanceForTesting();

    NVPreviewPanelController preview;
    preview.showWindow();
    expectCentred(preview.window(), screen);
    preview.close();

    const QString folder = reportsFolder();
    ASSERT_FALSE(folder.isEmpty());
    std::unique_ptr<NVVaultSaveDialog> dialog(NVVaultSaveDialog::makePrimaryVaultDialog(
        nullptr, QStringLiteral("MyVault"), platform::VolumeService::sharedInstance()));
    dialog->setObjectName(QStringLiteral("VaultSaveDialog"));
    dialog->show();
    expectCentred(dialog.get(), screen);
    EXPECT_EQ(dialog->size(), WindowAdditions::fileDialogSize(screen->availableGeometry()));
    expectReadableColumns(*dialog, folder);
    dialog->hide();

    // The gate's place is the stored centre where the gate fits there, else the middle of the screen nearest it.
    platform::UserDefaults::standardUserDefaults().setObject(
        QString::fromLatin1(kStoredGateCentre), QString::fromLatin1(NVGateWindowCenterPositionKey));
    NVGateWindowController gate;
    gate.showWindow();
    QScreen *primary = QGuiApplication::primaryScreen();
    if (layout->gateAtStoredCentre) {
        expectInside(gate.window(), primary);
        EXPECT_EQ(WindowAdditions::centreOfPlace(gate.window()->geometry(), WindowAdditions::screenFlip()),
            QPointF(640, 400));
    } else {
        expectCentred(gate.window(), primary);
    }
    gate.window()->hide();

    // The depot opens at the stored centre where it fits there, else in the middle of the screen nearest it: a centre
    // stored at 1x on a screen twice as large lies at the top-right corner of that screen at 2x.
    QWidget depot;
    depot.setObjectName(QStringLiteral("Depot"));
    depot.resize(820, 520);
    const QRectF primaryUp = WindowAdditions::screenFlip().map(QRectF(primary->geometry()));
    const auto placeAt = [&depot](const QPointF &centre) {
        platform::UserDefaults::standardUserDefaults().setObject(
            WindowAdditions::stringFromRect(QRectF(centre, QSizeF(0, 0))),
            QString::fromLatin1(NVGateWindowCenterPositionKey));
        NVAppDelegate::placeAtStoredCentre(&depot);
    };
    placeAt(primaryUp.center());
    expectInside(&depot, primary);
    placeAt(QPointF(primaryUp.right() - 1, primaryUp.bottom() - 1)); // the top-right corner
    expectCentred(&depot, primary);
}

// ---- closing keys ----

void press(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent shortcut(QEvent::ShortcutOverride, key, modifiers);
    QApplication::sendEvent(target, &shortcut);
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

class ClosingKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::KeyboardLayout::shared().useLayouts(QStringLiteral("us")));
        const NVPreferences registration(platform::UserDefaults::standardUserDefaults());
        NVGlobalShortcutController::resetSharedInstanceForTesting(std::make_unique<srtest::FakeHotKeys>());
        SRValidator::setApplicationActions([] { return QList<QAction *>(); });
    }
    void TearDown() override
    {
        SRValidator::setApplicationActions(nullptr);
        SRValidator::setSystemHotKeys(nullptr);
        NVGlobalShortcutController::resetSharedInstanceForTesting();
    }

    // Shows the window, makes it active, and presses the key at the widget that has the keyboard in it, as the
    // window system delivers it (the shortcut is looked up from the window's focus widget).
    static bool closesOn(QWidget *window, const std::function<void()> &show, int key, Qt::KeyboardModifiers modifiers)
    {
        show();
        QApplication::setActiveWindow(window);
        if (!testsupport::waitFor([&] { return window->isVisible() && window->isActiveWindow(); }))
            return false;
        QWidget *focus = window->focusWidget() ? window->focusWidget() : window;
        press(focus, key, modifiers);
        return testsupport::waitFor([&] { return !window->isVisible(); }, std::chrono::seconds(2));
    }
};

TEST_F(ClosingKeys, EscapeAndCtrlWCloseAboutPreferencesAndThePreview)
{
    QBAboutPanelController about;
    NVPreferencesWindowController preferences;
    NVPreviewPanelController preview;
    const struct
    {
        const char *window;
        QWidget *widget;
        std::function<void()> show;
    } windows[] = {
        { "About", about.window(), [&] { about.showAboutPanel(); } },
        { "Preferences", preferences.window(), [&] { preferences.showWindow(); } },
        { "Preview", preview.window(), [&] { preview.showWindow(); } },
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(w.window);
        EXPECT_TRUE(closesOn(w.widget, w.show, Qt::Key_Escape, Qt::NoModifier)) << "Escape";
        EXPECT_TRUE(closesOn(w.widget, w.show, Qt::Key_W, Qt::ControlModifier)) << "Ctrl+W";
    }
}

TEST_F(ClosingKeys, EscapeClosesTheAcknowledgementsSheetAndLeavesAboutOpen)
{
    QBAboutPanelController about;
    about.showAboutPanel();
    QApplication::setActiveWindow(about.window());
    ASSERT_TRUE(testsupport::waitFor([&] { return about.window()->isActiveWindow(); }));
    about.showAcknowledgementsPanel();
    QWidget *sheet = about.acknowledgementsPopover();
    ASSERT_TRUE(sheet->isVisible());
    press(about.window()->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(about.window()->isVisible());
    press(about.window()->focusWidget() ? about.window()->focusWidget() : about.window(), Qt::Key_Escape);
    EXPECT_TRUE(testsupport::waitFor([&] { return !about.window()->isVisible(); }));
}

} // namespace
