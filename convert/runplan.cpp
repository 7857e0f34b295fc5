#include "convert/runplan.h"

#include <algorithm>
#include <map>

#include "common/path.h"
#include "common/text.h"
#include "convert/outputfile.h"

namespace vt {

namespace run {

Plan::Plan(const RunInput& input)
    : input_(input), listed_(static_cast<std::int32_t>(std::min<std::size_t>(input.names.size(), kMaxListedFiles))) {
    skipped_.assign(static_cast<std::size_t>(listed_) * Formats(), false);
    for (std::int32_t index = 0; index < listed_; ++index) {
        const std::wstring source = SourcePath(index);
        for (std::size_t format = 0; format < Formats(); ++format) {
            // A format that the file does not take is left out, as an output that is up to date is.
            const bool skip = !Takes(index, format) ||
                              (input_.skipUpToDate && IsUpToDate(source, OutputPath(index, format)));
            skipped_[static_cast<std::size_t>(index) * Formats() + format] = skip;
            needsApplication_ = needsApplication_ || !skip;
        }
    }
    // Each output that a turn writes is taken by the first file in list order that has it, where
    // case does not count; a device's name has no output. Settled here, once, so that files taken
    // in any order by several instances meet the same claims.
    claimedBy_.assign(skipped_.size(), std::wstring());
    std::map<std::wstring, std::int32_t> claims;  // output path's case key -> the file that has it
    for (std::int32_t index = 0; index < listed_; ++index) {
        if (AllSkipped(index) || IsDeviceName(LastPartOf(Name(index)))) continue;
        for (std::size_t format = 0; format < Formats(); ++format) {
            if (Skipped(index, format)) continue;
            const auto [first, isNew] = claims.try_emplace(CaseKey(OutputPath(index, format)), index);
            if (!isNew) claimedBy_[static_cast<std::size_t>(index) * Formats() + format] = Name(first->second);
        }
    }
}

bool Plan::AllSkipped(std::int32_t index) const {
    for (std::size_t format = 0; format < Formats(); ++format)
        if (!Skipped(index, format)) return false;
    return true;
}

std::vector<Result> Plan::Untried(std::int32_t index, const Result& result) const {
    std::vector<Result> results;
    for (std::size_t format = 0; format < Formats(); ++format)
        results.push_back(Skipped(index, format) ? Result{FileEnd::Skipped, L""} : result);
    return results;
}

}  // namespace run

bool IsDeviceName(const std::wstring& name) {
    // The device is the part before the first dot, less trailing spaces.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    stem = CaseKey(stem);
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt) {
    return source.substr(0, source.size() >= 3 ? source.size() - 3 : 0) + targetExt;
}

std::wstring OutputPathOf(const RunInput& input, std::size_t index, std::size_t output) {
    const std::wstring& base = input.outputFolder.empty() ? input.folder : input.outputFolder;
    return TargetPathFor(base + input.names[index], input.targetExts[output]);
}

DocumentKind KindOfFile(const RunInput& input, std::size_t index) {
    return index < input.kinds.size() ? input.kinds[index] : DocumentKind::Part;
}

bool TakesOutput(const RunInput& input, std::size_t index, std::size_t output) {
    return input.kinds.empty() || TakesFormat(KindOfFile(input, index), input.targetExts[output]);
}

bool IsUpToDate(const std::wstring& source, const std::wstring& target) {
    const OutputState output = NoteOutput(target);
    if (!output.file) return false;
    WIN32_FILE_ATTRIBUTE_DATA part{};
    if (!::GetFileAttributesExW(FileCallPath(source).c_str(), GetFileExInfoStandard, &part)) return false;
    return ::CompareFileTime(&output.lastWrite, &part.ftLastWriteTime) >= 0;
}

}  // namespace vt
