// The data folder's one record and the paths made from it.
#include "config/datafolder.h"

#include "config/filecall.h"

// Holds one folder string, empty or ending in a separator, so that a path is made by plain
// appending.
tdatafolderstate datafolderstate;

const std::string& datafolder()
{
    return datafolderstate.folder;
}

std::string datafoldername()
{
    const std::string& folder = datafolderstate.folder;
    // Drops the trailing separator: "/data/" is shown as "/data".
    return folder.empty() ? "this folder" : "the data folder " + folder.substr(0, folder.size() - 1);
}

std::string datapath(std::string_view name)
{
    return datafolderstate.folder + std::string(name);
}

void setdatafolder(const std::string& folder)
{
    datafolderstate.folder = folder;
    // Empty stays empty: a lone separator would turn relative names into paths at the root.
    if (!folder.empty() && folder.back() != '/' && folder.back() != pathseparator)
        datafolderstate.folder += pathseparator;
}

void setstatusfile(const std::string& path)
{
    datafolderstate.statusfile = path;
}
