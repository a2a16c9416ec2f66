#include "platform/devservices/WebAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <vector>

namespace platform::webaccess {

namespace {

// Main thread only, as the requests. The access is never destroyed (nor one a test replaced): a request still
// running at the end of the process has nothing taken from under it.
struct Loaded
{
    bool tried = false;
    WebAccess *access = nullptr;
    QString failure;
};

Loaded &loaded()
{
    static Loaded value;
    return value;
}

std::optional<QString> &pathForTesting()
{
    static std::optional<QString> value;
    return value;
}

QString modulePath()
{
    if (pathForTesting())
        return *pathForTesting();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kModuleFileName));
}

} // namespace

WebAccess *shared(QString *reason)
{
    Loaded &state = loaded();
    if (!state.tried) {
        state.tried = true;
        // Never unloaded: transfers and their code stay valid to the end of the process.
        QLibrary module(modulePath());
        const auto factory = reinterpret_cast<Factory>(module.resolve(kFactoryName));
        if (factory)
            state.access = factory();
        if (!state.access) {
            state.failure = module.errorString();
            qWarning("No web request can be made: the module %s cannot be loaded: %s", qPrintable(modulePath()),
                qPrintable(state.failure));
        }
    }
    if (!state.access && reason)
        *reason = state.failure;
    return state.access;
}

void setModulePathForTesting(std::optional<QString> path)
{
    pathForTesting() = std::move(path);
    Loaded &state = loaded();
    // A replaced access stays alive and reachable to the end of the process (a request of it may still be
    // running): kept in a list that is never destroyed, not dropped.
    static auto *const replaced = new std::vector<WebAccess *>;
    if (state.access)
        replaced->push_back(state.access);
    state.access = nullptr;
    state.tried = false;
    state.failure.clear();
}

} // namespace platform::webaccess
