// The trusted accounts, the rights that allow a change, and the walk over a
// descriptor's owner and access entries.
#include "shell/install/folderaccess_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include "shell/process/widetext_win32.h"

namespace {

// Writing attributes (hidden, read-only) changes no content and is left out.
constexpr ACCESS_MASK changerights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE
    | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// What renames a folder or takes it over: deleting it, changing its
// permissions or its owner.
constexpr ACCESS_MASK takeoverrights = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

// What lets a folder's holder rename what it holds.
constexpr ACCESS_MASK deletechildrights = FILE_DELETE_CHILD | GENERIC_ALL | MAXIMUM_ALLOWED;

constexpr const wchar_t* trustedinstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool istrustedowner(PSID sid)
{
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid))
        return true;
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(trustedinstaller, &installer))
        return false;
    bool same = EqualSid(sid, installer) != 0;
    LocalFree(installer);
    return same;
}

// CREATOR OWNER stands for whoever creates a file, so in an entry it can
// only be one of the trusted accounts; as an owner it means nothing.
bool istrusted(PSID sid)
{
    return IsWellKnownSid(sid, WinCreatorOwnerSid) || istrustedowner(sid);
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

namespace {

// The first account other than the trusted ones that an entry applying to
// the object itself (not to what it holds only) allows one of rights;
// empty when none.
std::string grantee(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return "an unknown account";
    if (!present || dacl == nullptr)
        return "Everyone";
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            return "an unknown account";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if ((allowed->Mask & rights) != 0 && !istrusted(sid))
            return accountname(sid);
    }
    return "";
}

std::string ownerof(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr)
        return "an unknown owner";
    return istrustedowner(owner) ? "" : accountname(owner);
}

} // namespace

std::string unsafelink(const std::vector<tpathlink>& chain)
{
    for (size_t index = 0; index < chain.size(); ++index) {
        const tpathlink& link = chain[index];
        std::string who = ownerof(link.descriptor);
        if (!who.empty())
            return who + " owns " + link.path;
        who = grantee(link.descriptor, takeoverrights);
        if (who.empty() && index > 0)
            who = grantee(chain[index - 1].descriptor, deletechildrights);
        if (!who.empty())
            return who + " may rename " + link.path;
    }
    return "";
}

std::string unsafeabove(const std::vector<tpathlink>& chain)
{
    if (chain.size() < 2)
        return "";
    std::string refusal = unsafelink(std::vector<tpathlink>(chain.begin(), chain.end() - 1));
    if (!refusal.empty())
        return refusal;
    const std::string who = grantee(chain[chain.size() - 2].descriptor, deletechildrights);
    return who.empty() ? "" : who + " may rename " + chain.back().path;
}

tpathchain::~tpathchain()
{
    for (tpathlink& link : links)
        LocalFree(link.descriptor);
}

bool tpathchain::read(const std::wstring& folder)
{
    HANDLE handle
        = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    std::wstring path(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= path.size())
        return false;
    path.resize(length);
    finalpath = path;
    // \\?\C:\ or \\?\UNC\server\share\ is the root; each "\" after it ends a folder.
    size_t root = path.starts_with(L"\\\\?\\UNC\\") ? path.find(L'\\', path.find(L'\\', 8) + 1) : path.find(L'\\', 4);
    if (root == std::wstring::npos)
        root = path.size();
    for (size_t end = root;; end = path.find(L'\\', end + 1)) {
        std::wstring prefix = end == std::wstring::npos ? path : path.substr(0, end == root ? end + 1 : end);
        tpathlink link;
        link.path = utf8text(
            prefix.starts_with(L"\\\\?\\") && !prefix.starts_with(L"\\\\?\\UNC\\") ? prefix.substr(4) : prefix);
        if (GetNamedSecurityInfoW(prefix.c_str(), SE_FILE_OBJECT,
                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                &link.descriptor)
            != ERROR_SUCCESS)
            return false;
        links.push_back(link);
        if (end == std::wstring::npos || end + 1 >= path.size())
            return true;
    }
}

std::string takeoverrefusal(DWORD attributes, PSECURITY_DESCRIPTOR descriptor)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "is a junction or a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return "is not a folder";
    const std::string owner = descriptor != nullptr ? ownerof(descriptor) : "";
    return owner.empty() ? "" : "belongs to " + owner;
}
