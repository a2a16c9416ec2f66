#pragma once

// Stand-ins for the tutorial window's tests: pages without a web engine, alerts answered from a script, a save
// question answered from a script, and the keychain in memory.

#include "../../support/TestSupport.h"
#include "platform/system/SecretStoreFake.h"
#include "shell/NVAlertManager.h"
#include "shell/tutorial/QBTutorialPagesView.h"
#include "shell/tutorial/QBTutorialWindowController.h"
#include "vault/crypto/NVKeysMaster.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace tutorialtest {

inline const QString kKeychainQuestion
    = QStringLiteral("Would you like to back up your Nivello password in your keyring?");
inline const QString kWeakPasswordQuestion
    = QStringLiteral("Would you like to proceed with the password you provided?");

// Types `text` into `field` as the keyboard does, one key press at a time.
inline void type(QLineEdit *field, const QString &text)
{
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(field, &press);
    }
}

// A key press with a key code (Backspace, Ctrl+A...).
inline void pressKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
}

// A left-button event at `position` of `widget`, sent as the window system delivers it.
inline bool sendMouse(QWidget *widget, QEvent::Type type, const QPoint &position)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const QPointF global = widget->mapToGlobal(QPointF(position));
    QMouseEvent event(
        type, QPointF(position), widget->window()->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// The pages: remembers what was loaded and which scripts ran; the test finishes the load. Presses that reach
// it are recorded (window coordinates) and accepted.
class FakePagesView final : public QWidget, public QBTutorialPagesView
{
public:
    explicit FakePagesView(QWidget *parent)
        : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus); // the real pages take the keyboard for their arrow keys
    }

    QWidget *widget() override { return this; }
    void load(const QUrl &url, QObject *bridge, LoadFinished finished) override
    {
        loadedURL = url;
        publishedBridge = bridge;
        m_finished = std::move(finished);
    }
    void runScript(const QString &script) override { scripts << script; }

    void finishLoading(bool ok, const QString &error = QString())
    {
        ASSERT_TRUE(m_finished) << "nothing was loaded";
        m_finished(ok, error);
    }

    QUrl loadedURL;
    QPointer<QObject> publishedBridge;
    QStringList scripts;
    std::vector<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        presses.push_back(mapTo(window(), event->position().toPoint()));
        event->accept();
    }

private:
    LoadFinished m_finished;
};

// Answers alerts by their message text from scripted queues; an empty queue answers as the alert's cancel
// button. Every alert shown is recorded by its message text.
class ScriptedAlerts final : public NVAlertPresenter
{
public:
    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown << alert.messageText;
        auto &queue = answers[alert.messageText];
        if (queue.empty())
            return { alert.cancelAnswerCode(), false };
        const bool yes = queue.front();
        queue.pop_front();
        return { yes ? 1 : 0, false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }

    // YES picks the default button (answer 1), NO the alternate one (answer 0).
    void answer(const QString &message, bool yes) { answers[message].push_back(yes); }
    int count(const QString &message) const { return int(shown.count(message)); }

    QStringList shown;
    std::map<QString, std::deque<bool>> answers;
};

// The save question: each question asked takes the next attempt, a list of places the user tries in turn;
// the first place the validator accepts is the answer, and an attempt whose places are all refused (or empty)
// is cancelled. Every refusal is recorded.
class ScriptedSaveQuestion
{
public:
    QBTutorialWindowController::SaveLocationChooser chooser()
    {
        return [this](QWidget *window, QBTutorialWindowController::SaveLocationValidator validate,
                   QBTutorialWindowController::SaveLocationAnswer answer) {
            ++asked;
            parents << window;
            const QStringList places = attempts.empty() ? QStringList() : attempts.front();
            if (!attempts.empty())
                attempts.pop_front();
            for (const QString &place : places) {
                if (const auto refusal = validate(place)) {
                    refusals.emplace_back(place, *refusal);
                    continue;
                }
                answer(place);
                return;
            }
            answer(std::nullopt);
        };
    }

    std::deque<QStringList> attempts;
    int asked = 0;
    QList<QWidget *> parents;
    std::vector<std::pair<QString, platform::Error>> refusals;
};

// A controller over stand-in pages, scripted alerts, a scripted save question and an in-memory keychain.
class TutorialFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        alerts = std::make_shared<ScriptedAlerts>();
        NVAlertManager::setPresenter(alerts);
        keychain = std::make_shared<platform::SecretStoreFake>();
        NVKeysMaster::setSecretStore(keychain);
        controller = std::make_unique<QBTutorialWindowController>();
        controller->setPagesViewFactory([this](QWidget *parent) {
            pages = new FakePagesView(parent);
            return pages;
        });
        controller->setSaveLocationChooser(saveQuestion.chooser());
        ASSERT_NE(controller->window(), nullptr);
    }
    void TearDown() override
    {
        controller.reset();
        NVAlertManager::setPresenter(nullptr);
    }

    std::shared_ptr<ScriptedAlerts> alerts;
    std::shared_ptr<platform::SecretStoreFake> keychain;
    ScriptedSaveQuestion saveQuestion;
    std::unique_ptr<QBTutorialWindowController> controller;
    FakePagesView *pages = nullptr; // owned by the window
};

} // namespace tutorialtest
