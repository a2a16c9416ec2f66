#pragma once

#include "shell/tutorial/QBTutorialPagesView.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// The tutorial's pages as the application shows them: a transparent holder with the web view
// (QBTutorialWebView) inside, made when the pages are first loaded. The web view lives in a module of its own,
// loaded then (once per process): a start that never shows the tutorial loads no web engine, no Qt Quick and no
// Qml, and makes no OpenGL context. The web view goes in before the window is first shown: added to a window
// already on the screen, it would make Qt replace the window's native window by one that can draw it.
// A module that cannot be loaded ends the load as failed, with the reason.
class QBTutorialDeferredWebView : public QWidget, public QBTutorialPagesView
{
    Q_OBJECT

public:
    // The module's file name, looked for next to the program.
    static constexpr char kModuleFileName[] = "nivello-tutorialview.so";
    // The function the module offers: makes the web view inside `parent`.
    static constexpr char kFactoryName[] = "nivelloMakeTutorialWebView";
    using Factory = QBTutorialPagesView *(*)(QWidget *parent);

    explicit QBTutorialDeferredWebView(QWidget *parent = nullptr);

    // Readies the process for the web engine; called once before the application object exists, while the
    // process has one thread. The engine's sandbox refuses to run as root: for root it is turned off here
    // (logged when the engine is loaded).
    static void prepareProcess();

    // Where the module is: next to the program.
    static QString modulePath();
    // Tests only: the module is looked for at `path` instead, at every load (none puts the program's back).
    static void setModulePathForTesting(std::optional<QString> path);

    QWidget *widget() override { return this; }
    void load(const QUrl &url, QObject *bridge, LoadFinished finished) override;
    void runScript(const QString &script) override;

    // The web view once made (null before, and when the module could not be loaded).
    QBTutorialPagesView *webView() const { return m_webView; }
    // Makes the web view now if it is not yet made; false when the module could not be loaded.
    bool makeWebView();

private:
    // Ends a requested load as failed, with the reason the module could not be loaded.
    void reportFailure();

    QBTutorialPagesView *m_webView = nullptr;
    bool m_madeOrFailed = false;
    QString m_failure;
    bool m_loadRequested = false;
    QUrl m_url;
    QPointer<QObject> m_bridge;
    LoadFinished m_finished;
};
