// The recorder widget over Qt's events: a click starts recording, the window's own shortcuts do not fire while it
// records, and its drawing follows the palette.
#include "shell/shortcuts/SRRecorderControl.h"
#include "TestSupport.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "shell/NVAlertManager.h"
#include "shell/shortcuts/SRValidator.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace platform;

namespace {

class CountingPresenter final : public NVAlertPresenter
{
public:
    QStringList informative;
    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        informative << alert.informativeText;
        return { alert.cancelAnswerCode(), false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class RecorderControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("us")));
        // Only the window's own action, given below, is an application command.
        SRValidator::setApplicationActions([] { return QList<QAction *>(); });
        NVAlertManager::setPresenter(presenter);
        auto *layout = new QVBoxLayout(&window);
        recorder = new SRRecorderControl(&window);
        layout->addWidget(recorder);
        window.resize(240, 60);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        SRValidator::setApplicationActions(nullptr);
        NVAlertManager::setPresenter(nullptr);
    }

    void click(const QPoint &at) { QTest::mouseClick(recorder, Qt::LeftButton, Qt::NoModifier, at); }

    std::shared_ptr<CountingPresenter> presenter = std::make_shared<CountingPresenter>();
    QWidget window;
    SRRecorderControl *recorder = nullptr;
};

TEST_F(RecorderControl, WhileRecordingTheWindowsShortcutsDoNotFire)
{
    int fired = 0;
    auto *lock = new QAction(&window);
    lock->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    QObject::connect(lock, &QAction::triggered, [&fired] { ++fired; });
    window.addAction(lock);
    // Not recording: the window's shortcut works.
    recorder->setFocus();
    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(fired, 1);

    click(QPoint(20, recorder->height() / 2));
    ASSERT_TRUE(recorder->isRecording());
    // Tab is a key to record, not a move of the focus.
    QTest::keyClick(recorder, Qt::Key_Tab);
    EXPECT_TRUE(recorder->hasFocus());
    EXPECT_TRUE(recorder->isRecording());
    // The window's own combination: refused as taken (recording goes on), and not run.
    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired, 1) << "the window's shortcut ran while recording";
    ASSERT_EQ(presenter->informative.size(), 1);
    EXPECT_TRUE(presenter->informative[0].contains(QStringLiteral("menu item")))
        << presenter->informative[0].toStdString();
    EXPECT_TRUE(recorder->isRecording());
    QTest::keyClick(recorder, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->keyCombo(), (_KeyCombo { CocoaModifier::Command | CocoaModifier::Shift, 38 }));
    EXPECT_EQ(recorder->keyComboString(), QStringLiteral("Shift+Ctrl+J"));
    EXPECT_TRUE(recorder->objectValue().isValid());
}

TEST_F(RecorderControl, SpaceStartsAndEscapeEndsWithoutAChange)
{
    recorder->setKeyCombo({ CocoaModifier::Command, 4 });
    recorder->setFocus();
    QTest::keyClick(recorder, Qt::Key_Space);
    ASSERT_TRUE(recorder->isRecording());
    QTest::keyClick(recorder, Qt::Key_Escape);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->keyCombo(), (_KeyCombo { CocoaModifier::Command, 4 }));
    // A click on the remove button clears it: no value any more.
    const QRectF remove = recorder->cell()._removeButtonRectForFrame(recorder->cellFrame());
    click(remove.center().toPoint());
    EXPECT_TRUE(recorder->keyCombo().isEmpty());
    EXPECT_FALSE(recorder->objectValue().isValid());
}

// A keyboard with a keymap of its own (an on-screen or remote keyboard) types K on the key code of Escape: off X11
// the recorder records the K it typed, and shows it, rather than ending at an Escape nobody pressed.
TEST_F(RecorderControl, OffX11AKeyboardWithItsOwnKeymapRecordsTheSymbolItTyped)
{
    recorder->setFocus();
    click(QPoint(20, recorder->height() / 2));
    ASSERT_TRUE(recorder->isRecording());
    constexpr std::uint32_t kEscapePlace = 9; // xkb key code of Escape
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, kEscapePlace, 0x006b, 0,
        QStringLiteral("k"));
    QApplication::sendEvent(recorder, &press);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->keyCombo(), (_KeyCombo { CocoaModifier::Command | CocoaModifier::Option, 40 }));
    EXPECT_EQ(recorder->keyComboString(), QStringLiteral("Alt+Ctrl+K"));
}

TEST_F(RecorderControl, LosingTheFocusEndsRecording)
{
    auto *other = new QLineEdit(&window);
    window.layout()->addWidget(other);
    other->show();
    // Another widget of the window, then another window: each takes the recording away.
    for (const bool otherWindow : { false, true }) {
        SCOPED_TRACE(otherWindow);
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        click(QPoint(20, recorder->height() / 2));
        ASSERT_TRUE(recorder->isRecording());
        ASSERT_TRUE(recorder->hasFocus());
        if (otherWindow) {
            // What the recorder hears when another program's window becomes active.
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QApplication::sendEvent(recorder, &out);
        } else {
            other->setFocus(Qt::MouseFocusReason);
        }
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_TRUE(recorder->keyCombo().isEmpty());
    }
}

TEST_F(RecorderControl, TheRecordingGradientFollowsThePaletteAtAnyPixelRatio)
{
    const auto render = [this](qreal ratio) {
        QImage image((QSizeF(recorder->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        recorder->cell().drawWithFrame(painter, recorder->cellFrame(), recorder->palette(), false);
        return image;
    };
    click(QPoint(20, recorder->height() / 2));
    ASSERT_TRUE(recorder->isRecording());
    // A point of the gradient outside the white field: right of the field, left of the snapback image.
    const QRectF frame = recorder->cellFrame();
    const QPointF probe(frame.right() - 17 + 1, frame.top() + 1.5);
    for (const QColor &highlight : { QColor(Qt::red), QColor(Qt::blue) }) {
        QPalette palette = recorder->palette();
        palette.setColor(QPalette::Highlight, highlight);
        recorder->setPalette(palette);
        for (const qreal ratio : { 1.0, 2.0 }) {
            SCOPED_TRACE(ratio);
            const QColor seen = render(ratio).pixelColor((probe * ratio).toPoint());
            if (highlight == QColor(Qt::red)) {
                EXPECT_GT(seen.red(), seen.blue()) << seen.name().toStdString();
            } else {
                EXPECT_GT(seen.blue(), seen.red()) << seen.name().toStdString();
            }
        }
    }
}

} // namespace
