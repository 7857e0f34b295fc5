#include "tests/convert/protocol.h"

#include <charconv>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace vt::test::protocol {

namespace {

// The whole of `text` as a number in `base`; false when anything is left over or missing.
template <typename T>
bool ReadNumber(std::string_view text, T& value, int base = 10) {
    if (text.empty()) return false;
    // from_chars may stop before the end of the text, so the end pointer is checked as well as the
    // error: "59x" reads as 59 and is still refused. A number too large for T is refused through
    // the error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// A comma-separated list, or "-" for an empty one, each item read by `read`.
template <typename T, typename Read>
bool ReadList(const std::string& text, std::vector<T>& items, Read read) {
    items.clear();
    if (text == "-") return true;
    size_t start = 0;
    // For "3,4" the first turn reads "3" and moves start to 2; the second finds no comma, reads
    // the rest and returns. An empty text or a trailing comma gives an empty item, which both
    // readers used here refuse.
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        T value{};
        if (!read(item, value)) return false;
        items.push_back(value);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// A VARTYPE as the journal writes it: 0x and four lower-case hex digits.
bool ReadVartype(std::string_view text, VARTYPE& type) {
    if (text.size() != 6 || text.substr(0, 2) != "0x") return false;
    // ReadNumber would take upper-case digits too, so the case is checked here. Four hex digits
    // cannot overflow a VARTYPE's 16 bits.
    for (const char c : text.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return ReadNumber(text.substr(2), type, 16);
}

bool ReadObject(const std::string& text, Object& object) {
    // UnknownObject is left out, so the "?" that ObjectName gives for it does not read back as an
    // object.
    for (const Object known : {App, Docs, Doc}) {
        if (text == ObjectName(known)) {
            object = known;
            return true;
        }
    }
    return false;
}

std::string Hex(unsigned long value, int digits, bool upper) {
    // The longest text asked for here is "0x", eight digits and the terminator, 11 characters.
    // Hex(11, 4, false) gives "0x000b".
    char text[16];
    std::snprintf(text, sizeof text, upper ? "0x%0*lX" : "0x%0*lx", digits, value);
    return text;
}

template <typename T, typename Name>
std::string List(const std::vector<T>& items, Name name, const char* separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += separator;
        text += name(items[i]);
    }
    return text;
}

// An object as the tests write it.
const char* Literal(Object object) {
    switch (object) {
        case App: return "App";
        case Docs: return "Docs";
        case Doc: return "Doc";
        default: return "UnknownObject";
    }
}

std::string NamedName(DISPID dispid) {
    return dispid == DISPID_PROPERTYPUT ? "DISPID_PROPERTYPUT" : std::to_string(dispid);
}

}  // namespace

Call Call::From(const JournalEntry& entry) {
    Call call{UnknownObject, 0, 0, {}, {}};
    if (entry.kind != "call") return call;
    Object object = UnknownObject;
    const bool readable = ReadObject(entry.field("obj"), object) && ReadNumber(entry.field("dispid"), call.dispid) &&
                          ReadNumber(entry.field("flags"), call.flags) &&
                          ReadList(entry.field("args"), call.args, ReadVartype) &&
                          ReadList(entry.field("named"), call.named,
                                   [](std::string_view text, DISPID& dispid) { return ReadNumber(text, dispid); });
    // A field that failed to read may come after others that were already stored in call, so a
    // fresh value is returned instead of the half-filled one.
    if (!readable) return Call{UnknownObject, 0, 0, {}, {}};
    call.object = object;
    return call;
}

std::vector<Call> CallsOf(const std::vector<JournalEntry>& journal) {
    std::vector<Call> calls;
    // A call line that cannot be read stays in the list as a call on UnknownObject, so it shows up
    // in a comparison instead of silently shortening the list.
    for (const JournalEntry& entry : journal)
        if (entry.kind == "call") calls.push_back(Call::From(entry));
    return calls;
}

std::vector<std::string> SettingCalls(const std::vector<JournalEntry>& journal) {
    std::vector<std::string> calls;
    for (const JournalEntry& entry : journal) {
        const Call call = Call::From(entry);
        // Entries of another kind come back from From on UnknownObject, so this test drops them
        // too.
        if (call.object != App || (call.dispid != Setting59 && call.dispid != Setting18)) continue;
        calls.push_back(std::string(call.flags == PropertyPut ? "put" : "get") + std::to_string(call.dispid) + "=" +
                        entry.field("value"));
    }
    return calls;
}

std::string JournalLine(const Call& call, HRESULT hr, const std::string& detail) {
    const auto vartype = [](VARTYPE type) { return Hex(type, 4, false); };
    const auto dispid = [](DISPID id) { return std::to_string(id); };
    return "call obj=" + ObjectName(call.object) + " dispid=" + std::to_string(call.dispid) +
           " flags=" + std::to_string(call.flags) +
           " args=" + (call.args.empty() ? "-" : List(call.args, vartype, ",")) +
           " named=" + (call.named.empty() ? "-" : List(call.named, dispid, ",")) + " hr=" + Hr(hr) + detail;
}

// An HRESULT is signed and a failure is negative; the cast keeps its 32 bits, so E_FAIL prints as
// 0x80004005.
std::string Hr(HRESULT hr) { return Hex(static_cast<unsigned long>(hr), 8, true); }

std::string ObjectName(Object object) {
    switch (object) {
        case App: return "app";
        case Docs: return "docs";
        case Doc: return "doc";
        default: return "?";
    }
}

std::string MemberName(const Member& member) {
    struct Known {
        Member member;
        const char* name;
    };
    // The object is part of the key because DISPID 6 is Open on Docs and Close on Doc.
    static const Known known[] = {
        {{App, Setting59}, "Setting59"}, {{App, Setting18}, "Setting18"}, {{App, Documents}, "Documents"},
        {{App, Quit}, "Quit"},           {{Docs, Open}, "Open"},          {{Doc, SaveAs}, "SaveAs"},
        {{Doc, Close}, "Close"},
    };
    for (const Known& k : known)
        if (k.member == member) return k.name;
    return std::to_string(member.dispid);
}

std::string FlagsName(WORD flags) {
    switch (flags) {
        case Method: return "Method";
        case PropertyGet: return "PropertyGet";
        case PropertyPut: return "PropertyPut";
        case MethodOrGet: return "MethodOrGet";
        default: return std::to_string(flags);
    }
}

std::string VartypeName(VARTYPE type) {
    static const std::pair<VARTYPE, const char*> base[] = {
        {VT_EMPTY, "VT_EMPTY"},       {VT_I2, "VT_I2"},       {VT_I4, "VT_I4"},     {VT_BSTR, "VT_BSTR"},
        {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"}, {VT_VARIANT, "VT_VARIANT"},
        {VT_UNKNOWN, "VT_UNKNOWN"},
    };
    std::string prefix;
    if ((type & VT_BYREF) != 0) prefix += "VT_BYREF | ";
    if ((type & VT_ARRAY) != 0) prefix += "VT_ARRAY | ";
    const VARTYPE rest = type & ~(VT_BYREF | VT_ARRAY);
    for (const auto& [value, name] : base)
        if (value == rest) return prefix + name;
    // A base type that is not in the table prints as the whole number, flag bits included:
    // VT_BYREF with VT_R8 gives "0x4005", without the prefix built above.
    return Hex(type, 4, false);
}

std::ostream& operator<<(std::ostream& out, const Member& member) {
    return out << "Member{" << Literal(member.object) << ", " << MemberName(member) << "}";
}

std::ostream& operator<<(std::ostream& out, const Call& call) {
    const auto named = [](DISPID id) { return NamedName(id); };
    return out << "Call{" << Literal(call.object) << ", " << MemberName(call.member()) << ", " << FlagsName(call.flags)
               << ", {" << List(call.args, VartypeName, ", ") << "}, {" << List(call.named, named, ", ") << "}}";
}

void PrintTo(const Member& member, std::ostream* out) { *out << member; }
void PrintTo(const Call& call, std::ostream* out) { *out << call; }

}  // namespace vt::test::protocol
