#include "KeyPathBinding.h"

#include <QObject>

// The object of one link and the context that keeps its observer registered: destroying the context removes
// the observer and drops any notice still queued for it.
struct KeyPathBinding::Subscription
{
    std::shared_ptr<platform::Observable> object;
    std::unique_ptr<QObject> context;
};

KeyPathBinding::KeyPathBinding(
    std::shared_ptr<platform::Observable> root, std::vector<KeyPathLink> path, Changed changed)
    : m_path(std::move(path))
    , m_changed(std::move(changed))
{
    follow(0, std::move(root));
    m_changed(leaf());
}

KeyPathBinding::~KeyPathBinding() = default;

platform::Observable *KeyPathBinding::leaf() const
{
    if (m_subscriptions.size() != m_path.size())
        return nullptr;
    return m_subscriptions.back()->object.get();
}

void KeyPathBinding::follow(std::size_t from, std::shared_ptr<platform::Observable> object)
{
    m_subscriptions.resize(from);
    for (std::size_t index = from; object && index < m_path.size(); ++index) {
        auto subscription = std::make_unique<Subscription>();
        subscription->object = object;
        subscription->context = std::make_unique<QObject>();
        const platform::Observable *observed = object.get();
        object->addObserver(m_path[index].key, subscription->context.get(),
            [this, index, observed](const platform::KeyValueChange &change) {
                if (!change.isPrior)
                    linkChanged(index, observed);
            });
        m_subscriptions.push_back(std::move(subscription));
        object = m_path[index].next ? m_path[index].next(*object) : nullptr;
    }
}

void KeyPathBinding::linkChanged(std::size_t index, const platform::Observable *object)
{
    // A notice of an object the binding has left since it was queued.
    if (index >= m_subscriptions.size() || m_subscriptions[index]->object.get() != object)
        return;
    if (index + 1 < m_path.size()) {
        auto next = m_path[index].next ? m_path[index].next(*m_subscriptions[index]->object) : nullptr;
        follow(index + 1, std::move(next));
    }
    m_changed(leaf());
}
