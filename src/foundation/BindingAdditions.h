#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// A view's bindings, as far as the view pushes a value it took from the user back to the object it is bound to,
// and lets go of a binding it may not have. Nothing in the program binds views this way yet.

// A value transformer of a binding's options; the value goes back through it only where it allows that.
class BindingValueTransformer
{
public:
    virtual ~BindingValueTransformer() = default;
    virtual bool allowsReverseTransformation() const = 0;
    virtual QVariant reverseTransformedValue(const QVariant &value) const = 0;

    // Transformers by the name a binding's options may give instead; null removes the name. Any thread.
    static void setValueTransformerForName(std::shared_ptr<BindingValueTransformer> transformer, const QString &name);
    static std::shared_ptr<BindingValueTransformer> valueTransformerForName(const QString &name);
};

// An object that takes a value at a key path ("item.title"), the way a binding writes to it.
class KeyPathSettable
{
public:
    virtual ~KeyPathSettable() = default;
    virtual void setValueForKeyPath(const QVariant &value, const QString &keyPath) = 0;
};

// What one binding says of itself: the object and key path bound to, and its options' value transformer,
// given itself or by its registered name.
struct BindingInfo
{
    std::shared_ptr<KeyPathSettable> observedObject;
    QString observedKeyPath;
    std::shared_ptr<BindingValueTransformer> valueTransformer;
    QString valueTransformerName;
};

// An object with bindings, each named ("value", "enabled").
class Bindable
{
public:
    virtual ~Bindable() = default;

    // The binding's information; none when the object has no such binding.
    virtual std::optional<BindingInfo> infoForBinding(const QString &binding) const = 0;
    virtual void unbind(const QString &binding) = 0;

    // Writes `value` to the bound object at the bound key path, reverse-transformed by the binding's transformer
    // (the given one, else the named one) where that allows it. A transformer that does not, a missing object
    // and a missing key path are told on the console; nothing is written for the last two, nor when the binding
    // does not exist. A null binding name is a programming error (an assertion failure).
    void propagateValue(const QVariant &value, const QString &forBinding);
    // Unbinds only a binding that exists.
    void safeUnbind(const QString &binding);
};
