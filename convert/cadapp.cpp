/*
 * Drives the CAD application over COM, from finding or starting it to closing documents and
 * quitting. Attach or Start yields the application object, GetOpener takes from it the object that
 * Open needs, and Open yields the document for SaveAs and Close. Member calls go by DISPID through
 * Invoke, which deals with a busy server and with refused calls. Each step reports through a
 * CallOutcome, and no state is kept here between steps.
 */
#include "convert/cadapp.h"

#include <oleauto.h>

#include "common/raii.h"

namespace vt::cad {

namespace {

constexpr DISPID kOpenerMember = 21;
// A DISPID has meaning only for the object it is used on: kOpenMember and kCloseMember are both 6,
// but one goes to the opener and the other to a document.
constexpr DISPID kOpenMember = 6;
constexpr DISPID kSaveAsMember = 35;
constexpr DISPID kCloseMember = 6;
constexpr DISPID kQuitMember = 40;

// A call that returns a value, made as late-bound callers make it.
constexpr WORD kCallWithResult = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// Asks `unknown` for the interface `iid` (QueryInterface); a refusal fails the step.
CallOutcome QueryAs(IUnknown* unknown, REFIID iid, ComPtr<IDispatch>& out) {
    // A call can succeed and still bring a null object, for instance VT_DISPATCH with a null
    // pointer.
    if (unknown == nullptr) return FailedWith(E_POINTER, L"The CAD application returned no object.");
    // Whatever `out` held is released before the query, so a refusal does not leave the earlier
    // object in it.
    const HRESULT hr = unknown->QueryInterface(iid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
    return SUCCEEDED(hr) ? CallOutcome{} : FailedWith(hr);
}

// The object in a call's result, asked for the interface `iid`.
CallOutcome QueryResultAs(const VARIANT& result, REFIID iid, ComPtr<IDispatch>& out) {
    // QueryInterface takes a reference for `out`, so the object stays alive when the VARIANT is
    // cleared.
    if (result.vt == VT_DISPATCH) return QueryAs(result.pdispVal, iid, out);
    if (result.vt == VT_UNKNOWN) return QueryAs(result.punkVal, iid, out);
    return FailedWith(DISP_E_TYPEMISMATCH, L"The CAD application returned no object.");
}

CallOutcome FromProgId(CLSID& clsid) {
    const HRESULT hr = ::CLSIDFromProgID(kProgId, &clsid);
    if (SUCCEEDED(hr)) return CallOutcome{};
    CallOutcome failed = FailedWith(hr);
    failed.error = L"The CAD application (" + std::wstring(kProgId) + L") is not installed: " + failed.error;
    return failed;
}

// A VARIANT that refers to `text` by reference, as VT_BYREF | VT_BSTR.
VARIANT ByRef(BSTR* text) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    // The string is not copied: the VARIANT points at the caller's BSTR variable, which must
    // outlive the call. It owns nothing, so it needs no clearing.
    v.pbstrVal = text;
    return v;
}

}  // namespace

CallOutcome Attach(ComPtr<IDispatch>& app) {
    CLSID clsid{};
    if (CallOutcome found = FromProgId(clsid); !found.ok()) return found;
    ComPtr<IUnknown> running;
    // Finds only an instance that has registered itself as running, and starts none.
    const HRESULT hr = ::GetActiveObject(clsid, nullptr, running.GetAddressOf());
    if (FAILED(hr)) return FailedWith(hr);
    return QueryAs(running.Get(), kApplicationIid, app);
}

CallOutcome Start(ComPtr<IDispatch>& app) {
    CLSID clsid{};
    if (CallOutcome found = FromProgId(clsid); !found.ok()) return found;
    ComPtr<IUnknown> started;
    // The start asks for IUnknown alone and QueryAs for the application's interface afterwards, so
    // that a refused interface is not reported as a failed start.
    const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                          reinterpret_cast<void**>(started.GetAddressOf()));
    if (FAILED(hr)) {
        CallOutcome failed = FailedWith(hr);
        failed.error = L"The CAD application could not be started: " + failed.error;
        return failed;
    }
    return QueryAs(started.Get(), kApplicationIid, app);
}

