/*
 * Implements the automation objects a client drives: the application hands out the document
 * opener, whose Open hands out a document, whose SaveAs writes a short text record as its output.
 * Invoke in DispatchBase is the common way in: it turns calls away during a busy spell, passes the
 * others to the object's Member and journals the outcome. On the way, the members consult
 * configuration switches and the fault draw, which can refuse, delay or hang a call or end the
 * process. The opener holds a reference to the application, which keeps only an uncounted pointer
 * back, cleared when the opener is destroyed.
 */
#include "standin_objects.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <string>

#include "common/raii.h"
#include "standin_faults.h"
#include "standin_ids.h"
#include "standin_server.h"
#include "standin_support.h"

using Microsoft::WRL::ComPtr;

namespace standin {
namespace {

constexpr wchar_t kErrorSource[] = L"Vortaline CAD stand-in";
// How long a busy spell drawn at random lasts, unless FaultBusyMs says otherwise.
constexpr DWORD kFaultBusyMs = 1000;

// Fills EXCEPINFO for a failed member call and returns DISP_E_EXCEPTION.
HRESULT Raise(EXCEPINFO* excepInfo, HRESULT scode, const std::wstring& description) {
    *excepInfo = EXCEPINFO{};
    // Both strings pass to the owner of the EXCEPINFO, who frees them: the client, or Invoke when
    // the client gave no structure.
    excepInfo->bstrSource = SysAllocString(kErrorSource);
    excepInfo->bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
    excepInfo->scode = scode;
    return DISP_E_EXCEPTION;
}

// The path argument of Open and SaveAs, given by value or by reference.
HRESULT PathArgument(const VARIANT& arg, std::wstring& path) {
    BSTR text = nullptr;
    if (V_VT(&arg) == VT_BSTR) {
        text = V_BSTR(&arg);
    } else if (V_VT(&arg) == (VT_BSTR | VT_BYREF)) {
        // A VT_BSTR | VT_BYREF argument has to point at a BSTR, but that BSTR may itself be null.
        if (V_BSTRREF(&arg) == nullptr) return DISP_E_TYPEMISMATCH;
        text = *V_BSTRREF(&arg);
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    // A null BSTR is a valid empty string in COM, so it gives an empty path. The length comes from
    // the BSTR, not from a terminating zero.
    path = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    return S_OK;
}

// "call obj=... dispid=... flags=... args=... named=..." without the result.
std::wstring CallPrefix(const wchar_t* object, DISPID member, WORD flags, const DISPPARAMS& params) {
    std::wstring line = L"call obj=";
    line += object;
    line += L" dispid=" + std::to_wstring(member);
    line += L" flags=" + std::to_wstring(flags);
    line += L" args=";
    if (params.cArgs == 0 || params.rgvarg == nullptr) {
        line += L"-";
    } else {
        // Arguments are listed in the order of rgvarg, which COM fills from the last argument to
        // the first.
        for (UINT i = 0; i < params.cArgs; ++i) {
            // A VARTYPE has 16 bits, so the text is at most six characters and a terminator: a
            // string gives 0x0008, a string by reference 0x4008.
            wchar_t vt[8];
            swprintf(vt, 8, L"0x%04x", static_cast<unsigned>(V_VT(&params.rgvarg[i])));
            if (i != 0) line += L",";
            line += vt;
        }
    }
    line += L" named=";
    if (params.cNamedArgs == 0 || params.rgdispidNamedArgs == nullptr) {
        line += L"-";
    } else {
        for (UINT i = 0; i < params.cNamedArgs; ++i) {
            if (i != 0) line += L",";
            line += std::to_wstring(params.rgdispidNamedArgs[i]);
        }
    }
    return line;
}

// KindTraits::formats repeats these lists as text for the refusal message, so a change here needs
// the same change there.
constexpr std::array<const wchar_t*, 7> kModelFormats = {L"igs", L"sat", L"stp", L"x_t", L"x_b", L"stl", L"jt"};
constexpr std::array<const wchar_t*, 3> kDraftFormats = {L"pdf", L"dxf", L"dwg"};

// A model (a part, sheet metal, an assembly) is saved in the models' formats, a draft in the drafts'.
bool IsSaveFormat(DocumentKind kind, const std::wstring& ext) {
    // The comparison is exact: `ext` has to be in lower case and without its dot, as the lists are
    // written.
    if (kind == DocumentKind::Draft)
        return std::find(kDraftFormats.begin(), kDraftFormats.end(), ext) != kDraftFormats.end();
    return std::find(kModelFormats.begin(), kModelFormats.end(), ext) != kModelFormats.end();
}

// What the kinds of document are called, as the journal names their objects and as NoSaveAs names
// them; a part's object is "doc".
struct KindTraits {
    const wchar_t* journalName;
    const IID* iid;
    // GetIDsOfNames gives out these two DISPIDs and Document::Member accepts them, both through
    // this table, so a lookup and the call that follows it agree.
    DISPID saveAs;
    DISPID close;
    const wchar_t* formats;  // as a refusal lists them
};

const KindTraits& TraitsOf(DocumentKind kind) {
    // The numeric value of DocumentKind is the index, so the rows have to stay in the order of the
    // enumerators.
    static const KindTraits traits[] = {
        {L"doc", &kIidDocument, dispid::kDocSaveAs, dispid::kDocClose, L"igs, sat, stp, x_t, x_b, stl or jt"},
        {L"psm", &kIidSheetMetalDocument, dispid::kSheetMetalSaveAs, dispid::kSheetMetalClose,
         L"igs, sat, stp, x_t, x_b, stl or jt"},
        {L"asm", &kIidAssemblyDocument, dispid::kAssemblySaveAs, dispid::kAssemblyClose,
         L"igs, sat, stp, x_t, x_b, stl or jt"},
        {L"dft", &kIidDraftDocument, dispid::kDraftSaveAs, dispid::kDraftClose, L"pdf, dxf or dwg"},
    };
    return traits[static_cast<int>(kind)];
}

DocumentKind KindOfSource(const std::wstring& path) {
    const std::wstring ext = ExtensionOf(path);
    if (ext == L"psm") return DocumentKind::SheetMetal;
    if (ext == L"asm") return DocumentKind::Assembly;
    if (ext == L"dft") return DocumentKind::Draft;
    // Any other extension, or none, makes a part. Open does not refuse a file for its type.
    return DocumentKind::Part;
}

}  // namespace

// ---------------------------------------------------------------------------
// Call counts

namespace {
// Totals for the whole process, over all the objects derived from DispatchBase. They are signed
// because Invoke can take `releases` below zero for a moment.
std::atomic<long long> invokes{0}, queryInterfaces{0}, addRefs{0}, releases{0};
}  // namespace

// Appends one line to the file named by CallCounts, so that the counts of successive server
// processes collect there. Without a path, or when the file cannot be opened, nothing is written.
// wWinMain calls this after the server's run has returned.
void WriteCallCounts() {
    const auto path = config::String(L"CallCounts");
    if (!path || path->empty()) return;
    vt::UniqueFile file(CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    const std::string line =
        "invoke=" + std::to_string(invokes.load()) + " qi=" + std::to_string(queryInterfaces.load()) +
        " addref=" + std::to_string(addRefs.load()) + " release=" + std::to_string(releases.load()) + "\n";
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// ---------------------------------------------------------------------------
// DispatchBase

DispatchBase::DispatchBase(const IID& ownIid, const wchar_t* journalName) : ownIid_(ownIid), journalName_(journalName) {
    // Paired with ObjectDestroyed in the destructor, so the server hears of each object's
    // beginning and end.
    server::ObjectCreated();
}

DispatchBase::~DispatchBase() { server::ObjectDestroyed(); }

HRESULT DispatchBase::QueryInterface(REFIID riid, void** object) {
    ++queryInterfaces;
    if (object == nullptr) return E_POINTER;
    // The object's own interface is served by the same IDispatch pointer: its members are reached
    // through Invoke, so it needs no vtable of its own.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, ownIid_)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG DispatchBase::AddRef() {
    ++addRefs;
    return ++refs_;
}

ULONG DispatchBase::Release() {
    ++releases;
    // The count is copied to a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT DispatchBase::GetTypeInfoCount(UINT* count) {
    // A count of zero tells clients that there is no type information to ask for, and GetTypeInfo
    // accordingly refuses every index.
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT DispatchBase::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT DispatchBase::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
    // Members are reached by DISPID only; a client that looks names up is at
    // fault, and the journal shows it.
    Journal(L"names");
    if (ids != nullptr) {
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    }
    return DISP_E_UNKNOWNNAME;
}

// Runs one member call: busy check, interface check, optional delay, Member, clean-up, journal.
// The call's line is written after the member returns, so a call during which the process ends
// leaves no such line, only what the member journalled itself.
HRESULT DispatchBase::Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excepInfo, UINT* argErr) {
    static const DISPPARAMS kNoParams{};
    // Absent parameters are treated as an empty list, so the members can read `params` without a
    // null check.
    const DISPPARAMS& args = params != nullptr ? *params : kNoParams;
    const std::wstring prefix = CallPrefix(journalName_, member, flags, args);

    ++invokes;
    // Keep this object alive until the journal line is written, whatever the
    // member does to the client's references. That hold is not a client's call.
    ComPtr<IDispatch> self(this);
    // Taking the hold ran AddRef and so counted one; the first line takes that back, and the
    // second offsets in advance the Release that `self` makes at the end. With `releases` at 0 it
    // goes to -1 here and returns to 0 on leaving.
    --addRefs;
    --releases;

    // These take the place of output pointers the client left null, so Member can write its
    // results unconditionally.
    VARIANT localResult;
    VariantInit(&localResult);
    EXCEPINFO localExcep{};
    UINT localArgErr = 0;

    std::wstring detail;
    HRESULT hr = S_OK;
    // A busy spell comes before all else: the member does not run, and the client gets the code
    // that asks it to retry later. The verdict tells whether the "busy" line has already been
    // journalled.
    const server::BusyVerdict busy = server::CheckBusyForInvoke();
    if (busy.reject) {
        if (!busy.journalled) Journal(L"busy");
        hr = RPC_E_SERVERCALL_RETRYLATER;
    } else if (!IsEqualIID(riid, IID_NULL)) {
        hr = DISP_E_UNKNOWNINTERFACE;
    } else {
        const DWORD slowMs = config::Dword(L"SlowMs", 0);
        if (slowMs != 0) Sleep(slowMs);
        hr = Member(member, flags, args, result != nullptr ? result : &localResult,
                    excepInfo != nullptr ? excepInfo : &localExcep, argErr != nullptr ? argErr : &localArgErr, detail);
    }

    VariantClear(&localResult);
    SysFreeString(localExcep.bstrSource);
    SysFreeString(localExcep.bstrDescription);
    SysFreeString(localExcep.bstrHelpFile);

    // `detail` is what the member added, such as " path=..." or " value=1"; it stays empty when
    // the call was turned away before the member ran.
    Journal(prefix + L" hr=" + HresultText(hr) + detail);
    return hr;
}

// ---------------------------------------------------------------------------
// Application

ComPtr<Application> Application::Create() { return Adopt(new Application()); }

// Both settings start on unless the configuration holds 0. They are read once, so later changes to
// the configuration do not reach a live application object.
Application::Application()
    : DispatchBase(kIidApplication, L"app"),
      setting59_(config::Dword(L"Setting59", 1) != 0 ? VARIANT_TRUE : VARIANT_FALSE),
      setting18_(config::Dword(L"Setting18", 1) != 0 ? VARIANT_TRUE : VARIANT_FALSE) {}

// Called from the destructor of Documents. Without it documents_ would dangle; with it, the next
// request for the documents makes a new object.
void Application::DocumentsGone(Documents* documents) {
    if (documents_ == documents) documents_ = nullptr;
}

HRESULT Application::Member(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excepInfo,
                            UINT* argErr, std::wstring& detail) {
    switch (member) {
        case dispid::kAppSetting59:
            return Setting(member, setting59_, flags, params, result, excepInfo, argErr, detail);
        case dispid::kAppSetting18:
            return Setting(member, setting18_, flags, params, result, excepInfo, argErr, detail);
        case dispid::kAppDocuments: {
            // Either flag will do, since automation clients may ask for a property without
            // arguments as a get, as a method call or as both at once.
            if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) return DISP_E_MEMBERNOTFOUND;
            if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
            if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
            // As long as some client holds the opener, repeated requests return that same object;
            // this takes a further reference to it.
            ComPtr<Documents> documents(documents_);
            if (!documents) {
                documents = Adopt(new Documents(this));
                documents_ = documents.Get();
            }
            V_VT(result) = VT_DISPATCH;
            // Detach passes the local reference on to the caller; documents_ keeps none, which
            // avoids a reference cycle between the two objects.
            V_DISPATCH(result) = documents.Detach();
            return S_OK;
        }
        case dispid::kAppQuit: {
            if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
            if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
            if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
            // A refused quit leaves the server running, and the client sees an exception.
            if (config::Dword(L"FailQuit", 0) != 0) {
                Journal(L"quit-refused");
                return Raise(excepInfo, E_FAIL, L"The stand-in is set to refuse shutting down (FailQuit).");
            }
            // The line records the state in which the client leaves both settings.
            Journal(std::wstring(L"quit s59=") + (setting59_ ? L"1" : L"0") + L" s18=" + (setting18_ ? L"1" : L"0"));
            server::RequestQuit();
            return S_OK;
        }
        default: return DISP_E_MEMBERNOTFOUND;
    }
}

// Serves both settings; `value` refers to the application's own field, so a put changes it
// directly. A put is tested for first, and only then a get.
HRESULT Application::Setting(DISPID member, VARIANT_BOOL& value, WORD flags, const DISPPARAMS& params, VARIANT* result,
                             EXCEPINFO* excepInfo, UINT* argErr, std::wstring& detail) {
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        // By the automation convention the new value of a property arrives as a single argument
        // named DISPID_PROPERTYPUT.
        if (params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
        const VARIANT& arg = params.rgvarg[0];
        VARIANT_BOOL given = VARIANT_FALSE;
        if (V_VT(&arg) == VT_BOOL) {
            given = V_BOOL(&arg);
        } else if (V_VT(&arg) == (VT_BOOL | VT_BYREF) && V_BOOLREF(&arg) != nullptr) {
            given = *V_BOOLREF(&arg);
        } else {
            *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        // These switches hold the DISPID of the setting to refuse: 59 in FailSettingRestore blocks
        // turning setting 59 on, but neither turning it off nor anything on setting 18. The
        // default 0 matches neither setting.
        if (given != VARIANT_FALSE && config::Dword(L"FailSettingRestore", 0) == static_cast<DWORD>(member))
            return Raise(excepInfo, E_FAIL,
                         L"The stand-in is set to refuse turning this setting on (FailSettingRestore).");
        if (given == VARIANT_FALSE && config::Dword(L"FailSettingOff", 0) == static_cast<DWORD>(member))
            return Raise(excepInfo, E_FAIL,
                         L"The stand-in is set to refuse turning this setting off (FailSettingOff).");
        // Any non-zero value is stored as VARIANT_TRUE, which is -1, so a client that puts 1 reads
        // -1 back.
        value = given != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
        detail = value ? L" value=1" : L" value=0";
        return S_OK;
    }
    if ((flags & DISPATCH_PROPERTYGET) != 0) {
        if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (config::Dword(L"FailSettingRead", 0) == static_cast<DWORD>(member))
            return Raise(excepInfo, E_FAIL, L"The stand-in is set to refuse reading this setting (FailSettingRead).");
        V_VT(result) = VT_BOOL;
        V_BOOL(result) = value;
        detail = value ? L" value=1" : L" value=0";
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

// ---------------------------------------------------------------------------
// Documents

Documents::Documents(ComPtr<Application> application)
    : DispatchBase(kIidDocuments, L"docs"), application_(std::move(application)) {}

// application_ is still held while this body runs, so the application object is alive to take the
// call.
Documents::~Documents() { application_->DocumentsGone(this); }

// Open is the one member. The configured deaths and hangs come first, then the drawn fault, then
// the configured failure and the loading time, and only then is the file looked at; a fault can
// therefore strike even a path that does not exist.
HRESULT Documents::Member(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* excepInfo,
                          UINT* argErr, std::wstring& detail) {
    if (member != dispid::kDocsOpen) return DISP_E_MEMBERNOTFOUND;
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params.cArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (params.cArgs > 1) return DISP_E_BADPARAMCOUNT;

    std::wstring path;
    if (const HRESULT hr = PathArgument(params.rgvarg[0], path); FAILED(hr)) {
        *argErr = 0;
        return hr;
    }
    // Set before anything can fail, so the journal line of a failed Open still names the path.
    detail = L" path=" + path;
    const std::wstring name = FileNameOf(path);

    if (const auto dieAt = config::String(L"DieAtOpen"); dieAt && (*dieAt == L"*" || EqualsNoCase(*dieAt, name)))
        server::Die(L"DieAtOpen", name);
    // A list of names: every server dies at each of them.
    if (config::ListContainsName(L"DieAtOpen", name)) server::Die(L"DieAtOpen", name, true);
    if (const auto hangAt = config::String(L"HangAtOpen"); hangAt && !hangAt->empty() && EqualsNoCase(*hangAt, name))
        server::Hang(name);
    if (config::ListContainsName(L"HangPumpingAtOpen", name)) server::HangPumping(name);
    // Counted before the draw, so an Open that meets a drawn fault uses up its number: if number 0
    // fails, the retry is number 1 and draws afresh. Opens stopped by the switches above are not
    // counted.
    const unsigned open = faults::OpenNumber(name);
    switch (faults::AtOpen(name, open)) {
        case faults::Kind::DieAtOpen: server::Die(L"FaultSeed", name, true);
        case faults::Kind::Hang: server::HangPumping(name);
        case faults::Kind::Busy:
            // Invoke's own busy check has already let this call through, so the Open journals and
            // returns the busy answer itself; the spell covers the calls that follow.
            server::BeginBusySpell(config::Dword(L"FaultBusyMs", kFaultBusyMs));
            Journal(L"busy");
            return RPC_E_SERVERCALL_RETRYLATER;
        case faults::Kind::FailOpen:
            return Raise(excepInfo, E_FAIL, L"Cannot open " + path + L": the stand-in drew a fault for this file.");
        default: break;
    }

    if (config::ListContainsName(L"FailOpen", name))
        return Raise(excepInfo, E_FAIL,
                     L"Cannot open " + path + L": the stand-in is set to fail this file (FailOpen).");
    // The time that loading a model takes.
    if (const DWORD openMs = config::Dword(L"OpenMs", 0); openMs != 0) Sleep(openMs);

    // Opening only proves that the file exists and can be read; its content is never looked at.
    // The wide sharing flags let other programs keep it open for writing or deletion meanwhile.
    vt::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // The error code is fetched first, before another call can overwrite it.
        const DWORD error = GetLastError();
        return Raise(excepInfo, HRESULT_FROM_WIN32(error), L"Cannot open " + path + L": " + SystemMessage(error));
    }
    // Closed at once, so the document keeps no handle on its source.
    file.reset();

    // The Open number goes with the document, so its saves draw by the same number as its Open.
    ComPtr<Document> document = Adopt(new Document(path, KindOfSource(path), open));
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = document.Detach();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Document

Document::Document(std::wstring sourcePath, DocumentKind kind, unsigned open)
    : DispatchBase(*TraitsOf(kind).iid, TraitsOf(kind).journalName),
      sourcePath_(std::move(sourcePath)),
      kind_(kind),
      open_(open) {}

// Looks up one name at a time for sheet metal, assemblies and drafts, and journals each lookup
// that passes the pointer check. Listing "dft" in NoSaveAs makes SaveAs an unknown name for
// drafts, while Close is still found.
HRESULT Document::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    // A part document is reached by DISPID only, as the application and the opener are.
    if (kind_ == DocumentKind::Part) return DispatchBase::GetIDsOfNames(riid, names, count, lcid, ids);
    if (names == nullptr || ids == nullptr || count == 0) return E_POINTER;
    const KindTraits& traits = TraitsOf(kind_);
    const std::wstring name = names[0] != nullptr ? names[0] : L"";
    HRESULT hr = S_OK;
    // Filled in before the checks, so every failure below leaves DISPID_UNKNOWN in all the
    // entries.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!IsEqualIID(riid, IID_NULL)) {
        hr = DISP_E_UNKNOWNINTERFACE;
    } else if (count != 1) {
        hr = DISP_E_UNKNOWNNAME;  // the members take no named parameters that a caller could look up
    } else if (EqualsNoCase(name, L"SaveAs") && !config::ListContainsName(L"NoSaveAs", traits.journalName)) {
        ids[0] = traits.saveAs;
    } else if (EqualsNoCase(name, L"Close")) {
        ids[0] = traits.close;
    } else {
        hr = DISP_E_UNKNOWNNAME;
    }
    Journal(std::wstring(L"lookup obj=") + traits.journalName + L" name=" + name + L" hr=" + HresultText(hr) +
            (SUCCEEDED(hr) ? L" dispid=" + std::to_wstring(ids[0]) : L""));
    return hr;
}

HRESULT Document::Member(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT*, EXCEPINFO* excepInfo,
                         UINT* argErr, std::wstring& detail) {
    const KindTraits& traits = TraitsOf(kind_);
    // The DISPIDs depend on the kind: 35 is SaveAs for a part, while a draft answers it with
    // DISP_E_MEMBERNOTFOUND and expects 7.
    if (member != traits.saveAs && member != traits.close) return DISP_E_MEMBERNOTFOUND;
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (member == traits.saveAs) return SaveAs(params, excepInfo, argErr, detail);

    if (closed_) return Raise(excepInfo, E_FAIL, L"The document " + sourcePath_ + L" is already closed.");
    if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
    // Closing only marks the document: a second Close or a later SaveAs raises an exception, and
    // the object itself lives until its last reference is released.
    closed_ = true;
    return S_OK;
}

// Checks the arguments, the document's state and the format, then the configured refusals, and
// only then draws a fault; the outcome of that draw and the remaining switches decide what reaches
// the disk.
HRESULT Document::SaveAs(const DISPPARAMS& params, EXCEPINFO* excepInfo, UINT* argErr, std::wstring& detail) {
    if (params.cArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (params.cArgs > 1) return DISP_E_BADPARAMCOUNT;
    // The path may be given by position or as the named parameter 0, the first one; any other name
    // is refused.
    if (params.cNamedArgs > 1 || (params.cNamedArgs == 1 && params.rgdispidNamedArgs[0] != 0)) {
        *argErr = 0;
        return DISP_E_PARAMNOTFOUND;
    }
    std::wstring target;
    if (const HRESULT hr = PathArgument(params.rgvarg[0], target); FAILED(hr)) {
        *argErr = 0;
        return hr;
    }
    detail = L" path=" + target;
    // Matched against the source's name, not the target's, and tested before the closed and format
    // checks, so it also strikes a save that those would refuse.
    if (const auto dieAt = config::String(L"DieAtWrite");
        dieAt && !dieAt->empty() && EqualsNoCase(*dieAt, FileNameOf(sourcePath_)))
        server::Die(L"DieAtWrite", FileNameOf(sourcePath_));

    if (closed_)
        return Raise(excepInfo, E_FAIL, L"Cannot save " + target + L": the document " + sourcePath_ + L" is closed.");

    const std::wstring format = ExtensionOf(target);
    if (!IsSaveFormat(kind_, format)) {
        const std::wstring what = format.empty() ? L"a name without an extension" : L"the format \"" + format + L"\"";
        return Raise(excepInfo, E_INVALIDARG,
                     L"Cannot save " + target + L": " + what + L" is not supported for this document; use " +
                         TraitsOf(kind_).formats + L".");
    }
    // FailWrite goes by the source and so fails every output of a document; FailWriteTarget goes
    // by the output's name and can fail one of several.
    if (config::ListContainsName(L"FailWrite", FileNameOf(sourcePath_)))
        return Raise(excepInfo, E_FAIL,
                     L"Cannot save " + sourcePath_ + L" as " + target +
                         L": the stand-in is set to fail this document (FailWrite).");
    if (config::ListContainsName(L"FailWriteTarget", FileNameOf(target)))
        return Raise(excepInfo, E_FAIL,
                     L"Cannot save " + target + L": the stand-in is set to fail this output (FailWriteTarget).");
    // Saves refused above neither draw nor journal a fault. Repeating a SaveAs to the same target
    // on this document repeats the draw, as open_ has not changed; a different result takes a new
    // Open.
    const faults::Kind fault = faults::AtSave(FileNameOf(sourcePath_), open_, FileNameOf(target));
    if (fault == faults::Kind::FailSave)
        return Raise(excepInfo, E_FAIL, L"Cannot save " + target + L": the stand-in drew a fault for this output.");
    // The time that writing an exchange file takes.
    if (const DWORD saveMs = config::Dword(L"SaveMs", 0); saveMs != 0) Sleep(saveMs);
    if (config::ListContainsName(L"HangPumpingAtWrite", FileNameOf(target))) server::HangPumping(FileNameOf(target));

    const std::wstring source = FileNameOf(sourcePath_);
    // Returns before the target is created, so a file already there under that name stays as it
    // was.
    if (fault == faults::Kind::WriteNothing || config::ListContainsName(L"WriteNothing", source)) {
        Journal(L"write-nothing target=" + target);
        return S_OK;
    }
    const auto dieIn = config::String(L"DieInWrite");
    const bool dies = fault == faults::Kind::DieInWrite || (dieIn && !dieIn->empty() && EqualsNoCase(*dieIn, source));
    // Dying takes precedence: a document listed both in DieInWrite and in WriteEmpty gets half a
    // record, not an empty file.
    const bool empty = !dies && (fault == faults::Kind::WriteEmpty || config::ListContainsName(L"WriteEmpty", source));

    // An existing target is emptied at this point, so even the empty and the half-written outcomes
    // replace an earlier output. Others may read the file while it is being written, but not write
    // to it.
    vt::UniqueFile file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return Raise(excepInfo, HRESULT_FROM_WIN32(error), L"Cannot save " + target + L": " + SystemMessage(error));
    }
    const std::string record =
        ToUtf8(L"Vortaline stand-in output\r\nsource=" + sourcePath_ + L"\r\nformat=" + format + L"\r\n");
    // The whole record; its first half before dying; nothing for an empty file.
    const size_t length = empty ? 0 : dies ? record.size() / 2 : record.size();
    DWORD written = 0;
    if (!WriteFile(file.get(), record.data(), static_cast<DWORD>(length), &written, nullptr) || written != length) {
        DWORD error = GetLastError();
        // A short write can be reported as a success with no error set; HRESULT_FROM_WIN32 would
        // turn that 0 into S_OK, so a write fault takes its place.
        if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
        return Raise(excepInfo, HRESULT_FROM_WIN32(error), L"Cannot save " + target + L": " + SystemMessage(error));
    }
    // The file is closed before the journal line is written, so whoever sees the line can open a
    // finished file.
    file.reset();
    if (dies) {
        Journal(L"write-part target=" + target);
        server::Die(L"DieInWrite", source, fault == faults::Kind::DieInWrite);
    }
    Journal((empty ? L"write-empty target=" : L"write target=") + target);
    return S_OK;
}

}  // namespace standin
