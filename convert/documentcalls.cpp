/*
 * Performs the open, save and close of a CAD document in the way its kind needs. Parts go straight
 * to the cad functions, while the other kinds first pass through Member, which turns a name into a
 * DISPID and keeps the answer in known_, one slot per kind and name. The answers belong to one
 * application instance, so Forget must run before another instance is used.
 */
#include "convert/documentcalls.h"

#include "convert/cadapp.h"

namespace vt {

CallOutcome DocumentCalls::Open(IDispatch* opener, const std::wstring& path, DocumentKind kind,
                                Microsoft::WRL::ComPtr<IDispatch>& document) {
    // Only a part document answers for the part document's interface.
    return cad::Open(opener, path, document, kind == DocumentKind::Part ? cad::kDocumentIid : IID_IDispatch);
}

CallOutcome DocumentCalls::SaveAs(DocumentKind kind, IDispatch* document, const std::wstring& path) {
    if (kind == DocumentKind::Part) return cad::SaveAs(document, path);
    DISPID member = DISPID_UNKNOWN;
    // A failed lookup returns here, so the save is called only with a DISPID that was found. The
    // kind's value is the index into known_, so it must stay below the array's size of 4.
    if (CallOutcome found = Member(document, L"SaveAs", known_[static_cast<size_t>(kind)].saveAs, member); !found.ok())
        return found;
    return cad::SaveAs(document, path, member);
}

CallOutcome DocumentCalls::Close(DocumentKind kind, IDispatch* document) {
    if (kind == DocumentKind::Part) return cad::Close(document);
    DISPID member = DISPID_UNKNOWN;
    if (CallOutcome found = Member(document, L"Close", known_[static_cast<size_t>(kind)].close, member); !found.ok())
        return found;
    return cad::Close(document, member);
}

CallOutcome DocumentCalls::Member(IDispatch* document, const wchar_t* name, std::optional<Found>& known,
                                  DISPID& member) {
    const auto unknown = [&] { return FailedWith(DISP_E_UNKNOWNNAME, L"the document has no " + std::wstring(name)); };
    if (!known) {
        const CallOutcome looked = cad::LookUpMember(document, name, member);
        // Only an answer about the name is kept: a failed call is made again for the next document.
        if (looked.hr == DISP_E_UNKNOWNNAME || looked.hr == DISP_E_MEMBERNOTFOUND) {
            known = Found{DISPID_UNKNOWN, true};
        } else if (looked.ok()) {
            known = Found{member, false};
        } else {
            return looked;
        }
    }
    // Also reached on the first lookup, right after it is stored. DISP_E_MEMBERNOTFOUND is
    // therefore reported as DISP_E_UNKNOWNNAME too, and later documents of the kind fail without a
    // call.
    if (known->unknown) return unknown();
    member = known->member;
    return CallOutcome{};
}

}  // namespace vt
