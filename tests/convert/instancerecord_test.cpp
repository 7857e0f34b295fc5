// The records of the instances that runs own: how one is written and removed, which ones a scan
// removes and which it keeps (and no other file), and which instances left behind are ended. The
// processes they name are real: this test, copies of its exe held
// suspended, and such a copy ended while a handle to it still lives.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/raii.h"
#include "common/text.h"
#include "convert/instancerecord.h"
#include "convert/orphans.h"
#include "tests/convert/heldprocess.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::HeldProcess;
using test::Utf8;

}  // namespace

// For the messages of failed checks.
void PrintTo(Liveness liveness, std::ostream* out) {
    *out << (liveness == Liveness::Runs ? "Runs" : liveness == Liveness::Gone ? "Gone" : "Unknown");
}
// It stands in the types' own namespace, outside the unnamed ones: gtest finds PrintTo by
// argument-dependent lookup, which does not look into an unnamed namespace nested there.
void PrintTo(const ProcessStamp& stamp, std::ostream* out) { *out << stamp.id << " started " << stamp.started; }

namespace {

// The names of the entries of `folder`, with "/" after a folder's.
std::vector<std::string> Entries(const std::wstring& folder) {
    // Collected through a find handle that closes itself on every way out. A folder that does not
    // exist gives the same empty list as one that holds nothing, so a check that the folder itself
    // is gone has to ask FolderExists.
    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        // No Windows file name can hold "/", so a folder can never be mistaken for a file of the
        // same name.
        names.push_back(Utf8(name) + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
    } while (::FindNextFileW(find.get(), &data));
    // The order in which Windows lists entries depends on the file system; sorted, the list can be
    // compared with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves only this function:
// the failure is recorded, but the calling test goes on. The file is closed on return, so it is
// not held open during a later scan or removal.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << Utf8(path);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// Decimal id, one space, decimal start time: {4, 5} gives "4 5".
std::string StampText(const ProcessStamp& stamp) {
    return std::to_string(stamp.id) + " " + std::to_string(stamp.started);
}

// Spells the format out by hand instead of asking the code under test, so a change of the heading,
// the order of the lines or their CRLF ends fails the tests. Owner {4, 5} and instance {100, 1}
// give the lines "owner=4 5" and "instance=100 1". The scan test also uses it to make its input.
std::string RecordBytes(const ProcessStamp& owner, const ProcessStamp& instance) {
    return "Vortaline instance record\r\nowner=" + StampText(owner) + "\r\ninstance=" + StampText(instance) + "\r\n";
}

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // The first comparison is needed: INVALID_FILE_ATTRIBUTES has all bits set, the directory bit
    // among them, so a missing path would otherwise pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(InstanceRecord, IsWrittenWholeUnderItsOwnersNameAndRemovedWithTheFolderOnceItIsEmpty) {
    // Where the run keeps them: the user's local application data.
    wchar_t local[MAX_PATH] = {};
    ASSERT_NE(::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    EXPECT_TRUE(EqualIgnoringCase(InstanceRecordFolder(), std::wstring(local) + L"\\Vortaline Converter"))
        << Utf8(InstanceRecordFolder());

    test::TempFolder work(L"records");
    const std::wstring folder = work.path() + L"\\Vortaline Converter";
    const ProcessStamp self = StampOfThisProcess();
    const std::string ownName = "instance-" + std::to_string(self.id) + "-" + std::to_string(self.started) + ".txt";
    EXPECT_EQ(Utf8(InstanceRecordName(self)), ownName);
    HeldProcess first, second;
    ASSERT_TRUE(first.started() && second.started());

    std::wstring why;
    ASSERT_TRUE(WriteInstanceRecord(folder, {self, first.stamp()}, why)) << Utf8(why);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{ownName}) << "the folder is made, and no temporary file left";
    EXPECT_EQ(test::ReadFileBytes(folder + L"\\" + InstanceRecordName(self)), RecordBytes(self, first.stamp()));
    // A second instance of the same run replaces the first one's record.
    ASSERT_TRUE(WriteInstanceRecord(folder, {self, second.stamp()}, why)) << Utf8(why);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{ownName});
    EXPECT_EQ(test::ReadFileBytes(folder + L"\\" + InstanceRecordName(self)), RecordBytes(self, second.stamp()));
    RemoveInstanceRecord(folder, self);
    EXPECT_FALSE(FolderExists(folder)) << "the empty folder stays behind";

    // A folder that holds anything else stays, with what it holds.
    ASSERT_TRUE(WriteInstanceRecord(folder, {self, first.stamp()}, why)) << Utf8(why);
    WriteBytes(folder + L"\\notes.txt", "mine");
    RemoveInstanceRecord(folder, self);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.txt"});

