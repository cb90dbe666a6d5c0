// The service's least-privilege settings (ChangeServiceConfig2W), its SID
// and access list, and its data folder, made or taken over by handle.
#include "shell/install/serviceconfig_win32.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <vector>

#include "config/accesslist_win32.h"
#include "shell/install/folderaccess_win32.h"
#include "shell/process/widetext_win32.h"

namespace {

// Whether the account holds a right, by the local security policy; false
// also when the policy cannot be read.
bool accountholds(const wchar_t* account, const wchar_t* right)
{
    BYTE sidbuffer[SECURITY_MAX_SID_SIZE];
    DWORD sidsize = sizeof sidbuffer;
    wchar_t domain[256];
    DWORD domainsize = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, account, sidbuffer, &sidsize, domain, &domainsize, &use))
        return false;
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    if (LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &policy) != 0)
        return false;
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    bool held = false;
    if (LsaEnumerateAccountRights(policy, sidbuffer, &rights, &count) == 0) {
        for (ULONG index = 0; index < count; ++index)
            held = held || std::wstring(rights[index].Buffer, rights[index].Length / sizeof(wchar_t)) == right;
        LsaFreeMemory(rights);
    }
    LsaClose(policy);
    return held;
}

} // namespace

std::vector<std::string> hardenservice(SC_HANDLE service)
{
    std::vector<std::string> warnings;
    auto keep = [&](DWORD level, void* setting, const char* what) {
        if (!ChangeServiceConfig2W(service, level, setting))
            warnings.push_back(std::string("Warning: the service manager did not keep ") + what + " (error "
                + std::to_string(GetLastError()) + ").");
    };
    SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
    keep(SERVICE_CONFIG_SERVICE_SID_INFO, &sid, "the service's own SID; it cannot write its data folder");
    // Setting the clock is the service's work. The priority right only
    // where the account holds it: a required privilege the account lacks
    // would keep the service from starting, and a refused raise is handled.
    std::wstring privileges = std::wstring(L"SeSystemtimePrivilege") + L'\0';
    if (accountholds(serviceaccount, L"SeIncreaseBasePriorityPrivilege"))
        privileges += std::wstring(L"SeIncreaseBasePriorityPrivilege") + L'\0';
    privileges += L'\0';
    SERVICE_REQUIRED_PRIVILEGES_INFOW required{privileges.data()};
    keep(SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required,
        "the service's required privileges; it runs with all of its account's");
    // A stop reported with an error code counts as a failure too.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    keep(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag,
        "the failure actions for a stop on an error; they apply only when the process dies");
    return warnings;
}

std::wstring servicesid(const std::wstring& name)
{
    return accountsid(L"NT SERVICE\\" + name);
}

std::wstring servicesddl(const std::wstring& sid)
{
    return L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;" + sid
        + L")(A;;CCLCSWLORC;;;AU)";
}

bool restrictcontrols(SC_HANDLE service, const std::wstring& sid)
{
    tdescriptor descriptor(servicesddl(sid));
    return descriptor.get() != nullptr
        && SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor.get()) != 0;
}

std::wstring datafoldersddl(const std::wstring& sid)
{
    return L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sid + L")(A;OICI;FRFX;;;BU)";
}

namespace {

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string witherror(const std::string& words)
{
    return words + " (error " + std::to_string(GetLastError()) + ")";
}

// The attributes of the object the handle holds.
DWORD attributesof(HANDLE handle)
{
    FILE_BASIC_INFO info{};
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) ? info.FileAttributes
                                                                                   : INVALID_FILE_ATTRIBUTES;
}

// Gives a file of the folder to Administrators under the folder's list
// alone: a list of its own, or an entry another user added while the
// folder let them, goes.
std::string takefile(HANDLE folder, const FILE_ID_BOTH_DIR_INFO& entry, PSID administrators)
{
    const std::wstring name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
    if ((entry.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return "holds " + utf8text(name) + ", which is a folder or a link";
    FILE_ID_DESCRIPTOR id{};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId = entry.FileId;
    HANDLE file = OpenFileById(folder, &id, READ_CONTROL | WRITE_DAC | WRITE_OWNER, shareall, nullptr,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE)
        return witherror("holds " + utf8text(name) + ", which cannot be opened");
    ACL empty{};
    bool taken = InitializeAcl(&empty, sizeof empty, ACL_REVISION)
        && SetSecurityInfo(file, SE_FILE_OBJECT,
               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
               administrators, nullptr, &empty, nullptr)
            == ERROR_SUCCESS;
    std::string refusal
        = taken ? "" : witherror("holds " + utf8text(name) + ", which cannot be given to Administrators");
    CloseHandle(file);
    return refusal;
}

// Every entry of the folder the handle holds, each given to Administrators.
std::string takefiles(HANDLE folder, PSID administrators)
{
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        for (size_t offset = 0;;) {
            const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            const std::wstring name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                std::string refusal = takefile(folder, entry, administrators);
                if (!refusal.empty())
                    return refusal;
            }
            if (entry.NextEntryOffset == 0)
                break;
            offset += entry.NextEntryOffset;
        }
    }
    return GetLastError() == ERROR_NO_MORE_FILES ? "" : witherror("cannot be read");
}

// An existing folder, held by a handle that followed no link: judged, then
// given the owner and the list through that handle, so that what is judged
// is what is changed.
std::string takeover(HANDLE folder, tdescriptor& descriptor, bool checkowner)
{
    PSECURITY_DESCRIPTOR current = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
            nullptr, nullptr, nullptr, &current)
        != ERROR_SUCCESS)
        return witherror("cannot be read");
    std::string refusal = takeoverrefusal(attributesof(folder), checkowner ? current : nullptr);
    LocalFree(current);
    if (!refusal.empty())
        return refusal;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)
        || !GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted)
        || SetSecurityInfo(folder, SE_FILE_OBJECT,
               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner,
               nullptr, dacl, nullptr)
            != ERROR_SUCCESS)
        return witherror("cannot be given to Administrators");
    return takefiles(folder, owner);
}

} // namespace

std::string makedatafolder(const std::wstring& folder, const std::wstring& sid, bool checkowner)
{
    tdescriptor descriptor(datafoldersddl(sid));
    if (sid.empty() || descriptor.get() == nullptr)
        return "cannot be given its access list";
    if (CreateDirectoryW(folder.c_str(), descriptor.attributes()))
        return "";
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return witherror("cannot be made");
    HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_LIST_DIRECTORY, shareall,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return witherror("cannot be opened");
    std::string refusal = takeover(handle, descriptor, checkowner);
    CloseHandle(handle);
    return refusal;
}
