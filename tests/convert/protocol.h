// The automation calls between the tool and the CAD application, named as the tests state them:
// the three objects as the stand-in's journal names them, their members by DISPID, the call
// flags, and a Call value that compares and prints like the line of code that wrote it, so that
//
//     Call{App, Setting59, PropertyPut, {VT_BOOL}, {DISPID_PROPERTYPUT}}
//
// stands for the journal line "call obj=app dispid=59 flags=4 args=0x000b named=-3 ...".
// The numbers here are the tests' own statement of the protocol: they are not taken from the
// tool, nor from the stand-in, so that both are checked against them.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "tests/convert/standin_client.h"

namespace vt::test::protocol {

// The objects, as the journal names them: obj=app, obj=docs, obj=doc.
enum Object { App, Docs, Doc, UnknownObject };

// The members, by DISPID.
inline constexpr DISPID Setting59 = 59;  // App: a Boolean setting that a run turns off while it works
inline constexpr DISPID Setting18 = 18;  // App: the other one
inline constexpr DISPID Documents = 21;  // App: the object that opens files (Docs)
inline constexpr DISPID Quit = 40;       // App
inline constexpr DISPID Open = 6;        // Docs: opens a file, gives a Doc
inline constexpr DISPID SaveAs = 35;     // Doc: writes it in the format its target's extension names
inline constexpr DISPID Close = 6;       // Doc

// The wFlags of a call.
inline constexpr WORD Method = DISPATCH_METHOD;
inline constexpr WORD PropertyGet = DISPATCH_PROPERTYGET;
inline constexpr WORD PropertyPut = DISPATCH_PROPERTYPUT;
inline constexpr WORD MethodOrGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// One member of one object.
struct Member {
    Object object;
    DISPID dispid;
    bool operator==(const Member&) const = default;
};

// One call as the callee received it: which member, with which flags, the VARTYPE of each
// argument in rgvarg order (the last positional argument first) and the named arguments' DISPIDs.
struct Call {
    Object object;
    DISPID dispid;
    WORD flags;
    std::vector<VARTYPE> args;
    std::vector<DISPID> named;

    bool operator==(const Call&) const = default;
    Member member() const { return {object, dispid}; }

    // The call that a journal line records. A line that is no call line, or that does not read
    // as one, gives a call on UnknownObject, equal to no call a test expects.
    static Call From(const JournalEntry& entry);
};

// The calls of a journal, in order, without the other events between them.
std::vector<Call> CallsOf(const std::vector<JournalEntry>& journal);

// The calls of a journal on the application's two settings, as "get59=1", "put18=0", ...
std::vector<std::string> SettingCalls(const std::vector<JournalEntry>& journal);

// The journal line of `call` when Invoke returned `hr`; `detail` is what ends the line
// (" path=..." or " value=..."), when anything does.
std::string JournalLine(const Call& call, HRESULT hr, const std::string& detail = "");

// An HRESULT as the journal writes it: 0x and eight upper-case hex digits.
std::string Hr(HRESULT hr);

// The names the tests use, for messages: "Setting59", "PropertyPut", "VT_BYREF | VT_BSTR".
std::string ObjectName(Object object);
std::string MemberName(const Member& member);
std::string FlagsName(WORD flags);
std::string VartypeName(VARTYPE type);

std::ostream& operator<<(std::ostream& out, const Member& member);
std::ostream& operator<<(std::ostream& out, const Call& call);
// GoogleTest prints values through these.
void PrintTo(const Member& member, std::ostream* out);
void PrintTo(const Call& call, std::ostream* out);

}  // namespace vt::test::protocol