    // The keeper of a run: a record of the process it owns, none of one that has ended (a handle to
    // it open or not), and none once it lets the instance go.
    InstanceRecordKeeper keeper(folder);
    EXPECT_TRUE(keeper.Own(first.stamp().id));
    EXPECT_EQ(test::ReadFileBytes(folder + L"\\" + InstanceRecordName(self)), RecordBytes(self, first.stamp()));
    second.End();
    EXPECT_FALSE(keeper.Own(second.stamp().id));
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.txt"}) << "the record of the earlier one stays";
    EXPECT_TRUE(keeper.Own(first.stamp().id));
    keeper.LetGo();
    keeper.LetGo();
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.txt"});

    // Several instances of one run at once: a record each, by slot, and letting one go leaves the
    // others' records.
    HeldProcess third;
    ASSERT_TRUE(third.started());
    InstanceRecordKeeper firstSlot(folder), thirdSlot(folder, 2);
    EXPECT_TRUE(firstSlot.Own(first.stamp().id));
    EXPECT_TRUE(thirdSlot.Own(third.stamp().id));
    const std::string slotName = "instance-" + std::to_string(self.id) + "-" + std::to_string(self.started) + "-2.txt";
    EXPECT_EQ(Utf8(InstanceRecordName(self, 2)), slotName);
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{slotName, ownName, "notes.txt"}));
    EXPECT_EQ(test::ReadFileBytes(folder + L"\\" + InstanceRecordName(self, 2)), RecordBytes(self, third.stamp()));
    firstSlot.LetGo();
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{slotName, "notes.txt"}));
    thirdSlot.LetGo();
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"notes.txt"});

    // Where no folder can be made, the write says why.
    why.clear();
    EXPECT_FALSE(WriteInstanceRecord(work.path() + L"\\missing\\deeper", {self, first.stamp()}, why));
    EXPECT_FALSE(why.empty());
}

