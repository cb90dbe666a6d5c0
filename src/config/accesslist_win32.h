// Access lists written as SDDL texts, for the objects the program makes
// where others could reach them: the identity this process runs as (its
// service's own SID when it runs as a service, and its user), the
// security descriptor of an SDDL text, and the lock file's access list,
// which no one but the instance's own identity, SYSTEM and Administrators
// may open: a read handle would be enough to take the lock first.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A security descriptor made from an SDDL text, freed with the object.
class tdescriptor {
public:
    explicit tdescriptor(const std::wstring& sddl);
    ~tdescriptor();
    tdescriptor(const tdescriptor&) = delete;
    tdescriptor& operator=(const tdescriptor&) = delete;
    // Null when the text is not SDDL.
    PSECURITY_DESCRIPTOR get() const { return descriptor; }
    // Attributes for a Create call that give the new object this descriptor.
    SECURITY_ATTRIBUTES* attributes();

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security{};
};

// The text of a SID; empty when it cannot be converted.
std::wstring sidtext(PSID sid);

// The service SID (S-1-5-80-...) among this process's token groups when it
// runs as a service with its own SID; empty otherwise.
std::wstring serviceidentity();

// The SID of this process's user; empty when the token cannot be read.
std::wstring useridentity();

// The SID of a named account ("NT SERVICE\Valtorin"); empty when the system
// does not know it.
std::wstring accountsid(const std::wstring& account);

// The lock file's protected access list: SYSTEM, Administrators and each of
// owners may do everything, nobody else anything.
std::wstring lockfilesddl(const std::vector<std::wstring>& owners);

// True when nobody but SYSTEM, Administrators and owners has an entry that
// allows anything in the descriptor's list, and the list does not inherit.
bool onlyowners(PSECURITY_DESCRIPTOR descriptor, const std::vector<std::wstring>& owners);
