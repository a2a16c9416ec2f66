/*
 * Ties a test's captured error lines and its optional notes vault to one fixture. SetUp adds the
 * logger once the base fixture is up; a test may then open the notes vault, which the fixture
 * keeps in a member so that TearDown can unload it before the base fixture goes down. The free
 * functions stand apart from that state: one flattens nodes to titles for comparison, the other
 * builds tagged items.
 */
#pragma once

// Real vaults, a notes vault and a tags collector in the test's private HOME for the source-list nodes, and a
// logger that keeps the error lines.
#include "../vault/VaultTestSupport.h"
#include "depot/sourcelist/NVSourceListNode.h"
#include "foundation/logging/DDAbstractLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogMessage.h"
#include "hiding/NVTagsCollector.h"
#include "notes/NVNote.h"
#include "notes/NVNotesVault.h"
#include "vault/NVFileMetaData.h"
#include "vault/groups/NVTag.h"

#include <mutex>

namespace sourcelisttest {

using vaulttest::kPassword;

class ErrorLines final : public DDAbstractLogger
{
public:
    void logMessage(const DDLogMessage &message) override
    {
        std::lock_guard lock(m_mutex);
        // Equality, not a mask test: a message with any other flag, a warning for instance, is
        // dropped.
        if (message.logFlag() == DDLogFlagError)
            m_lines << message.logMsg();
    }
    QStringList lines() const
    {
        // The copy is made under the lock, so a caller can walk its list while further messages
        // are logged.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

inline QStringList titlesOf(const QList<std::shared_ptr<NVSourceListNode>> &nodes)
{
    QStringList titles;
    for (const auto &node : nodes)
        titles << node->title();
    return titles;
}

// A visible item at `origin` whose attributes carry `tags` (not in any vault: the collector needs none).
inline std::shared_ptr<NVItem> itemWithTags(const QString &origin, const QStringList &tags)
{
    auto item = NVItem::itemWithOriginPath(origin, 1, false, nullptr, nullptr, QString(), nullptr);
    // Each addTag result is fed into the next call, so the tags accumulate; with no tags the item
    // gets an empty map.
    QVariantMap attributes;
    for (const QString &tag : tags)
        attributes = NVFileMetaData::addTag(tag, attributes);
    item->setAttributes(attributes);
    return item;
}

class SourceListFixture : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        DDLog::addLogger(m_errors);
    }
    void TearDown() override
    {
        // Null in a test that never called loadedNotesVault.
        if (m_notes)
            m_notes->unload();
        m_notes.reset();
        VaultFixture::TearDown();
    }

    // Gives null when the password load fails, yet m_notes stays set, so TearDown still unloads
    // that vault.
    std::shared_ptr<NVNotesVault> loadedNotesVault()
    {
        const QString bundle = testsupport::testHome() + QStringLiteral("/Notes.qvault");
        QDir().mkpath(bundle);
        // mkpath leaves the mode to the process umask, so owner-only access is set explicitly
        // before the vault is created on the folder.
        QFile::setPermissions(bundle, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_notes = NVNotesVault::create(QUrl::fromLocalFile(bundle));
        if (!m_notes->loadWithPassword(kPassword))
            return nullptr;
        return m_notes;
    }

    std::shared_ptr<ErrorLines> m_errors = std::make_shared<ErrorLines>();
    std::shared_ptr<NVNotesVault> m_notes;
};

} // namespace sourcelisttest
