#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QString>

// The stored record of one note group; its notes point at it through their `category`.
class NVNoteCategoryManagedObject : public platform::ManagedObject
{
public:
    static QString entityName() { return QStringLiteral("NVNoteCategoryManagedObject"); }

    QString title() const { return value(QStringLiteral("title")).toString(); }
    bool setTitle(const QString &title) { return setValue(QStringLiteral("title"), title); }
};
