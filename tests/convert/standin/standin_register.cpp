#include "standin_register.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <array>
#include <string>

#include "standin_ids.h"
#include "standin_support.h"

using Microsoft::WRL::ComPtr;

namespace standin::registration {
namespace {

constexpr wchar_t kClassesRoot[] = L"Software\\Classes\\";
constexpr wchar_t kTypeLibFile[] = L"cadstandin.tlb";
constexpr wchar_t kDescription[] = L"Vortaline stand-in CAD application";

struct InterfaceEntry {
    const wchar_t* name;
    const IID* iid;
};
// Drives both directions: BuildTypeLibrary creates a dispinterface per entry and UnregisterAll
// cleans up the matching Interface key, so an entry dropped here is no longer cleaned up by hand.
constexpr std::array<InterfaceEntry, 3> kInterfaces = {{
    {L"Application", &kIidApplication},
    {L"Documents", &kIidDocuments},
    {L"Document", &kIidDocument},
}};

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40];
    const int length = StringFromGUID2(guid, text, 40);
    // StringFromGUID2 counts the terminating null: a braced GUID is 38 characters, so it returns
    // 39 and 38 are kept. Zero means the buffer was too small and gives an empty string.
    return length > 0 ? std::wstring(text, static_cast<size_t>(length - 1)) : std::wstring();
}

// A failure on the way: what was being done and the code it gave.
struct Failure {
    std::wstring what;
    HRESULT hr = S_OK;
};

int Report(const Failure& failure) {
    std::wstring message = L"cadstandin: " + failure.what + L" failed: " + HresultText(failure.hr);
    // The system's text is appended only when there is one, so a code without a message still
    // prints its number.
    if (const std::wstring text = SystemText(static_cast<DWORD>(failure.hr)); !text.empty())
        message += L" (" + text + L")";
    ReportError(message);
    return 1;
}

// Sets the default value of HKLM\Software\Classes\<subkey>, creating the key.
bool SetClassesDefault(const std::wstring& subkey, const std::wstring& value, Failure& failure) {
    vt::UniqueRegKey key;
    const std::wstring path = kClassesRoot + subkey;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        // The size is in bytes and includes the terminator: a 38-character GUID is stored as (38 +
        // 1) * 2 = 78 bytes.
        status = RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS) {
        failure = {L"writing HKLM\\" + path, HRESULT_FROM_WIN32(status)};
        return false;
    }
    return true;
}

// Reads the default value of HKLM\Software\Classes\<subkey>; empty if absent.
std::wstring ClassesDefault(const std::wstring& subkey) {
    const std::wstring path = kClassesRoot + subkey;
    wchar_t buffer[512];
    // In bytes, not characters: 1024 here. RegGetValueW guarantees a terminated string; a value
    // that does not fit or is not REG_SZ fails and reads as empty, just like a missing one.
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

// Deletes HKLM\Software\Classes\<subkey> with everything below it; a key that
// is not there is fine.
bool DeleteClassesTree(const std::wstring& subkey, Failure& failure) {
    const std::wstring path = kClassesRoot + subkey;
    const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        failure = {L"deleting HKLM\\" + path, HRESULT_FROM_WIN32(status)};
        return false;
    }
    // RegDeleteTreeW empties the key but leaves the key itself.
    const LSTATUS removed = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    // "Not found" is accepted here too, so the result is the same whether or not the first call
    // already took the key itself away.
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
        failure = {L"deleting HKLM\\" + path, HRESULT_FROM_WIN32(removed)};
        return false;
    }
    return true;
}

// Passes success codes, S_FALSE included, and leaves the failure untouched for them. That lets
// calls be chained with || or returned directly.
bool Check(HRESULT hr, const wchar_t* what, Failure& failure) {
    if (SUCCEEDED(hr)) return true;
    failure = {what, hr};
    return false;
}

// Writes the type library: one dispinterface per IID, each deriving from
// stdole2's IDispatch, no members. Registering it gives the three IIDs the
// standard dispatch proxy.
bool BuildTypeLibrary(const std::wstring& path, Failure& failure) {
    ComPtr<ICreateTypeLib2> library;
    // SYS_WIN64 and the version and locale set below must match what UnregisterAll gives
    // UnRegisterTypeLib, or the library will not be found there.
    if (!Check(CreateTypeLib2(SYS_WIN64, path.c_str(), &library), L"CreateTypeLib2", failure)) return false;
    if (!Check(library->SetGuid(kLibidStandin), L"ICreateTypeLib2::SetGuid", failure)) return false;
    if (!Check(library->SetName(const_cast<LPOLESTR>(L"VortalineCadStandin")), L"ICreateTypeLib2::SetName", failure))
        return false;
    if (!Check(library->SetVersion(kLibMajor, kLibMinor), L"ICreateTypeLib2::SetVersion", failure)) return false;
    if (!Check(library->SetLcid(LOCALE_NEUTRAL), L"ICreateTypeLib2::SetLcid", failure)) return false;
    if (!Check(library->SetDocString(const_cast<LPOLESTR>(kDescription)), L"ICreateTypeLib2::SetDocString", failure))
        return false;

    ComPtr<ITypeLib> stdole;
    if (!Check(LoadRegTypeLib(IID_StdOle, STDOLE2_MAJORVERNUM, STDOLE2_MINORVERNUM, STDOLE2_LCID, &stdole),
               L"LoadRegTypeLib(stdole2)", failure))
        return false;
    ComPtr<ITypeInfo> dispatchInfo;
    // The base has to be a type description from a registered library, so IDispatch is taken from
    // stdole2 instead of being described again.
    if (!Check(stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatchInfo), L"GetTypeInfoOfGuid(IDispatch)", failure))
        return false;

    for (const InterfaceEntry& entry : kInterfaces) {
        ComPtr<ICreateTypeInfo> info;
        if (!Check(library->CreateTypeInfo(const_cast<LPOLESTR>(entry.name), TKIND_DISPATCH, &info),
                   L"ICreateTypeLib2::CreateTypeInfo", failure))
            return false;
        // Filled by AddRefTypeInfo with a handle that is valid only inside this type info;
        // AddImplType then uses it as the base, so the || chain must keep that order.
        HREFTYPE base = 0;
        if (!Check(info->SetGuid(*entry.iid), L"ICreateTypeInfo::SetGuid", failure) ||
            !Check(info->SetTypeFlags(TYPEFLAG_FDISPATCHABLE), L"ICreateTypeInfo::SetTypeFlags", failure) ||
            !Check(info->AddRefTypeInfo(dispatchInfo.Get(), &base), L"ICreateTypeInfo::AddRefTypeInfo", failure) ||
            !Check(info->AddImplType(0, base), L"ICreateTypeInfo::AddImplType", failure) ||
            !Check(info->LayOut(), L"ICreateTypeInfo::LayOut", failure))
            return false;
    }
    // The file is written only here; an earlier return leaves the new library unsaved.
    return Check(library->SaveAllChanges(), L"ICreateTypeLib2::SaveAllChanges", failure);
}

