// The trusted accounts, the rights that allow a change, and the walk over a
// descriptor's owner and access entries.
#include "shell/folderaccess_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include "shell/widetext_win32.h"

namespace {

// Writing attributes (hidden, read-only) changes no content and is left out.
constexpr ACCESS_MASK changerights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE
    | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

constexpr const wchar_t* trustedinstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool istrusted(PSID sid)
{
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)
        || IsWellKnownSid(sid, WinCreatorOwnerSid))
        return true;
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(trustedinstaller, &installer))
        return false;
    bool same = EqualSid(sid, installer) != 0;
    LocalFree(installer);
    return same;
}

// The account's name where the system knows it, otherwise its SID.
std::string accountname(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD namesize = 256;
    DWORD domainsize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &namesize, domain, &domainsize, &use))
        return utf8text(domainsize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return "an unknown account";
    std::string result = utf8text(text);
    LocalFree(text);
    return result;
}

bool refuse(PSID sid, std::string& who)
{
    who = accountname(sid);
    return false;
}

} // namespace

bool onlytrustedwrite(PSECURITY_DESCRIPTOR descriptor, std::string& who)
{
    who.clear();
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
        who = "an unknown owner";
        return false;
    }
    // The owner may always rewrite the entries.
    if (!istrusted(owner))
        return refuse(owner, who);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return refuse(owner, who);
    // No list of entries at all lets everybody do everything.
    if (!present || dacl == nullptr) {
        who = "Everyone";
        return false;
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            return refuse(owner, who);
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Denying entries take nothing away from the question; the callback
        // kind has the same layout as the plain one.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if ((allowed->Mask & changerights) != 0 && !istrusted(sid))
            return refuse(sid, who);
    }
    return true;
}

bool onlytrustedwritepath(const std::wstring& path, std::string& who)
{
    who.clear();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            nullptr, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    bool trusted = onlytrustedwrite(descriptor, who);
    LocalFree(descriptor);
    return trusted;
}

bool isnetworkpath(const std::wstring& path, UINT drivetype)
{
    // \\?\C:\... is a local path in its long form; \\?\UNC\... and \\server\... are not.
    if (path.starts_with(L"\\\\?\\"))
        return path.substr(4, 4) == L"UNC\\" || drivetype == DRIVE_REMOTE;
    return path.starts_with(L"\\\\") || drivetype == DRIVE_REMOTE;
}

UINT drivetypeof(const std::wstring& path)
{
    if (path.size() >= 2 && path[1] == L':')
        return GetDriveTypeW((path.substr(0, 2) + L"\\").c_str());
    if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':')
        return GetDriveTypeW((path.substr(4, 2) + L"\\").c_str());
    return DRIVE_UNKNOWN;
}
