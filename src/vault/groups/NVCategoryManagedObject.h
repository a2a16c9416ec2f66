#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QByteArray>
#include <QString>

// The stored record of one group: its encrypted title; the items point at it through their `category`.
class NVCategoryManagedObject : public platform::ManagedObject
{
public:
    static QString entityName() { return QStringLiteral("NVCategoryManagedObject"); }

    QByteArray title() const { return value(QStringLiteral("title")).toByteArray(); }
    bool setTitle(const QByteArray &title) { return setValue(QStringLiteral("title"), title); }
};
