/*
 * Hashes a seed from the configuration, a file name, its Open number and, for a save, the target
 * name into one 64-bit number, then reads from it both whether a fault occurs and which kind it
 * is. AtOpen and AtSave give Draw their own candidates and salt and journal a hit; carrying the
 * fault out is the caller's work. Apart from the journal, the only state written here is a
 * per-file counter in the registry. OpenNumber advances it, so it has to be called once per Open,
 * with its result passed to AtOpen and to the later AtSave calls.
 */
#include "standin_faults.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <vector>

#include "standin_ids.h"
#include "standin_support.h"

namespace standin::faults {
namespace {

constexpr std::array<Kind, 4> kOpenKinds = {Kind::FailOpen, Kind::DieAtOpen, Kind::Busy, Kind::Hang};
// Draw picks from these lists by index, so reordering or extending one changes which faults a
// given seed produces.
constexpr std::array<Kind, 4> kSaveKinds = {Kind::FailSave, Kind::WriteNothing, Kind::WriteEmpty, Kind::DieInWrite};
// The share of Opens, and of SaveAs calls, that meet a fault, unless FaultPercent says otherwise.
constexpr DWORD kDefaultPercent = 30;

// FNV-1a of the name in upper case, as UTF-16 code units: a name matches in any case.
std::uint64_t HashOfName(const std::wstring& name, std::uint64_t hash) {
    std::wstring upper = name;
    if (!upper.empty()) CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    for (const wchar_t c : upper) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// SplitMix64's finaliser: every bit of the result depends on every bit of `x`.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The kinds of `candidates` that FaultKinds lets in (all of them when it is absent).
template <size_t N>
std::vector<Kind> Allowed(const std::array<Kind, N>& candidates) {
    const std::vector<std::wstring> named = config::MultiString(L"FaultKinds");
    std::vector<Kind> allowed;
    for (const Kind kind : candidates) {
        // With FaultKinds set to "hang" alone, no save kind is left, and Draw then gives None for
        // every SaveAs.
        bool in = named.empty();
        for (const std::wstring& name : named) in = in || EqualsNoCase(name, NameOf(kind));
        if (in) allowed.push_back(kind);
    }
    return allowed;
}

// Stands for an absent FaultSeed, so a stored seed of 0xFFFFFFFF counts as off too.
constexpr DWORD kOff = 0xFFFFFFFFu;

bool FaultsOn() { return config::Dword(L"FaultSeed", kOff) != kOff; }

std::wstring Upper(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

template <size_t N>
Kind Draw(const std::array<Kind, N>& candidates, std::uint64_t salt, const std::wstring& fileName, unsigned open,
          const std::wstring& targetName) {
    const DWORD seed = config::Dword(L"FaultSeed", kOff);
    if (seed == kOff) return Kind::None;
    // The salt, 1 for an Open and 2 for a save, starts the two hashes apart, so the fault of an
    // Open does not foretell those of its saves.
    std::uint64_t hash = HashOfName(fileName, 0xcbf29ce484222325ull ^ salt);
    hash = HashOfName(targetName, hash) ^ Mix(open);
    const std::uint64_t draw = Mix(hash ^ Mix(seed));
    // At the default of 30, remainders 0 to 29 give a fault and 30 to 99 give none.
    if (draw % 100 >= config::Dword(L"FaultPercent", kDefaultPercent)) return Kind::None;
    const std::vector<Kind> allowed = Allowed(candidates);
    if (allowed.empty()) return Kind::None;
    // The upper half of the draw picks the kind, apart from the remainder tested above: an upper
    // half of 6 with all four Open kinds allowed gives index 2, Busy.
    return allowed[(draw >> 32) % allowed.size()];
}

void JournalFault(Kind kind, const std::wstring& fileName, const std::wstring& targetName) {
    std::wstring line = std::wstring(L"fault kind=") + NameOf(kind) + L" file=" + fileName;
    if (!targetName.empty()) line += L" target=" + targetName;
    Journal(line);
}

}  // namespace

const wchar_t* NameOf(Kind kind) {
    switch (kind) {
        case Kind::None: return L"none";
        case Kind::FailOpen: return L"fail-open";
        case Kind::DieAtOpen: return L"die-at-open";
        case Kind::Busy: return L"busy";
        case Kind::Hang: return L"hang";
        case Kind::FailSave: return L"fail-save";
        case Kind::WriteNothing: return L"write-nothing";
        case Kind::WriteEmpty: return L"write-empty";
        case Kind::DieInWrite: return L"die-in-write";
    }
    return L"none";
}

Kind AtOpen(const std::wstring& fileName, unsigned open) {
    const Kind kind = Draw(kOpenKinds, 1, fileName, open, L"");
    if (kind != Kind::None) JournalFault(kind, fileName, L"");
    return kind;
}

Kind AtSave(const std::wstring& fileName, unsigned open, const std::wstring& targetName) {
    const Kind kind = Draw(kSaveKinds, 2, fileName, open, targetName);
    if (kind != Kind::None) JournalFault(kind, fileName, targetName);
    return kind;
}

unsigned OpenNumber(const std::wstring& fileName) {
    if (!FaultsOn()) return 0;
    const std::wstring subkey = std::wstring(kConfigKey) + L"\\FaultOpens";
    vt::UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        return 0;
    const std::wstring name = Upper(fileName);
    DWORD before = 0;
    DWORD size = sizeof before;
    DWORD type = 0;
    // A missing value, or one of another type, counts as no earlier Open; `before` is reset
    // because a failed or mistyped read may have left bytes in it.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&before), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        before = 0;
    // The first Open of a file stores 1 and returns 0, the second stores 2 and returns 1.
    const DWORD after = before + 1;
    RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&after), sizeof after);
    return before;
}

}  // namespace standin::faults