bool RegisterAll(Failure& failure) {
    const std::wstring exe = ModulePath();
    const std::wstring folder = ModuleFolder();
    if (exe.empty() || folder.empty()) {
        failure = {L"GetModuleFileNameW", HRESULT_FROM_WIN32(GetLastError())};
        return false;
    }
    const std::wstring typeLibPath = folder + kTypeLibFile;
    if (!BuildTypeLibrary(typeLibPath, failure)) return false;

    ComPtr<ITypeLib> typeLib;
    // Loads the file just saved and registers it in one step, so it must come after
    // BuildTypeLibrary has succeeded.
    if (!Check(LoadTypeLibEx(typeLibPath.c_str(), REGKIND_REGISTER, &typeLib), L"LoadTypeLibEx(REGKIND_REGISTER)",
               failure))
        return false;

    const std::wstring clsid = GuidText(kClsidStandin);
    const std::wstring clsidKey = L"CLSID\\" + clsid;
    // Stops at the first failed write, and keys already written stay. ProgID and CLSID point at
    // each other, and the executable path is quoted because it may contain spaces.
    return SetClassesDefault(kProgId, kDescription, failure) &&
           SetClassesDefault(std::wstring(kProgId) + L"\\CLSID", clsid, failure) &&
           SetClassesDefault(clsidKey, kDescription, failure) &&
           SetClassesDefault(clsidKey + L"\\ProgID", kProgId, failure) &&
           SetClassesDefault(clsidKey + L"\\LocalServer32", L"\"" + exe + L"\"", failure) &&
           SetClassesDefault(clsidKey + L"\\TypeLib", GuidText(kLibidStandin), failure);
}

bool UnregisterAll(Failure& failure) {
    const std::wstring libid = GuidText(kLibidStandin);

    // UnRegisterTypeLib reads the library to find its interfaces; when that
    // is no longer possible the keys below are removed by hand.
    UnRegisterTypeLib(kLibidStandin, kLibMajor, kLibMinor, LOCALE_NEUTRAL, SYS_WIN64);
    for (const InterfaceEntry& entry : kInterfaces) {
        const std::wstring key = L"Interface\\" + GuidText(*entry.iid);
        // Deletes an Interface key only while it still names this library. If UnRegisterTypeLib
        // already removed it, the value reads as empty, nothing matches and the key is skipped.
        if (EqualsNoCase(ClassesDefault(key + L"\\TypeLib"), libid) && !DeleteClassesTree(key, failure)) return false;
    }
    if (!DeleteClassesTree(L"TypeLib\\" + libid, failure)) return false;

    const std::wstring typeLibPath = ModuleFolder() + kTypeLibFile;
    // Comes after UnRegisterTypeLib, which needs the file. A missing file or folder counts as
    // done, so unregistering twice works.
    if (!DeleteFileW(typeLibPath.c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            failure = {L"deleting " + typeLibPath, HRESULT_FROM_WIN32(error)};
            return false;
        }
    }

    const std::wstring clsid = GuidText(kClsidStandin);
    if (!DeleteClassesTree(L"CLSID\\" + clsid, failure)) return false;
    // Leave the ProgID alone if it has been taken over by another class.
    const std::wstring progIdClass = ClassesDefault(std::wstring(kProgId) + L"\\CLSID");
    // An empty value means no class claims the ProgID, so what remains of it is deleted as well.
    if (progIdClass.empty() || EqualsNoCase(progIdClass, clsid)) return DeleteClassesTree(kProgId, failure);
    return true;
}

}  // namespace

int Register() {
    vt::ComApartment apartment;
    if (FAILED(apartment.result())) return Report({L"CoInitializeEx", apartment.result()});
    Failure failure;
    // The COM pointers inside RegisterAll are released when it returns, while the apartment is
    // still in scope.
    return RegisterAll(failure) ? 0 : Report(failure);
}

int Unregister() {
    vt::ComApartment apartment;
    if (FAILED(apartment.result())) return Report({L"CoInitializeEx", apartment.result()});
    Failure failure;
    return UnregisterAll(failure) ? 0 : Report(failure);
}

}  // namespace standin::registration
