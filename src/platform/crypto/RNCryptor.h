#pragma once

#include "platform/core/Error.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/crypto/RNCryptorSettings.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Authenticated AES encryption in the RNCryptor data format, version 3 (see RNCryptorSettings.h), and
// the base of the streaming encryptor and decryptor.
//
// Streaming: addData() and finish() return at once; the work runs on the cryptor's own serial queue and
// the handler is called there, never on the caller's thread:
//   - once per addData(), with the output so far (possibly empty) and isFinished() false;
//   - once after finish(), with the rest and isFinished() true;
//   - on failure, once, with error() set and empty data; code 1 (kRNCryptorHMACMismatch) means the
//     HMAC did not match. Nothing is called after the finishing or failing call.
// A handler may call addData() or finish() again: the call is queued, not run inside the handler, so a
// long stream fed from its own handler does not nest. Calls after the end are ignored. Queued work keeps
// the cryptor alive; the handler is released after its last call.
class RNCryptor : public std::enable_shared_from_this<RNCryptor>
{
public:
    using Handler = std::function<void(RNCryptor &cryptor, const QByteArray &data)>;

    virtual ~RNCryptor();
    Q_DISABLE_COPY_MOVE(RNCryptor)

    // `length` bytes from the OpenSSL random generator; none if it fails.
    [[nodiscard]] static std::optional<QByteArray> randomDataOfLength(qsizetype length);

    // PBKDF2 with HMAC-SHA1 over the UTF-8 of `password`; empty when the settings are unusable.
    [[nodiscard]] static platform::SecureBytes keyForPassword(
        const QString &password, const QByteArray &salt, const RNCryptorKeyDerivationSettings &keySettings);

    void addData(const QByteArray &data);
    void finish();

    bool isFinished() const { return m_finished.load(); }
    // The failure that ended the stream; a null error while there is none.
    platform::Error error() const;

protected:
    RNCryptor(const QString &queueLabel, Handler handler);

    // The synchronous core behind the stream, run on the queue only.
    [[nodiscard]] virtual bool coreUpdate(QByteArrayView input, QByteArray &output, platform::Error *error) = 0;
    [[nodiscard]] virtual bool coreFinish(QByteArray &output, platform::Error *error) = 0;

private:
    void processData(const QByteArray &data);
    void processFinish();
    void end(const QByteArray &data);

    platform::SerialQueue m_queue;
    Handler m_handler; // touched on the queue only
    bool m_ended = false; // likewise
    std::atomic<bool> m_finished { false };
    mutable std::mutex m_errorMutex;
    platform::Error m_error;
};
