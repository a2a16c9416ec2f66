/*
 * Runs a synchronous core as a stream: addData() and finish() put work on m_queue, where
 * coreUpdate() or coreFinish() produces the output for the handler. Failure and completion both go
 * through end(), after which work still in the queue returns at once. The object must be owned by
 * a shared_ptr, because shared_from_this() throws otherwise.
 */
#include "RNCryptor.h"

#include "platform/crypto/CipherPrimitives.h"

RNCryptor::RNCryptor(const QString &queueLabel, Handler handler)
    : m_queue(queueLabel)
    , m_handler(std::move(handler))
{ }

RNCryptor::~RNCryptor() = default;

std::optional<QByteArray> RNCryptor::randomDataOfLength(qsizetype length)
{
    if (length < 0)
        return std::nullopt;
    QByteArray bytes(length, Qt::Uninitialized);
    if (!platform::crypto::randomBytes(bytes.data(), length))
        return std::nullopt;
    return bytes;
}

platform::SecureBytes RNCryptor::keyForPassword(
    const QString &password, const QByteArray &salt, const RNCryptorKeyDerivationSettings &keySettings)
{
    // A salt of another length than the settings name gives an empty key.
    if (salt.size() != keySettings.saltSize)
        return {};
    return platform::crypto::pbkdf2Sha1(
        platform::crypto::passwordBytes(password), salt, keySettings.rounds, keySettings.keySize);
}

platform::Error RNCryptor::error() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

void RNCryptor::addData(const QByteArray &data)
{
    m_queue.async([self = shared_from_this(), data] { self->processData(data); });
}

void RNCryptor::finish()
{
    m_queue.async([self = shared_from_this()] { self->processFinish(); });
}

void RNCryptor::processData(const QByteArray &data)
{
    if (m_ended)
        return;
    QByteArray output;
    platform::Error failure;
    if (!coreUpdate(data, output, &failure)) {
        {
            // The lock is released before end(): the handler may call error(), which takes the
            // same non-recursive mutex.
            std::lock_guard lock(m_errorMutex);
            m_error = failure;
        }
        end(QByteArray());
        return;
    }
    if (m_handler)
        m_handler(*this, output);
}

void RNCryptor::processFinish()
{
    if (m_ended)
        return;
    QByteArray output;
    platform::Error failure;
    if (coreFinish(output, &failure)) {
        // Set before end(), so the handler already sees isFinished() true in its last call.
        m_finished = true;
    } else {
        std::lock_guard lock(m_errorMutex);
        m_error = failure;
        output.clear();
    }
    end(output);
}

void RNCryptor::end(const QByteArray &data)
{
    m_ended = true;
    // Released after the call, so a handler that holds this cryptor does not keep it alive for ever.
    Handler handler = std::move(m_handler);
    m_handler = nullptr;
    if (handler)
        handler(*this, data);
}
