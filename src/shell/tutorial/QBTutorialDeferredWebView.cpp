#include "shell/tutorial/QBTutorialDeferredWebView.h"

#include "foundation/logging/DDLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QVBoxLayout>

#include <unistd.h>

// Qt's context that the OpenGL contexts of the process share with; the web engine draws through it. Made here,
// on demand, instead of at start-up through Qt::AA_ShareOpenGLContexts (which Qt only takes before the
// application object exists).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

constexpr char kDisableSandboxVariable[] = "QTWEBENGINE_DISABLE_SANDBOX";

bool g_sandboxOffForRoot = false;
QOpenGLContext *g_shareContext = nullptr;

void deleteShareContext()
{
    if (qt_gl_global_share_context() == g_shareContext)
        qt_gl_set_global_share_context(nullptr);
    delete g_shareContext;
    g_shareContext = nullptr;
}

// Before the engine's library is loaded: it checks for the shared context as it is loaded. A context that cannot
// be made (no OpenGL, as on the offscreen platform) leaves the engine to draw in software.
void shareOpenGLContexts()
{
    if (qt_gl_global_share_context())
        return;
    g_shareContext = new QOpenGLContext;
    g_shareContext->setFormat(QSurfaceFormat::defaultFormat());
    if (!g_shareContext->create())
        DDLogInfo("No OpenGL context for the web engine to share: its pages are drawn in software.");
    qt_gl_set_global_share_context(g_shareContext);
    qAddPostRoutine(deleteShareContext);
}

std::optional<QString> &modulePathForTesting()
{
    static std::optional<QString> path;
    return path;
}

// The module, loaded once per process and never unloaded; null with the reason when it cannot be loaded. A
// module a test names is tried at every call.
QBTutorialDeferredWebView::Factory loadModule(QString *reason)
{
    if (const std::optional<QString> &path = modulePathForTesting()) {
        QLibrary module(*path);
        const auto resolved = reinterpret_cast<QBTutorialDeferredWebView::Factory>(
            module.resolve(QBTutorialDeferredWebView::kFactoryName));
        if (!resolved && reason)
            *reason = module.errorString();
        return resolved;
    }
    static QString failure;
    static const QBTutorialDeferredWebView::Factory factory = [] {
        if (g_sandboxOffForRoot)
            DDLogInfo("Nivello runs as root: the web engine of the tutorial runs without its sandbox.");
        shareOpenGLContexts();
        QLibrary module(QBTutorialDeferredWebView::modulePath());
        auto resolved = reinterpret_cast<QBTutorialDeferredWebView::Factory>(
            module.resolve(QBTutorialDeferredWebView::kFactoryName));
        if (!resolved)
            failure = module.errorString();
        return resolved;
    }();
    if (!factory && reason)
        *reason = failure;
    return factory;
}

} // namespace

void QBTutorialDeferredWebView::prepareProcess()
{
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet(kDisableSandboxVariable)) {
        qputenv(kDisableSandboxVariable, "1");
        g_sandboxOffForRoot = true;
    }
}

QString QBTutorialDeferredWebView::modulePath()
{
    if (modulePathForTesting())
        return *modulePathForTesting();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kModuleFileName));
}

void QBTutorialDeferredWebView::setModulePathForTesting(std::optional<QString> path)
{
    modulePathForTesting() = std::move(path);
}

QBTutorialDeferredWebView::QBTutorialDeferredWebView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void QBTutorialDeferredWebView::load(const QUrl &url, QObject *bridge, LoadFinished finished)
{
    if (m_webView) {
        m_webView->load(url, bridge, std::move(finished));
        return;
    }
    m_loadRequested = true;
    m_url = url;
    m_bridge = bridge;
    m_finished = std::move(finished);
    if (m_madeOrFailed)
        reportFailure();
    else
        (void)makeWebView(); // a failure is told through `finished`
}

void QBTutorialDeferredWebView::runScript(const QString &script)
{
    if (m_webView)
        m_webView->runScript(script);
}

bool QBTutorialDeferredWebView::makeWebView()
{
    if (m_madeOrFailed)
        return m_webView != nullptr;
    m_madeOrFailed = true;
    const Factory factory = loadModule(&m_failure);
    if (!factory) {
        reportFailure();
        return false;
    }
    m_webView = factory(this);
    QWidget *view = m_webView->widget();
    layout()->addWidget(view);
    const bool hadFocus = hasFocus();
    setFocusProxy(view);
    if (hadFocus)
        view->setFocus();
    if (m_loadRequested) {
        m_loadRequested = false;
        m_webView->load(m_url, m_bridge, std::move(m_finished));
        m_finished = nullptr;
    }
    return true;
}

void QBTutorialDeferredWebView::reportFailure()
{
    if (!m_loadRequested)
        return;
    m_loadRequested = false;
    const LoadFinished finished = std::move(m_finished);
    m_finished = nullptr;
    if (finished)
        finished(false, QStringLiteral("the tutorial's web view cannot be loaded: %1").arg(m_failure));
}
