#pragma once

#include <QMetaType>
#include <QVariant>

// One-way value transformer for bindings: a size number (bytes, unsigned 64-bit) to its display text.
class KTNodeSizeToStringTransformer
{
public:
    static bool allowsReverseTransformation() { return false; }
    static QMetaType transformedValueClass() { return QMetaType::fromType<QString>(); }
    // The display text of the value's byte count (an absent value counts 0).
    QVariant transformedValue(const QVariant &value) const;
};
