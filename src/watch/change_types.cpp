/*
 * Holds the text of each TFileOperation, indexed by its ordinal.
 */
#include "watch/change_types.h"

const std::array<const char*, 4> FileOperationNames = {"Added", "Removed", "Modified", "Renamed"};
