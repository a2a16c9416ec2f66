#pragma once

#include "platform/objectstore/ObjectModel.h"

#include <memory>

// The object model "Vault" of the vault index: items (NVItemManagedObject), the file records of their encrypted
// copies (NVFileRecord) and user groups (NVCategoryManagedObject). Every attribute except a file record's
// hidden subpath holds value-cryptor output.
//
// Relationships: an item's `category` (inverse: the group's `items`, nullified when either side goes), its
// `childrenRecords` (inverse: the record's `parent`, deleted with the item) and its `representedFileRecord`
// (the main record, one of the children; no inverse).
class NVVaultModel
{
public:
    NVVaultModel() = delete;
    // The one model of the process, made on first use.
    static std::shared_ptr<const platform::ObjectModel> model();
};
