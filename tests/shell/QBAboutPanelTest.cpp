// The About window: its version line, the credits and acknowledgements as inert read-only HTML, the
// acknowledgements sheet's reload, height and place, the links through the build's base address, and the drawn
// buttons' pressed looks.
#include "shell/about/QBAboutPanelController.h"

#include "TestSupport.h"
#include "hiding/NVPreferences.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/WebLinks.h"
#include "shell/about/QBAboutLogoButton.h"
#include "shell/about/QBAboutPanelButton.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the About panel's controller through its accessors and checks what its widgets hold,
// where they lie, how they are drawn and what a click opens. SetUp puts recorders in place of the
// alert presenter and the link opener, so an alert lands in `shown` and a URL in `opened` instead
// of reaching the desktop. TearDown takes both hooks out again, because they are set through
// static calls and would outlast the fixture. The link test builds controllers of its own, each
// after it has chosen the base address; the other tests share the fixture's.
class RecordingPresenter final : public NVAlertPresenter
{
public:
    std::vector<NVAlert> shown;
    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown.push_back(alert);
        return {};
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class QBAboutPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            // The object goes at the end of this block, so the tests rely just on what its
            // constructor leaves behind in the standard defaults.
            NVPreferences registration(platform::UserDefaults::standardUserDefaults());
        }
        presenter = std::make_shared<RecordingPresenter>();
        NVAlertManager::setPresenter(presenter);
        // An empty URL stands for a build without a web address; TearDown passes nullopt instead,
        // which is a different value from an empty one.
        WebLinks::setBaseURLForTesting(QUrl());
        // The lambda holds `this`, so it must be taken out before the fixture dies. Returning true
        // reports the link as opened.
        WebLinks::setOpenerForTesting([this](const QUrl &url) {
            opened << url.toString(QUrl::FullyEncoded);
            return true;
        });
    }
    void TearDown() override
    {
        WebLinks::setOpenerForTesting(nullptr);
        WebLinks::setBaseURLForTesting(std::nullopt);
        NVAlertManager::setPresenter(nullptr);
    }

    // The mean lightness of the widget's middle, drawn as it is now.
    static double middleLightness(QWidget *widget)
    {
        // Needs a widget at least 10 pixels wide and 2 high: the sampled columns must lie inside
        // the image, and with one row the loop below would have nothing to average.
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 40, 40));
        // Without DrawWindowBackground the grey filled in above stays wherever the widget paints
        // nothing, so two calls differ just by what the widget itself draws.
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        double sum = 0;
        int count = 0;
        // Takes the middle half of the rows, away from the rounded top and bottom: at a height of
        // 24 these are rows 6 to 17, with 8 columns each, so 96 samples.
        for (int y = widget->height() / 4; y < widget->height() * 3 / 4; ++y) {
            for (int x = 2; x < 10; ++x) { // the pill's left end, clear of the title
                sum += QColor(image.pixel(x, y)).lightnessF();
                ++count;
            }
        }
        return sum / count;
    }

    std::shared_ptr<RecordingPresenter> presenter;
    QStringList opened;
    // Built with the fixture, before SetUp runs, so its constructor does not yet see the hooks and
    // the base address set there.
    QBAboutPanelController controller;
};

} // namespace

TEST_F(QBAboutPanelTest, TheVersionLineReadsTheApplicationsVersion)
{
    // The version belongs to the whole process, so it is put back at the end. The checks between
    // are EXPECT, not ASSERT, so a failure still reaches that line.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
    EXPECT_EQ(QBAboutPanelController::currentAppVersion(), QStringLiteral("Version: 2.4.1"));
    // The controller existed before the version was changed, so this passes only if the label's
    // text is read later than construction.
    EXPECT_EQ(controller.versionLabel()->text(), QStringLiteral("Version: 2.4.1"));
    QCoreApplication::setApplicationVersion(saved);
}

