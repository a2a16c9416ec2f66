#include "platform/dispatch/MainQueue.h"
#include "platform/system/SecretStoreQtKeychain.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

// At the end of the process the main thread has left its loop and waits for the background work: a call from a
// worker then fails at once instead of waiting for a loop that never runs again.
TEST(SecretStoreQtKeychain, ACallFromAWorkerAfterTheMainLoopHasEndedFailsInsteadOfWaiting)
{
    closeMainQueue();
    std::atomic<bool> answered = false;
    SecretStore::Lookup lookup = SecretStore::Lookup::Found;
    Error error;
    std::thread worker([&] {
        lookup = SecretStoreQtKeychain().find(SecretItem { QStringLiteral("Nivello test"), QStringLiteral("nobody") },
            &error);
        answered = true;
    });
    // Waits as the ending process does: without serving events.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!answered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const bool answeredInTime = answered;
    // A call still waiting is served now, so that the worker ends either way.
    while (!answered)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    reopenMainQueueForTesting();
    EXPECT_TRUE(answeredInTime);
    EXPECT_EQ(lookup, SecretStore::Lookup::Failed);
    EXPECT_EQ(error.code, SecretStore::NotAvailable);
}