TEST(InstanceRecord, AScanRemovesTheRecordsOfInstancesThatHaveGoneAndTouchesNoOtherFile) {
    test::TempFolder work(L"records scan");
    const std::wstring folder = work.path();
    const ProcessStamp self = StampOfThisProcess();
    HeldProcess live, live2, ended;
    ASSERT_TRUE(live.started() && live2.started() && ended.started());
    ended.End();  // its handle still open: it can be opened, and has exited
    // Owners that have gone, one per record: the ended process's id with other start times.
    const auto goneOwner = [&](ULONGLONG n) { return ProcessStamp{ended.stamp().id, ended.stamp().started + n}; };
    const ProcessStamp laterProcess{live.stamp().id, live.stamp().started + 1};  // the id, taken again later
    const ProcessStamp noProcess{0xFFFFFFF0u, 5};

    struct Case {
        std::string what;
        std::wstring name;
        std::string bytes;  // empty: a folder
        bool kept;
        std::optional<std::pair<Liveness, Liveness>> found;  // owner, instance
    };
    const auto record = [](const ProcessStamp& owner, const ProcessStamp& instance) {
        return RecordBytes(owner, instance);
    };
    const auto temporary = [](const ProcessStamp& owner) {
        std::wstring name = InstanceRecordName(owner);
        return name.replace(name.size() - 4, 4, L".tmp");
    };
    const std::vector<Case> cases = {
        {"owner ended, instance runs", InstanceRecordName(ended.stamp()), record(ended.stamp(), live.stamp()), true,
         std::pair{Liveness::Gone, Liveness::Runs}},
        {"owner runs, instance runs", InstanceRecordName(self), record(self, live.stamp()), true,
         std::pair{Liveness::Runs, Liveness::Runs}},
        {"instance ended, a handle to it still open", InstanceRecordName(goneOwner(1)),
         record(goneOwner(1), ended.stamp()), false, std::nullopt},
        {"instance's id taken by a later process", InstanceRecordName(goneOwner(2)), record(goneOwner(2), laterProcess),
         false, std::nullopt},
        {"no process of the instance's id", InstanceRecordName(goneOwner(3)), record(goneOwner(3), noProcess), false,
         std::nullopt},
        {"owner runs, instance ended", InstanceRecordName(live.stamp()), record(live.stamp(), ended.stamp()), false,
         std::nullopt},
        {"no record, its owner gone", InstanceRecordName(goneOwner(4)), "garbage", false, std::nullopt},
        {"no record, its owner runs", InstanceRecordName(live2.stamp()), "garbage", true, std::nullopt},
        {"half a record, its owner gone", InstanceRecordName(goneOwner(5)),
         record(goneOwner(5), live.stamp()).substr(0, 40), false, std::nullopt},
        {"a record of another owner than its name's", InstanceRecordName(goneOwner(6)), record(self, live.stamp()),
         false, std::nullopt},
        {"a temporary file of a run that has gone", temporary(goneOwner(7)), record(goneOwner(7), live.stamp()), false,
         std::nullopt},
        {"a temporary file of a run that runs", temporary(self), record(self, live.stamp()), true, std::nullopt},
        {"a folder named as a record", InstanceRecordName(goneOwner(8)), "", true, std::nullopt},
        {"another name", L"notes.txt", "notes", true, std::nullopt},
        {"another name of the same start", L"instance-12-x.txt", "x", true, std::nullopt},
        {"a record's name and more", InstanceRecordName(goneOwner(9)) + L".bak", record(goneOwner(9), ended.stamp()),
         true, std::nullopt},
        {"a number too large", L"instance-1-99999999999999999999999.txt", "x", true, std::nullopt},
        {"a name in other case", L"INSTANCE-4-5.TXT", record({4, 5}, ended.stamp()), true, std::nullopt},
        // A run of several instances at once keeps a record per instance, the further ones by slot.
        {"a further instance's record, its owner running", InstanceRecordName(self, 2), record(self, live.stamp()),
         true, std::pair{Liveness::Runs, Liveness::Runs}},
        {"a further instance's record, its instance ended", InstanceRecordName(goneOwner(10), 3),
         record(goneOwner(10), ended.stamp()), false, std::nullopt},
        {"a slot of 0", L"instance-4-5-0.txt", record({4, 5}, live.stamp()), true, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::wstring path = folder + L"\\" + c.name;
        if (c.bytes.empty())
            ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << c.what;
        else
            WriteBytes(path, c.bytes);
    }

    const std::vector<FoundRecord> found = ScanInstanceRecords(folder);

    const std::vector<std::string> left = Entries(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = Utf8(c.name) + (c.bytes.empty() ? "/" : "");
        const bool kept = std::find(left.begin(), left.end(), entry) != left.end();
        EXPECT_EQ(kept, c.kept);
        if (kept && !c.bytes.empty()) {
            EXPECT_EQ(test::ReadFileBytes(folder + L"\\" + c.name), c.bytes) << "changed";
        }
        const std::optional<ProcessStamp> owner =
            c.found ? std::optional<ProcessStamp>(
                          c.name == InstanceRecordName(self) || c.name == InstanceRecordName(self, 2) ? self
                                                                                                      : ended.stamp())
                    : std::nullopt;
        const auto it = std::find_if(found.begin(), found.end(), [&](const FoundRecord& f) {
            return InstanceRecordName(f.record.owner, f.slot) == c.name;
        });
        if (!c.found) {
            EXPECT_EQ(it, found.end()) << "reported";
            continue;
        }
        ASSERT_NE(it, found.end()) << "not reported";
        EXPECT_EQ(it->record.owner, *owner);
        EXPECT_EQ(it->record.instance, live.stamp());
        EXPECT_EQ(it->owner, c.found->first);
        EXPECT_EQ(it->instance, c.found->second);
    }
    EXPECT_EQ(found.size(), 3u);
}

// The instances left behind are ended by their process and its start time alone: one whose owner
// has gone is ended and its record goes; one whose owner runs (another copy's), a process that got
// the id of a recorded instance that has gone, and a process that no record names (the user's own)
// are left running. The instances are held copies of this exe: without a window, each is ended
// once the wait for it to close has passed.
TEST(InstanceRecord, TheInstancesWhoseOwnersHaveGoneAreEndedAndNoOtherProcess) {
    struct Case {
        const char* what;
        bool ownerRuns;
        bool sameStart;  // the record names the instance's own start time
        bool recorded;
        bool ended;        // the instance's process was ended
        bool recordStays;  // its record is still there afterwards
    };
    const Case cases[] = {
        {"its owner gone", false, true, true, true, false},
        {"its owner runs", true, true, true, false, true},
        {"its id taken by a later process", false, false, true, false, false},
        {"no record: the user's own", false, true, false, false, false},
    };
    test::TempFolder work{L"orphans"};
    const std::wstring folder = work.path() + L"\\records";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldProcess owner;
        HeldProcess instance;
        ASSERT_TRUE(owner.started() && instance.started());
        if (!c.ownerRuns) owner.End();
        ProcessStamp named = instance.stamp();
        if (!c.sameStart) named.started -= 10000000;  // a second earlier
        std::wstring why;
        if (c.recorded) {
            ASSERT_TRUE(WriteInstanceRecord(folder, {owner.stamp(), named}, why)) << Utf8(why);
        }
        const std::vector<std::wstring> notes = EndInstancesLeftBehind(folder, 200);
        EXPECT_TRUE(notes.empty()) << Utf8(notes.empty() ? std::wstring() : notes.front());
        EXPECT_EQ(LivenessOf(instance.stamp()), c.ended ? Liveness::Gone : Liveness::Runs);
        const std::wstring record = folder + L"\\" + InstanceRecordName(owner.stamp());
        EXPECT_EQ(::GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES, c.recordStays);
        RemoveInstanceRecord(folder, owner.stamp());
    }
}

}  // namespace
}  // namespace vt
