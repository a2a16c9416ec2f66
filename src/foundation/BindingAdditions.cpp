/*
 * Carries a value from a view back to the object it is bound to, with a process-wide table of
 * named transformers to help. propagateValue() looks the binding up, picks a transformer, runs the
 * value backwards through it and writes the result. The table is shared between threads under one
 * mutex; the bindings come from the subclass through infoForBinding().
 */
#include "foundation/BindingAdditions.h"

#include "foundation/AssertionHandler.h"
#include "platform/core/Console.h"

#include <QHash>

#include <mutex>

namespace {

struct NamedTransformers
{
    std::mutex mutex;
    QHash<QString, std::shared_ptr<BindingValueTransformer>> byName;
};

NamedTransformers &namedTransformers()
{
    // Made on first use, so a transformer can be registered even while other static objects are
    // being set up.
    static NamedTransformers transformers;
    return transformers;
}

} // namespace

void BindingValueTransformer::setValueTransformerForName(
    std::shared_ptr<BindingValueTransformer> transformer, const QString &name)
{
    NamedTransformers &named = namedTransformers();
    std::lock_guard lock(named.mutex);
    if (transformer)
        named.byName.insert(name, std::move(transformer));
    else
        named.byName.remove(name);
}

std::shared_ptr<BindingValueTransformer> BindingValueTransformer::valueTransformerForName(const QString &name)
{
    NamedTransformers &named = namedTransformers();
    std::lock_guard lock(named.mutex);
    // An unknown name gives a null pointer. The returned copy keeps the transformer alive if
    // another thread then removes the name.
    return named.byName.value(name);
}

void Bindable::propagateValue(const QVariant &value, const QString &forBinding)
{
    if (forBinding.isNull())
        AssertionHandler::fail(this, QStringLiteral("Invalid parameter not satisfying: binding != nil"));
    const std::optional<BindingInfo> info = infoForBinding(forBinding);
    if (!info)
        return;

    QVariant propagated = value;
    std::shared_ptr<BindingValueTransformer> transformer = info->valueTransformer;
    // The name is looked up only when no transformer was given directly; an unregistered name lets
    // the value through unchanged.
    if (!transformer && !info->valueTransformerName.isNull())
        transformer = BindingValueTransformer::valueTransformerForName(info->valueTransformerName);
    if (transformer) {
        // A one-way transformer does not stop the write: the value goes on below as it came in.
        if (transformer->allowsReverseTransformation())
            propagated = transformer->reverseTransformedValue(value);
        else
            platform::consoleLog(
                "WARNING: binding \"%@\" has value transformer, but it doesn't allow reverse transformations in %s",
                forBinding, "propagateValue");
    }

    if (!info->observedObject) {
        platform::consoleLog("ERROR: observed object was nil for binding \"%@\" in %s", forBinding, "propagateValue");
        return;
    }
    if (info->observedKeyPath.isNull()) {
        platform::consoleLog("ERROR: observed key path was nil for binding \"%@\" in %s", forBinding, "propagateValue");
        return;
    }
    info->observedObject->setValueForKeyPath(propagated, info->observedKeyPath);
}

void Bindable::safeUnbind(const QString &binding)
{
    if (infoForBinding(binding))
        unbind(binding);
}
