#include "tutorialview/QBTutorialWebView.h"

#include <QChildEvent>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

QBTutorialWebView::QBTutorialWebView(QWidget *parent)
    : QWebEngineView(parent)
    , m_profile(new QWebEngineProfile(this))
    , m_page(new QWebEnginePage(m_profile, this))
    , m_channel(new QWebChannel(this))
{
    // The window behind the page is transparent: the pages draw the whole look.
    m_page->setBackgroundColor(Qt::transparent);
    m_page->setWebChannel(m_channel);
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
    refuseDropsOn(this);

    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (!m_finished)
            return;
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            m_finished(true, QString());
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus: {
            const QString description = info.errorString().isEmpty()
                ? QStringLiteral("error %1 loading %2").arg(info.errorCode()).arg(info.url().toString())
                : info.errorString();
            m_finished(false, description);
            break;
        }
        case QWebEngineLoadingInfo::LoadStartedStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            break;
        }
    });
    // A page process that ends (refusing its sandbox, say) leaves the pages blank, whenever it happens.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            if (status == QWebEnginePage::NormalTerminationStatus || !m_finished)
                return;
            m_finished(false,
                QStringLiteral("the web engine's page process ended (status %1, exit code %2)")
                    .arg(int(status))
                    .arg(exitCode));
        });
}

// The page goes before its profile (children would go in the order they were made, the profile first).
QBTutorialWebView::~QBTutorialWebView()
{
    m_finished = nullptr;
    delete m_page;
    delete m_profile;
}

void QBTutorialWebView::load(const QUrl &url, QObject *bridge, LoadFinished finished)
{
    m_finished = std::move(finished);
    m_channel->registerObject(QStringLiteral("controller"), bridge);
    m_page->load(url);
}

void QBTutorialWebView::runScript(const QString &script)
{
    m_page->runJavaScript(script);
}

// Drops land on the widget that renders the page, made by the web engine when it needs one: every child is
// watched as it comes.
void QBTutorialWebView::refuseDropsOn(QObject *object)
{
    if (!object->isWidgetType())
        return;
    object->installEventFilter(this);
    static_cast<QWidget *>(object)->setAcceptDrops(false);
    for (QObject *child : object->children())
        refuseDropsOn(child);
}

bool QBTutorialWebView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        refuseDropsOn(static_cast<QChildEvent *>(event)->child());
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        event->ignore();
        return true;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}