CallOutcome PutSetting(IDispatch* app, DISPID setting, VARIANT_BOOL value) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value;
    // IDispatch takes the new value of a property as an argument named DISPID_PROPERTYPUT, not as
    // a positional one.
    return Invoke(app, setting, DISPATCH_PROPERTYPUT, {}, {{DISPID_PROPERTYPUT, v}});
}

CallOutcome GetSetting(IDispatch* app, DISPID setting, VARIANT_BOOL& value) {
    Variant result;
    CallOutcome outcome = Invoke(app, setting, DISPATCH_PROPERTYGET, {}, {}, result.put());
    if (!outcome.ok()) return outcome;
    Variant asBool;
    // The server may answer with another type: a VT_I4 of 1 becomes VARIANT_TRUE, which is -1, and
    // 0 becomes VARIANT_FALSE. `value` is written only after this succeeds, so a failure leaves it
    // as it was.
    const HRESULT hr = ::VariantChangeType(asBool.get(), result.get(), 0, VT_BOOL);
    if (FAILED(hr)) return FailedWith(hr);
    value = asBool.get()->boolVal;
    return outcome;
}

CallOutcome GetOpener(IDispatch* app, ComPtr<IDispatch>& opener) {
    Variant result;
    CallOutcome outcome = Invoke(app, kOpenerMember, kCallWithResult, {}, {}, result.put());
    if (!outcome.ok()) return outcome;
    return QueryResultAs(*result.get(), kOpenerIid, opener);
}

CallOutcome Open(IDispatch* opener, const std::wstring& path, ComPtr<IDispatch>& document, REFIID documentIid) {
    UniqueBstr text = MakeBstr(path);
    if (!text) return FailedWith(E_OUTOFMEMORY);
    Variant result;
    // `text` is passed by reference and so has to stay in scope until the call has returned.
    CallOutcome outcome = Invoke(opener, kOpenMember, kCallWithResult, {ByRef(text.address())}, {}, result.put());
    if (!outcome.ok()) return outcome;
    return QueryResultAs(*result.get(), documentIid, document);
}

CallOutcome SaveAs(IDispatch* document, const std::wstring& path) { return SaveAs(document, path, kSaveAsMember); }

CallOutcome SaveAs(IDispatch* document, const std::wstring& path, DISPID member) {
    UniqueBstr text = MakeBstr(path);
    if (!text) return FailedWith(E_OUTOFMEMORY);
    // The path goes as the member's first parameter, named by its DISPID 0.
    return Invoke(document, member, DISPATCH_METHOD, {}, {{0, ByRef(text.address())}});
}

CallOutcome Close(IDispatch* document) { return Close(document, kCloseMember); }

CallOutcome Close(IDispatch* document, DISPID member) { return Invoke(document, member, DISPATCH_METHOD); }

CallOutcome LookUpMember(IDispatch* object, const wchar_t* name, DISPID& member) {
    if (object == nullptr) return FailedWith(E_POINTER, L"There is no object to call.");
    const BusyRetryFilter* const filter = BusyRetryFilter::Current();
    // GetIDsOfNames goes to the object without passing through Invoke, so the check that Invoke
    // makes is repeated here.
    if (filter != nullptr && filter->refusing())
        return FailedWith(kCallsRefused, L"The run no longer calls the CAD application.");
    // GetIDsOfNames takes a non-const name; it does not change it.
    std::wstring text(name);
    LPOLESTR names[] = {text.data()};
    // Set beforehand, so that a look-up that writes nothing does not leave the caller's earlier
    // DISPID in place.
    member = DISPID_UNKNOWN;
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
    return SUCCEEDED(hr) ? CallOutcome{} : FailedWith(hr);
}

CallOutcome Quit(IDispatch* app) { return Invoke(app, kQuitMember, DISPATCH_METHOD); }

}  // namespace vt::cad
