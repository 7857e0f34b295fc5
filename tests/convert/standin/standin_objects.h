// The three automation objects of the stand-in CAD application. They answer by
// DISPID only; every call is written to the journal.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <atomic>
#include <string>

namespace standin {

// How often the clients' calls reached the objects: Invoke, QueryInterface, AddRef and Release,
// the stand-in's own hold on an object during Invoke left out. WriteCallCounts appends them as one
// line to the file named by the "CallCounts" configuration value; nothing when none is named.
void WriteCallCounts();

// IUnknown/IDispatch plumbing shared by the three objects: reference
// counting, QueryInterface for IUnknown, IDispatch and the object's own IID,
// the live-object count, and the checks and journal line around every Invoke.
class DispatchBase : public IDispatch {
public:
    DispatchBase(const DispatchBase&) = delete;
    DispatchBase& operator=(const DispatchBase&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

protected:
    DispatchBase(const IID& ownIid, const wchar_t* journalName);
    virtual ~DispatchBase();

    // Carries out one member call. `result`, `excepInfo` and `argErr` are never
    // null here. `detail` receives the text the journal line ends with
    // (" path=..." or " value=...").
    virtual HRESULT Member(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excepInfo,
                           UINT* argErr, std::wstring& detail) = 0;

private:
    std::atomic<ULONG> refs_{1};
    const IID& ownIid_;
    const wchar_t* journalName_;
};

class Documents;

class Application final : public DispatchBase {
public:
    // Creates the application with the initial settings from the configuration.
    static Microsoft::WRL::ComPtr<Application> Create();

    // Called by the Documents object when it goes away.
    void DocumentsGone(Documents* documents);

private:
    Application();
    HRESULT Member(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excepInfo,
                   UINT* argErr, std::wstring& detail) override;
    HRESULT Setting(DISPID member, VARIANT_BOOL& value, WORD flags, const DISPPARAMS& params, VARIANT* result,
                    EXCEPINFO* excepInfo, UINT* argErr, std::wstring& detail);

    VARIANT_BOOL setting59_;
    VARIANT_BOOL setting18_;
    Documents* documents_ = nullptr;  // not owned; cleared by DocumentsGone
};

// The document opener.
class Documents final : public DispatchBase {
public:
    explicit Documents(Microsoft::WRL::ComPtr<Application> application);

private:
    ~Documents() override;
    HRESULT Member(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excepInfo,
                   UINT* argErr, std::wstring& detail) override;

    Microsoft::WRL::ComPtr<Application> application_;
};

// The kinds of document, by the extension of the file opened: .psm, .asm and .dft, and a part for
// any other.
enum class DocumentKind { Part, SheetMetal, Assembly, Draft };

// One open document. Saving writes a short text record in place of a model. A part document
// answers by the part document's DISPIDs and looks no name up; a document of another kind answers
// for its own IID, by DISPIDs of its own, and gives them for the names SaveAs and Close.
class Document final : public DispatchBase {
public:
    Document(std::wstring sourcePath, DocumentKind kind);

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;

private:
    HRESULT Member(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excepInfo,
                   UINT* argErr, std::wstring& detail) override;
    HRESULT SaveAs(const DISPPARAMS& params, EXCEPINFO* excepInfo, UINT* argErr, std::wstring& detail);

    std::wstring sourcePath_;
    DocumentKind kind_;
    bool closed_ = false;
};

}  // namespace standin
