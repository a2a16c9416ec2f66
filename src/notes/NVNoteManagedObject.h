#pragma once

#include "NVNoteCategoryManagedObject.h"
#include "platform/objectstore/ManagedObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

// The stored record of one note. `content` holds the note's rich text in the note-content format
// (NVNoteContent); no value means no text.
class NVNoteManagedObject : public platform::ManagedObject
{
public:
    static QString entityName() { return QStringLiteral("NVNoteManagedObject"); }

    QString title() const { return value(QStringLiteral("title")).toString(); }
    bool setTitle(const QString &title) { return setValue(QStringLiteral("title"), title); }
    // A null array when the record holds no content.
    QByteArray content() const { return value(QStringLiteral("content")).toByteArray(); }
    bool setContent(const QByteArray &content)
    {
        return setValue(QStringLiteral("content"), content.isNull() ? QVariant() : QVariant(content));
    }
    QDateTime lastUsedDate() const { return value(QStringLiteral("lastUsedDate")).toDateTime(); }
    bool setLastUsedDate(const QDateTime &date) { return setValue(QStringLiteral("lastUsedDate"), date); }
    QDateTime creationDate() const { return value(QStringLiteral("creationDate")).toDateTime(); }
    bool setCreationDate(const QDateTime &date) { return setValue(QStringLiteral("creationDate"), date); }
    std::shared_ptr<NVNoteCategoryManagedObject> category() const
    {
        return std::dynamic_pointer_cast<NVNoteCategoryManagedObject>(relatedObject(QStringLiteral("category")));
    }
    bool setCategory(const std::shared_ptr<NVNoteCategoryManagedObject> &category)
    {
        return setRelatedObject(QStringLiteral("category"), category);
    }
};
