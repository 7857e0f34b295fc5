// What a file's turn leaves at its output path, checked on the file system alone: a write that
// reported success counts only with a file that it wrote and that holds something, and a turn that
// did not convert removes what it made or changed there, and nothing else.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/raii.h"
#include "convert/outputfile.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

// What stands at the output path before the turn.
enum class Before { Nothing, OldOutput, Folder };

// What the turn does there.
enum class Turn {
    Nothing,
    Writes,             // a new output, of another size
    WritesEmpty,        // truncates it, or creates it empty
    WritesSameSize,     // rewrites it with as many bytes
    TouchesOnly,        // only its last-write time changes
    ChangesSizeOnly,    // another size, the last-write time put back as it was
    Deletes,            // removes it
    MakesFolder,        // a folder where there was nothing
    WritesAndHoldsOpen  // writes it and keeps it open, sharing no delete, while the run removes it
};

constexpr char kOld[] = "old output";   // 10 bytes
constexpr char kSame[] = "new output";  // as many
constexpr char kNew[] = "a new output of the part";

void Write(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

void SetLastWrite(const std::wstring& path, FILETIME time) {
    UniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time));
}

// An hour before `time`.
FILETIME HourBefore(FILETIME time) {
    ULARGE_INTEGER t{{time.dwLowDateTime, time.dwHighDateTime}};
    t.QuadPart -= 3600ULL * 10000000ULL;
    return FILETIME{t.LowPart, t.HighPart};
}

TEST(OutputFile, AWriteCountsOnlyWithAFileOfItsOwnAndATurnThatFailedTakesBackOnlyWhatItWrote) {
    struct Case {
        const char* what;
        Before before;
        Turn turn;
        const char* written;  // CheckWrittenOutput's answer
        // What stands at the path once the turn that did not convert is over: nullptr for nothing,
        // "<folder>" for a folder, else the file's bytes.
        const char* left;
        bool removalFails;  // RemoveTouchedOutput tells why it could not remove the file
    };
    const char* noFile = "the CAD application reported success but wrote no file";
    const char* emptyFile = "the CAD application reported success but wrote an empty file";
    const Case cases[] = {
        {"a new output", Before::Nothing, Turn::Writes, "", nullptr, false},
        {"a new empty output", Before::Nothing, Turn::WritesEmpty, emptyFile, nullptr, false},
        {"no output", Before::Nothing, Turn::Nothing, noFile, nullptr, false},
        {"an old output untouched", Before::OldOutput, Turn::Nothing, noFile, kOld, false},
        {"an old output rewritten", Before::OldOutput, Turn::Writes, "", nullptr, false},
        {"an old output emptied", Before::OldOutput, Turn::WritesEmpty, emptyFile, nullptr, false},
        {"an old output rewritten with as many bytes", Before::OldOutput, Turn::WritesSameSize, "", nullptr, false},
        {"an old output touched", Before::OldOutput, Turn::TouchesOnly, "", nullptr, false},
        {"an old output of another size at the same time", Before::OldOutput, Turn::ChangesSizeOnly, "", nullptr,
         false},
        {"an old output deleted", Before::OldOutput, Turn::Deletes, noFile, nullptr, false},
        {"a folder at the path", Before::Folder, Turn::Nothing, noFile, "<folder>", false},
        {"a folder made at the path", Before::Nothing, Turn::MakesFolder, noFile, "<folder>", false},
        {"a new output held open", Before::Nothing, Turn::WritesAndHoldsOpen, "", kNew, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder{L"outputs"};
        const std::wstring path = folder.path() + L"\\gear.stp";
        // Its neighbours, which no turn of gear.par may touch.
        const std::wstring other = folder.AddFile(L"bolt.stp", FILE_ATTRIBUTE_NORMAL, kOld);
        folder.AddFile(L"gear.par", FILE_ATTRIBUTE_NORMAL, "part");
        if (c.before == Before::OldOutput) {
            Write(path, kOld);
            SetLastWrite(path, HourBefore(LastWrite(path)));
        }
        if (c.before == Before::Folder) {
            ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
        }

        const OutputState noted = NoteOutput(path);
        UniqueFile held;
        switch (c.turn) {
            case Turn::Nothing: break;
            case Turn::Writes: Write(path, kNew); break;
            case Turn::WritesEmpty: Write(path, ""); break;
            case Turn::WritesSameSize: Write(path, kSame); break;
            case Turn::TouchesOnly: SetLastWrite(path, HourBefore(HourBefore(LastWrite(path)))); break;
            case Turn::ChangesSizeOnly: {
                const FILETIME time = LastWrite(path);
                Write(path, kNew);
                SetLastWrite(path, time);
                break;
            }
            case Turn::Deletes: ASSERT_TRUE(::DeleteFileW(path.c_str())); break;
            case Turn::MakesFolder: ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)); break;
            case Turn::WritesAndHoldsOpen:
                Write(path, kNew);
                held.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_TRUE(held);
                break;
        }
        EXPECT_EQ(test::Utf8(CheckWrittenOutput(path, noted)), c.written);

        const std::wstring removal = RemoveTouchedOutput(path, noted);
        if (c.removalFails) {
            EXPECT_EQ(removal.rfind(L"its incomplete output could not be removed: ", 0), 0u) << test::Utf8(removal);
        } else {
            EXPECT_EQ(removal, L"");
        }
        held.reset();
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (c.left == nullptr) {
            EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES) << "left: " << test::ReadFileBytes(path);
        } else if (std::string(c.left) == "<folder>") {
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        } else {
            EXPECT_EQ(test::ReadFileBytes(path), c.left);
        }
        EXPECT_EQ(test::ReadFileBytes(other), kOld) << "another file's output";
        EXPECT_EQ(test::ReadFileBytes(folder.path() + L"\\gear.par"), "part") << "the part itself";
    }
}

}  // namespace
}  // namespace vt
