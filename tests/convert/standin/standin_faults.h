// Faults at random, per document: whether an Open or a SaveAs goes wrong, and how, drawn from a
// seed, the names involved and the number of the file's Open in the prefix alone, so that a run
// repeats its faults whichever server process meets the document, and in whatever order; a file
// opened again (a retry on a new server) draws afresh.
#pragma once

#include <string>

namespace standin::faults {

enum class Kind {
    None,
    // At an Open.
    FailOpen,   // the Open fails with an exception
    DieAtOpen,  // the server dies inside the Open
    Busy,       // a busy spell begins: the Open and every call after it are turned away for a while
    Hang,       // the Open hangs as a modal prompt does, serving messages
    // At a SaveAs.
    FailSave,      // the SaveAs fails with an exception and writes nothing
    WriteNothing,  // it reports success and writes nothing
    WriteEmpty,    // it reports success and leaves an empty file
    DieInWrite,    // it writes half of the record, then the server dies
};

// The kind's name, as the configuration and the journal write it ("fail-open", ...).
const wchar_t* NameOf(Kind kind);

// The fault drawn for an Open of the file named `fileName` (the last part of its path), the
// file's Open number `open` (see OpenNumber), and for a SaveAs of the document of that Open to the
// target named `targetName`. None when faults are off (no FaultSeed) or none was drawn. A drawn
// fault is journalled (`fault kind=... file=...`) here.
Kind AtOpen(const std::wstring& fileName, unsigned open);
Kind AtSave(const std::wstring& fileName, unsigned open, const std::wstring& targetName);

// How many Opens of the file named `fileName` came before this one, in any server process of the
// prefix, while faults are on: counted in the configuration's subkey FaultOpens, one DWORD value
// per name in upper case. 0 when faults are off.
unsigned OpenNumber(const std::wstring& fileName);

}  // namespace standin::faults
