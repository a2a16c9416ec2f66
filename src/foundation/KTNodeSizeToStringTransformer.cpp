/*
 * Turns a byte count into display text through RWFileSizer; a value that does not convert to a
 * number counts as 0.
 */
#include "KTNodeSizeToStringTransformer.h"

#include "RWFileSizer.h"

QVariant KTNodeSizeToStringTransformer::transformedValue(const QVariant &value) const
{
    return RWFileSizer::displayItemSizeFromSize(value.toULongLong());
}
