// The calls on an open document, by its kind. A part document is called by the DISPIDs of the
// part document's interface, which the run knows, and is never asked for a name. A document of
// another kind is an object of an interface of its own, reached through IDispatch alone: its
// SaveAs and Close are the DISPIDs that it gives for those names, looked up once per kind on each
// instance of the application, and called with the same arguments as a part's.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <array>
#include <optional>
#include <string>

#include "convert/automation.h"
#include "convert/kinds.h"

namespace vt {

class DocumentCalls {
public:
    // Another instance of the application: the names are looked up again on it.
    void Forget() { known_ = {}; }

    // Opens the document at `path`, of `kind`, through `opener`.
    CallOutcome Open(IDispatch* opener, const std::wstring& path, DocumentKind kind,
                     Microsoft::WRL::ComPtr<IDispatch>& document);
    CallOutcome SaveAs(DocumentKind kind, IDispatch* document, const std::wstring& path);
    CallOutcome Close(DocumentKind kind, IDispatch* document);

private:
    // What a lookup of one name found on this instance: its DISPID, or that the name is unknown.
    struct Found {
        DISPID member = DISPID_UNKNOWN;
        bool unknown = false;
    };
    // The DISPID of the member `name` of `document` (of a kind other than parts), from `known`, the kind's
    // lookup on this instance, or looked up now. A failure says why: "the document has no SaveAs"
    // for a name that it does not know.
    CallOutcome Member(IDispatch* document, const wchar_t* name, std::optional<Found>& known, DISPID& member);

    struct Members {
        std::optional<Found> saveAs, close;
    };
    std::array<Members, 4> known_{};  // by DocumentKind
};

}  // namespace vt