TEST_F(QBAboutPanelTest, CreditsAndAcknowledgementsAreReadOnlyAndFollowNoLink)
{
    // Opening the panel loads its text; without this call the check for non-empty text would
    // depend on when the view is filled.
    controller.showAcknowledgementsPanel();
    for (QTextBrowser *browser : { controller.creditsTextView(), controller.acknowledgementsTextView() }) {
        SCOPED_TRACE(browser->objectName().toStdString());
        EXPECT_FALSE(browser->toPlainText().trimmed().isEmpty());
        EXPECT_TRUE(browser->isReadOnly());
        // With openLinks off a QTextBrowser does not navigate on a click, and with
        // openExternalLinks off it hands no URL to the desktop.
        EXPECT_FALSE(browser->openLinks());
        EXPECT_FALSE(browser->openExternalLinks());
    }
}

TEST_F(QBAboutPanelTest, TheAcknowledgementsNameEachShippedComponentWithItsLicence)
{
    controller.showAcknowledgementsPanel();
    const QString text = controller.acknowledgementsTextView()->toPlainText();
    const std::pair<const char *, const char *> components[] = {
        { "Qt 6", "LGPL-3.0" },
        { "OpenSSL", "Apache License 2.0" },
        { "SQLCipher", "BSD" },
        { "QtKeychain", "BSD-3-Clause" },
        { "xkbcommon", "MIT" },
        { "libxcb", "MIT" },
    };
    for (const auto &[name, licence] : components) {
        SCOPED_TRACE(name);
        // The first mention counts: a name that also stood in an earlier paragraph would move the
        // 400 characters searched for the licence up to there.
        const qsizetype at = text.indexOf(QLatin1String(name));
        ASSERT_GE(at, 0);
        // The licence stands in the component's own paragraph, before the next heading's component.
        const QString section = text.mid(at, 400);
        EXPECT_TRUE(section.contains(QLatin1String(licence))) << section.toStdString();
    }
}

TEST_F(QBAboutPanelTest, OpeningTheAcknowledgementsAgainReloadsThemAtTheSameHeight)
{
    controller.showAboutPanel();
    controller.showAcknowledgementsPanel();
    QFrame *popover = controller.acknowledgementsPopover();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->height(), QBAboutPanelController::kAcknowledgementsHeight);
    const QString first = controller.acknowledgementsTextView()->toPlainText();

    // Visibility, text and height are all changed, so the second opening has to restore each of
    // them and cannot pass on what the first one left.
    popover->hide();
    controller.acknowledgementsTextView()->setPlainText(QStringLiteral("scribbled over"));
    popover->resize(popover->width(), 90);
    controller.showAcknowledgementsPanel();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->height(), QBAboutPanelController::kAcknowledgementsHeight);
    EXPECT_EQ(controller.acknowledgementsTextView()->toPlainText(), first);
}

// The acknowledgements lie over the About window, in its own dark look, never below it; a press beside their
// panel closes them and leaves About open.
TEST_F(QBAboutPanelTest, TheAcknowledgementsOpenOverTheWindowInItsLookAndCloseOnAPressBeside)
{
    controller.showAboutPanel();
    controller.showAcknowledgementsPanel();
    QWidget *window = controller.window();
    QFrame *sheet = controller.acknowledgementsPopover();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->isWindow()) << "a part of the About window, not a window of its own";
    // A child's geometry is relative to its parent, here the cover and not the window, so the
    // corner is mapped before the two rectangles are compared.
    const QRect onWindow(sheet->mapTo(window, QPoint(0, 0)), sheet->size());
    EXPECT_TRUE(window->rect().contains(onWindow));
    QTextBrowser *text = controller.acknowledgementsTextView();
    const QRect textOnWindow(text->mapTo(window, QPoint(0, 0)), text->size());
    EXPECT_GE(textOnWindow.height(), 150);

    // Dark, as the window is: the text panel's background and the window's are both far from white, and the
    // text is light on it.
    const QImage picture = window->grab().toImage();
    // Two pixels in from the left edge and three up from the bottom, so the sample falls on the
    // panel's background near its corner. In a panel 200 high that is row 197.
    const QColor panel = picture.pixelColor(textOnWindow.topLeft() + QPoint(2, textOnWindow.height() - 3));
    EXPECT_LT(panel.lightnessF(), 0.35) << panel.name().toStdString();
    // Read from the palette, since a single pixel of the picture could miss the letters.
    EXPECT_GT(text->palette().color(QPalette::Text).lightnessF(), 0.7);

    const QPoint beside = QPoint(2, 2);
    ASSERT_FALSE(textOnWindow.contains(beside));
    // sendEvent delivers straight to the given widget without looking for the child under the
    // point, so the cover gets the press itself.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(beside), QPointF(window->mapToGlobal(beside)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet->parentWidget(), &press); // the dimmed cover around the panel
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(window->isVisible());
}

