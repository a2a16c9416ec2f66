#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace platform {

class HandOverReceiver;

// One running instance per desktop session. The first start claims the instance and from then on receives,
// through argumentsHandedOver() on the main thread, the arguments of every later start; a later start hands
// its arguments over and ends. The arguments are data only (paths and addresses): nothing here interprets
// them, and a hand-over beyond the limits below is refused whole.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        Primary, // this start is the instance; later starts reach it
        OnlyInstance, // no session bus: this start runs on its own and nobody can reach it
        HandedOver, // another start is the instance and took the arguments
        Failed, // another start is the instance but refused the arguments or did not answer
    };

    // Limits of one hand-over: arguments, UTF-8 bytes of one argument (a path of the longest the kernel
    // takes), UTF-8 bytes of them all.
    static constexpr qsizetype kMaximumArguments = 4096;
    static constexpr qsizetype kMaximumArgumentBytes = 4095;
    static constexpr qsizetype kMaximumHandOverBytes = 1 << 20;

    // True when `arguments` are within the limits and none is empty.
    static bool isAcceptableHandOver(const QStringList &arguments);

    // Claims the instance, or hands `arguments` over to the one that has it. Called once, on the main thread.
    virtual Claim claim(const QStringList &arguments) = 0;

    // Why the last claim answered Failed.
    QString errorString() const { return m_errorString; }

signals:
    // Arguments another start handed over; delivered on the main thread after that start had its answer.
    void argumentsHandedOver(const QStringList &arguments);

protected:
    explicit SingleInstance(QObject *parent = nullptr)
        : QObject(parent)
    { }

    QString m_errorString;
};

// The instance as a name on the D-Bus session bus ("com.zorvane.Nivello2") with one object whose one method,
// HandOver(as), takes a later start's arguments. The name is requested without queueing, so of two starts
// racing only one owns it.
class SingleInstanceDBus final : public SingleInstance
{
    Q_OBJECT

public:
    static constexpr char kObjectPath[] = "/com/zorvane/Nivello2";
    static constexpr char kInterface[] = "com.zorvane.Nivello2.Instance";
    static constexpr char kMethod[] = "HandOver";
    // The error a refused hand-over is answered with.
    static constexpr char kRefusedError[] = "com.zorvane.Nivello2.Error.HandOverRefused";

    // On the session bus, under the application identifier.
    explicit SingleInstanceDBus(QObject *parent = nullptr);
    SingleInstanceDBus(const QDBusConnection &bus, const QString &serviceName, QObject *parent = nullptr);
    ~SingleInstanceDBus() override;

    Claim claim(const QStringList &arguments) override;

    static QString defaultServiceName();

private:
    friend class HandOverReceiver;
    void receive(const QStringList &arguments);
    void dropReceiver();

    QDBusConnection m_bus;
    QString m_serviceName;
    HandOverReceiver *m_receiver = nullptr;
    bool m_registered = false;
};

// Scripted claims for tests: answers `answer`, records what it was asked to hand over, and delivers what a
// test hands over as if another start had sent it.
class SingleInstanceFake final : public SingleInstance
{
    Q_OBJECT

public:
    using SingleInstance::SingleInstance;

    Claim answer = Claim::Primary;
    QStringList claimedWith;

    Claim claim(const QStringList &arguments) override
    {
        claimedWith = arguments;
        return answer;
    }
    void handOver(const QStringList &arguments) { emit argumentsHandedOver(arguments); }
};

} // namespace platform
