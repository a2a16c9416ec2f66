#pragma once

#include "platform/objectstore/ObjectModel.h"

#include <memory>

// The object model "NotesVault" of the notes database: notes (NVNoteManagedObject: title, content, lastUsedDate,
// creationDate, category) and note groups (NVNoteCategoryManagedObject: title, items). A note's `category` and a
// group's `items` are inverses; deleting either side nullifies the other, so deleting a group leaves its notes
// stored without a group.
class NVNotesVaultModel
{
public:
    NVNotesVaultModel() = delete;
    // The one model of the process, made on first use.
    static std::shared_ptr<const platform::ObjectModel> model();
};
