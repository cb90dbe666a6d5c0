// The service's least-privilege settings (ChangeServiceConfig2W), its SID,
// and its data folder's access list.
#include "shell/serviceconfig_win32.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cwctype>
#include <vector>

namespace {

// Whether the account holds a right, by the local security policy; false
// also when the policy cannot be read.
bool accountholds(const wchar_t* account, const wchar_t* right)
{
    // Large enough for a SID of the greatest length, so one lookup suffices, without a first call
    // to ask for the size.
    BYTE sidbuffer[SECURITY_MAX_SID_SIZE];
    DWORD sidsize = sizeof sidbuffer;
    wchar_t domain[256];
    DWORD domainsize = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, account, sidbuffer, &sidsize, domain, &domainsize, &use))
        return false;
    // The LSA calls return an NTSTATUS, where zero means success, so their results are compared
    // with 0 and not tested as a BOOL.
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    if (LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &policy) != 0)
        return false;
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    bool held = false;
    // An account with no rights assigned to it directly makes this call fail, which leaves held
    // false; rights that come through a group are not listed either.
    if (LsaEnumerateAccountRights(policy, sidbuffer, &rights, &count) == 0) {
        // Length counts bytes and the buffer need not end in a null, so each name is built from
        // Length / 2 characters: 62 bytes give the 31 of SeIncreaseBasePriorityPrivilege.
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
    // Tries one setting and turns a refusal into a warning, so the settings after it are still
    // tried; what names the setting and then the consequence of lacking it.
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
    // The list is a multi-string: a null ends each name and one more ends the list, as in
    // "A\0B\0\0".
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
    std::wstring upper;
    for (wchar_t c : name)
        upper += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    HCRYPTPROV provider = 0;
    // Hashing needs no stored key, so the context is opened without a key container.
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return L"";
    HCRYPTHASH hash = 0;
    BYTE digest[20];
    DWORD size = sizeof digest;
    // The name is hashed as its UTF-16 bytes without the closing null. The size check ensures that
    // all 20 bytes read below were filled.
    bool hashed = CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)
        && CryptHashData(
            hash, reinterpret_cast<const BYTE*>(upper.data()), static_cast<DWORD>(upper.size() * sizeof(wchar_t)), 0)
        && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof digest;
    // Runs on failure too; the hash goes before the provider it belongs to.
    if (hash != 0)
        CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    if (!hashed)
        return L"";
    std::wstring sid = L"S-1-5-80";
    for (int word = 0; word < 5; ++word) {
        const BYTE* b = digest + word * 4;
        // Each word is read lowest byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. The cast keeps
        // a top byte of 0x80 or more out of an int's sign bit.
        DWORD value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24;
        sid += L"-" + std::to_wstring(value);
    }
    return sid;
}

std::wstring servicedatafolder()
{
    std::vector<wchar_t> buffer(32768);
    // Returns 0 when the variable is missing or empty, and the size needed when the buffer is too
    // small; both take the fixed path.
    DWORD length = GetEnvironmentVariableW(L"ProgramData", buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring base = length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : L"C:\\ProgramData";
    // "D:\" becomes "D:", so that the join below gives one backslash, not two.
    if (!base.empty() && base.back() == L'\\')
        base.pop_back();
    return base + L"\\Valtorin";
}

std::wstring datafoldersddl(const std::wstring& sid)
{
    // P blocks entries inherited from the parent folder; OICI passes each entry on to the files
    // and folders inside.
    return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sid + L")(A;OICI;FRFX;;;BU)";
}

bool makedatafolder(const std::wstring& folder, const std::wstring& sid)
{
    // An existing folder is accepted and its access list replaced below. An empty sid,
    // servicesid's failure result, is refused before anything is created.
    if (sid.empty() || (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS))
        return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            datafoldersddl(sid).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // Only the bare list is handed over, so its protection has to be asked for again by flag;
    // owner and group stay as they are.
    bool made = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)
        && SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr)
            == ERROR_SUCCESS;
    // dacl points into descriptor, so this is freed only after the list has been applied.
    LocalFree(descriptor);
    return made;
}
