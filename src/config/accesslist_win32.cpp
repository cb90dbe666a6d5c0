// SDDL descriptors, the process's own identity and the lock file's list.
#include "config/accesslist_win32.h"

#include <sddl.h>

tdescriptor::tdescriptor(const std::wstring& sddl)
{
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        descriptor = nullptr;
}

tdescriptor::~tdescriptor()
{
    if (descriptor != nullptr)
        LocalFree(descriptor);
}

SECURITY_ATTRIBUTES* tdescriptor::attributes()
{
    security = SECURITY_ATTRIBUTES{sizeof security, descriptor, FALSE};
    return descriptor != nullptr ? &security : nullptr;
}

std::wstring sidtext(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

namespace {

// One of the token's records (TokenUser, TokenGroups), whole.
std::vector<unsigned char> tokenrecord(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> record(size);
    if (size == 0 || !GetTokenInformation(token, kind, record.data(), size, &size))
        record.clear();
    CloseHandle(token);
    return record;
}

} // namespace

std::wstring serviceidentity()
{
    // A service's process carries its own service SID as a group; another
    // service of the same account carries another.
    std::vector<unsigned char> groups = tokenrecord(TokenGroups);
    if (groups.empty())
        return L"";
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD index = 0; index < list->GroupCount; ++index) {
        std::wstring text = sidtext(list->Groups[index].Sid);
        if (text.starts_with(L"S-1-5-80-") && (list->Groups[index].Attributes & SE_GROUP_ENABLED) != 0)
            return text;
    }
    return L"";
}

std::wstring useridentity()
{
    std::vector<unsigned char> user = tokenrecord(TokenUser);
    return user.empty() ? L"" : sidtext(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

std::wstring accountsid(const std::wstring& account)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidsize = sizeof sid;
    wchar_t domain[256];
    DWORD domainsize = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidsize, domain, &domainsize, &use))
        return L"";
    return sidtext(sid);
}

std::wstring lockfilesddl(const std::vector<std::wstring>& owners)
{
    std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    for (const std::wstring& owner : owners)
        if (!owner.empty())
            sddl += L"(A;;FA;;;" + owner + L")";
    return sddl;
}

bool onlyowners(PSECURITY_DESCRIPTOR descriptor, const std::vector<std::wstring>& owners)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision)
        || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return false;
    // An inheriting list takes whatever the folder grants later.
    if ((control & SE_DACL_PROTECTED) == 0)
        return false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart);
        bool trusted = IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
        for (const std::wstring& owner : owners)
            trusted = trusted || (!owner.empty() && sidtext(sid) == owner);
        if (!trusted && static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask != 0)
            return false;
    }
    return true;
}
