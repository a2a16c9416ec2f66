#pragma once

#include "platform/observation/Observable.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QObject;
#include <optional>

// One node of the depot window's source list: a group (a vault, the tags, the secure notes) or one of a group's
// rows. Every node answers `title` and `categories` (a row answers an empty list); groups also answer `icon` and
// `isNotesVault`; rows answer `items` and `unhiddenItemsCount`.
//
// Announced keys: "categories" of groups (indexed insertion and removal notices), "items" of rows (indexed
// notices, or a plain notice when the whole list was read again), "unhiddenItemsCount" and "title" of rows.
// Nodes live on the main thread and announce their changes there.
class NVSourceListNode : public platform::Observable
{
public:
    ~NVSourceListNode() override;

    virtual QString title() const = 0;
    virtual QList<std::shared_ptr<NVSourceListNode>> categories() const { return {}; }
    virtual bool isGroup() const { return false; }
    virtual bool isNotesVault() const { return false; }
    // The name of the node's picture among the application's images ("LocalVaultIcon"); empty for none.
    virtual QString iconName() const { return {}; }
    // The picture named by iconName(), from the application's images, read once; null when there is none.
    virtual QImage icon() const;
    // The files (NVItem) or notes (NVNote) that a row lists.
    virtual QList<std::shared_ptr<platform::Observable>> items() const { return {}; }
    virtual quint64 unhiddenItemsCount() const { return 0; }
    // The engine object that a row stands for (an NVCategory, NVNoteCategory or NVTag); null for the rows that
    // the nodes make themselves.
    virtual std::shared_ptr<platform::Observable> representedObject() const { return nullptr; }

    // Runs `call` on the main thread: at once when called there, else queued behind earlier main-thread work,
    // and only while `guard` is alive then. Notices of engine objects may be posted on any thread.
    static void onMainThread(const std::weak_ptr<const void> &guard, std::function<void()> call);
    // Runs `call` on `model`'s thread (the main thread): at once when called there, else queued, and only while
    // `model` still exists then.
    static void onModelThread(QObject *model, std::function<void()> call);

private:
    mutable std::optional<QImage> m_icon;
};

// Converts a list of engine objects to the plain observable list that rows answer.
template <typename T> QList<std::shared_ptr<platform::Observable>> observableList(const QList<std::shared_ptr<T>> &list)
{
    QList<std::shared_ptr<platform::Observable>> result;
    result.reserve(list.size());
    for (const auto &object : list)
        result << object;
    return result;
}
