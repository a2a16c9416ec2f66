#pragma once

#include "platform/observation/Observable.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QObject;

// One link of a key path: the key whose change notices the binding follows on an object and, for every link
// but the last, how to reach the next object from it.
struct KeyPathLink
{
    using Next = std::function<std::shared_ptr<platform::Observable>(platform::Observable &object)>;

    QString key;
    Next next; // empty for the last link
};

// Follows a key path over observable objects, for example item → "hideOperation" → "progress", and calls
// `changed` with the object that owns the last key (nullptr when a middle link is empty) whenever any key of
// the path changes. When a middle link is replaced the binding leaves the old object and follows the new
// one, so later notices of the old object never reach `changed`.
//
// Main thread only. Notices posted elsewhere are delivered on the main thread. The binding calls `changed`
// once at creation and holds the objects of the path while it follows them.
class KeyPathBinding
{
public:
    using Changed = std::function<void(platform::Observable *leaf)>;

    KeyPathBinding(std::shared_ptr<platform::Observable> root, std::vector<KeyPathLink> path, Changed changed);
    ~KeyPathBinding();
    KeyPathBinding(const KeyPathBinding &) = delete;
    KeyPathBinding &operator=(const KeyPathBinding &) = delete;

    // The object that owns the last key; nullptr when a middle link is empty.
    platform::Observable *leaf() const;

    // A binding whose value is read from the last object with `read` and handed to `apply`; `absent` stands
    // for the value while a middle link is empty.
    template <typename Object, typename Value>
    static std::unique_ptr<KeyPathBinding> make(std::shared_ptr<platform::Observable> root,
        std::vector<KeyPathLink> path, std::function<Value(const Object &)> read, std::function<void(Value)> apply,
        Value absent = Value())
    {
        return std::make_unique<KeyPathBinding>(std::move(root), std::move(path),
            [read = std::move(read), apply = std::move(apply), absent](platform::Observable *leaf) {
                const auto *object = dynamic_cast<const Object *>(leaf);
                apply(object ? read(*object) : absent);
            });
    }

private:
    struct Subscription;

    // Subscribes from link `from` on, starting with `object`, dropping the subscriptions behind it.
    void follow(std::size_t from, std::shared_ptr<platform::Observable> object);
    void linkChanged(std::size_t index, const platform::Observable *object);

    std::vector<KeyPathLink> m_path;
    Changed m_changed;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions; // one per reached link, in path order
};
