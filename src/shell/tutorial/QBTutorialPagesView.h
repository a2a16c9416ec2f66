#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;
class QWidget;

// What the tutorial's window controller needs of the view that shows the pages: the web view in the
// application (QBTutorialWebView), a stand-in in tests.
class QBTutorialPagesView
{
public:
    // Called once the main page has loaded (`ok`) or failed to load (`ok` false, with a description).
    using LoadFinished = std::function<void(bool ok, const QString &errorDescription)>;

    virtual ~QBTutorialPagesView() = default;

    // The widget shown in the window; owned by its Qt parent.
    virtual QWidget *widget() = 0;

    // Publishes `bridge` to the pages as "controller", then starts loading `url`.
    virtual void load(const QUrl &url, QObject *bridge, LoadFinished finished) = 0;

    // Runs `script` in the loaded page; its result is not awaited.
    virtual void runScript(const QString &script) = 0;
};
