// Faults at random, per document: whether an Open or a SaveAs goes wrong, and how, drawn from a
// seed and the names involved alone, so that a run repeats its faults whichever server process
// meets the document, and in whatever order.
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

// The fault drawn for an Open of the file named `fileName` (the last part of its path), and for
// a SaveAs of that file's document to the target named `targetName`. None when faults are off
// (no FaultSeed) or none was drawn. A drawn fault is journalled (`fault kind=... file=...`) here.
// A busy spell comes once per process and file: its Open, tried again after it, goes through.
Kind AtOpen(const std::wstring& fileName);
Kind AtSave(const std::wstring& fileName, const std::wstring& targetName);

}  // namespace standin::faults
