#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

namespace testsupport {

// The private HOME of the running test; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR all live below it. Created fresh for every test.
QString testHome();

// Serves the main thread's event loop until `condition` holds or `timeout` passes.
// Returns the condition's last value.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Serves the main thread's event loop for `duration`.
void spinEventLoop(std::chrono::milliseconds duration);

// True when the process may use root-only facilities (mount namespaces, chown to others).
bool isRoot();

// Collects the breaches of the main thread's waiting rules reported while it lives, instead of failing the
// test; for tests that make one on purpose.
class ThreadingRuleBreaches
{
public:
    ThreadingRuleBreaches();
    ~ThreadingRuleBreaches();
    ThreadingRuleBreaches(const ThreadingRuleBreaches &) = delete;
    ThreadingRuleBreaches &operator=(const ThreadingRuleBreaches &) = delete;

    QStringList reported() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::function<void(const QString &)> m_previous;
};

} // namespace testsupport

// Readable values in GoogleTest failure messages.
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << "QByteArray(" << value.size() << " bytes: " << value.left(64).toHex().toStdString()
        << (value.size() > 64 ? "...)" : ")");
}
inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(", ").toStdString() << ']';
}
inline void PrintTo(const QUrl &value, std::ostream *os)
{
    *os << value.toString().toStdString();
}
