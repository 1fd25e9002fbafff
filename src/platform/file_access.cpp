/*
 * Tells whether a name below a watched folder is a folder, reached without passing links.
 */
#include "platform/file_access.h"

#include "platform/paths.h"

bool IsFolderBeneath(const std::string& Folder, const std::string& FullName) {
    std::vector<std::string> parts;
    return SplitBeneath(Folder, FullName, parts) && ItemBeneath(Folder, parts) == TBeneathItem::biFolder;
}
