#pragma once

// A primary vault and the notes vault, loaded through the shared vault manager, for the depot window a test
// makes; and a hide-manager delegate that takes every request.
#include "SourceListTestSupport.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideManagerDelegate.h"
#include "hiding/vaults/NVVaultManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace sourcelisttest {

class AcceptingDelegate : public NVHideManagerDelegate
{
public:
    bool hideManagerAllowItemHide(NVHideManager *, const std::shared_ptr<NVItem> &, bool *) override { return true; }
    bool hideManagerAllowItemUnhide(NVHideManager *, const std::shared_ptr<NVItem> &) override { return true; }
    void hideManagerDidStartHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidRefusedHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFailHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFinishUnhideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
};

class DepotWindowFixture : public SourceListFixture
{
protected:
    void SetUp() override
    {
        SourceListFixture::SetUp();
        NVVaultManager::resetSharedInstanceForTesting();
        ASSERT_TRUE(manager().createDefaultVaultAtURL(QUrl::fromLocalFile(m_bundle), kPassword));
        ASSERT_EQ(manager().loadNotesVault(), 1u);
        m_primary = manager().defaultVault();
        ASSERT_TRUE(m_primary);
    }

    // The window goes first: it listens to the vault manager.
    void TearDown() override
    {
        m_controller.reset();
        NVHideManager::sharedInstance().setDelegate(nullptr);
        NVVaultManager::resetSharedInstanceForTesting();
        SourceListFixture::TearDown();
    }

    static NVVaultManager &manager() { return NVVaultManager::sharedInstance(); }

    const QString m_bundle = vaulttest::bundlePath(QStringLiteral("Primary.qvault"));
    std::shared_ptr<NVVault> m_primary;
    std::unique_ptr<NVMainWindowController> m_controller;
};

} // namespace sourcelisttest
