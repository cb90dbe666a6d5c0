// Who may change the program's files. A service runs valtorin.exe and reads
// valtorin.ini and servers.ini from the program's folder: whoever can write
// there (add a file, change one, or change who may) could make the service
// run code of theirs or set the clock from a server of theirs. Only
// Administrators, SYSTEM and TrustedInstaller may, and CREATOR OWNER, which
// stands for whoever creates a file and so can only be one of them. The
// checks are pure functions over a security descriptor and a path, so that
// they are tested on descriptors built from SDDL texts.
#pragma once

#include <windows.h>

#include <string>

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
