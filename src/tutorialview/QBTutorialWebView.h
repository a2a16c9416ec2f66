#pragma once

#include "shell/tutorial/QBTutorialPagesView.h"

#include <QWebEngineView>

class QWebChannel;
class QWebEngineProfile;

// The web view of the tutorial's pages. It draws no background of its own, offers no context menu, takes no
// drops and shows no scroll bars (the pages themselves keep their text unselectable and never scroll). The
// pages reach the published bridge through QWebChannel ("qrc:///qtwebchannel/qwebchannel.js").
//
// The view has a profile of its own, off the record: nothing of the pages (cache, storage) is written to disk.
// It lives in the module that the shell loads on demand (nivelloMakeTutorialWebView).
class QBTutorialWebView : public QWebEngineView, public QBTutorialPagesView
{
    Q_OBJECT

public:
    explicit QBTutorialWebView(QWidget *parent = nullptr);
    ~QBTutorialWebView() override;

    QWidget *widget() override { return this; }
    void load(const QUrl &url, QObject *bridge, LoadFinished finished) override;
    void runScript(const QString &script) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refuseDropsOn(QObject *object);

    QWebEngineProfile *m_profile;
    QWebEnginePage *m_page;
    QWebChannel *m_channel;
    LoadFinished m_finished;
};
