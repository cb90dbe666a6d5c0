// Who may change the program's files. A service runs valtorin.exe and reads
// valtorin.ini and servers.ini from the program's folder: whoever can write
// there (add a file, change one, or change who may) could make the service
// run code of theirs or set the clock from a server of theirs. Only
// Administrators, SYSTEM and TrustedInstaller may, and CREATOR OWNER, which
// stands for whoever creates a file and so can only be one of them. The
// checks are pure functions over a security descriptor and a path, so that
// they are tested on descriptors built from SDDL texts. The same holds for
// every folder above: whoever may rename one of them (delete it, or delete
// what its parent holds) or take it over could put another folder, and
// another program, at the path; and for a data folder that exists before the
// install, which it takes over only when it is a plain folder of a trusted
// owner.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// True when the owner and every entry that allows a change (writing or
// appending data, deleting, changing permissions or the owner, in the object
// itself or inherited by what it holds) belong to the trusted accounts;
// otherwise false, with who naming the first other account.
bool onlytrustedwrite(PSECURITY_DESCRIPTOR descriptor, std::string& who);

// The same for the file or folder at path; false, with who empty, when its
// descriptor cannot be read.
bool onlytrustedwritepath(const std::wstring& path, std::string& who);

// True when path lies on a network share, by its name (\\server\share) or
// by its drive's type (a mapped drive: DRIVE_REMOTE).
bool isnetworkpath(const std::wstring& path, UINT drivetype);

// The type of the drive path lies on, as GetDriveTypeW reports it.
UINT drivetypeof(const std::wstring& path);

// One folder of a path and its descriptor.
struct tpathlink {
    std::string path;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// The first folder of chain (from the root down) that someone else may
// rename, replace or take over: its owner, an entry of its own that allows
// deleting it or changing its permissions or owner, or an entry of its
// parent that allows deleting what the parent holds; the line's words
// ("Authenticated Users may rename C:\Tools"), empty when there is none.
std::string unsafelink(const std::vector<tpathlink>& chain);

// The same for the folders above the last one, which is the program's own
// (the data folder, whose list names the service): of the last, only
// whether its parent lets someone else rename it.
std::string unsafeabove(const std::vector<tpathlink>& chain);

// The folders of a path as the system resolves it: the path taken from the
// opened folder, so that a link is judged by where it leads, and the
// descriptor of the root and of each folder down to it.
class tpathchain {
public:
    tpathchain() = default;
    tpathchain(const tpathchain&) = delete;
    tpathchain& operator=(const tpathchain&) = delete;
    ~tpathchain();
    // False when the folder cannot be opened or a descriptor read.
    bool read(const std::wstring& folder);
    std::wstring finalpath;
    std::vector<tpathlink> links;
};

// Why an existing folder may not become the data folder, from the
// attributes and the descriptor of the object itself (opened without
// following a link): a junction or symbolic link, a file, or an owner other
// than Administrators, SYSTEM or TrustedInstaller, whose owner could always
// take the folder back; empty when it may. Without a descriptor the owner
// is not judged (Wine, where every file is its user's).
std::string takeoverrefusal(DWORD attributes, PSECURITY_DESCRIPTOR descriptor);