// With the build's web address each link opens its page with its parameters; without one nothing is offered that
// could open nothing: the link buttons are left out and the logo is only a picture.
TEST_F(QBAboutPanelTest, TheLinksOpenThroughTheBaseAddressAndAreLeftOutWithoutOne)
{
    // `button` is a function because each round asks two controllers for it. `query` is what
    // follows "index.php?", and `tracking` says whether parameters beginning with "product=" come
    // after it.
    struct Case
    {
        const char *name;
        std::function<QAbstractButton *(QBAboutPanelController &)> button;
        const char *query;
        bool tracking;
    };
    const Case cases[] = {
        { "logo", [](QBAboutPanelController &about) -> QAbstractButton * { return about.logoButton(); },
            "7&action=nivello2productPage&", true },
        { "site", [](QBAboutPanelController &about) -> QAbstractButton * { return about.siteButton(); },
            "7&action=nivello2visitSite&", true },
        { "made in", [](QBAboutPanelController &about) -> QAbstractButton * { return about.madeInButton(); },
            "7&action=nivelloaboutvizurad", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            WebLinks::setBaseURLForTesting(QUrl());
            QBAboutPanelController about;
            about.showAboutPanel();
            QAbstractButton *button = c.button(about);
            // Holds for a hidden button as well as for a visible but disabled one, so one check
            // serves both the left-out buttons and the logo.
            EXPECT_FALSE(button->isVisible() && button->isEnabled());
            // A button left out cannot be pressed; the logo, still there, does nothing.
            if (button->isVisible())
                QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_TRUE(presenter->shown.empty());
        }

        WebLinks::setBaseURLForTesting(QUrl(QStringLiteral("https://about.example.org")));
        QBAboutPanelController about;
        about.showAboutPanel();
        QAbstractButton *button = c.button(about);
        ASSERT_TRUE(button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // Stops here on a wrong count, because first() below needs an entry.
        ASSERT_EQ(opened.size(), 1);
        const QString expected = QStringLiteral("https://about.example.org/index.php?") + QLatin1String(c.query);
        if (c.tracking) {
            // The tracking values depend on the running system, so just the start is compared: for
            // "site" it ends in "nivello2visitSite&product=". The link without tracking is
            // compared whole.
            EXPECT_TRUE(opened.first().startsWith(expected + QStringLiteral("product=")))
                << opened.first().toStdString();
        } else {
            EXPECT_EQ(opened.first(), expected);
        }
        // The next round begins by expecting an empty list and later exactly one URL.
        opened.clear();
    }
}

TEST_F(QBAboutPanelTest, PressedButtonsLookPressed)
{
    QBAboutPanelButton *pill = controller.siteButton();
    // The pill was never laid out by a shown window, so it gets a real size before its pixels are
    // sampled.
    pill->resize(pill->sizeHint());
    const double normal = middleLightness(pill);
    // setDown changes the look without emitting clicked, so no link opens. The margin of 0.05 in
    // the next check keeps rounding from passing as a darker gradient.
    pill->setDown(true);
    EXPECT_LT(middleLightness(pill), normal - 0.05) << "the darker gradient";
    pill->setDown(false);

    QBAboutLogoButton *logo = controller.logoButton();
    EXPECT_DOUBLE_EQ(logo->logoOpacity(), 1.0);
    logo->setDown(true);
    EXPECT_DOUBLE_EQ(logo->logoOpacity(), 0.8);
}
