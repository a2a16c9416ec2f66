#pragma once

#include "NVSourceListNode.h"

// The last row of a vault or notes group, where the cells put the add-group button. Its answers are constants.
class NVNewCategoryReflector : public NVSourceListNode
{
public:
    QString title() const override { return QString(QLatin1String("")); }
};
