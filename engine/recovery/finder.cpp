#include "engine/recovery/finder.h"

#include "engine/format/unitfile.h"
#include "engine/platform/sysfile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace quellmar::recovery {

namespace {

constexpr std::size_t kHashStep = std::size_t{1} << 20;
// The engine's own temporary files and journals begin so (journal.h).
constexpr std::string_view kRunPrefix = ".quellmar-";

// The SHA-256 of the first `size` bytes of `file`; none when it holds fewer.
std::optional<Digest> HashFile(sys::File& file, std::uint64_t size, std::uint8_t* buffer, std::size_t step) {
    Sha256 hash;
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(step, size - done));
        std::size_t got = 0;
        if (sys::ReadAt(file, done, buffer, want, got) != 0 || got != want) {
            return std::nullopt;
        }
        hash.Update(buffer, got);
        done += got;
    }
    return hash.Final();
}

// Opens `name` of `dir` when it may be a wanted member: a regular file of a wanted length, with a
// header of the set (the length first: it costs no read and rules out nearly every file). The
// wanted member it may be, or none.
std::optional<std::size_t> OpenCandidate(const sys::Folder& dir, const std::string& name,
                                         std::uint32_t lastIndex, std::span<const WantedMember> wanted,
                                         sys::File& file, sys::FileInfo& seen) {
    if (dir.Lstat(name, seen) != 0 || seen.type != sys::FileType::Regular) {
        return std::nullopt;
    }
    const bool someSize = std::any_of(wanted.begin(), wanted.end(),
                                      [&](const WantedMember& w) { return w.fileSize == seen.size; });
    if (!someSize) {
        return std::nullopt;
    }
    sys::FileInfo opened;
    if (sys::OpenRegularForReading(dir.PathOf(name), file, opened) != 0 || opened.id != seen.id ||
        opened.size != seen.size) {
        return std::nullopt; // replaced since it was looked at (by a link, perhaps): not what was measured
    }
    std::array<std::uint8_t, kUnitHeaderSize> head{};
    std::size_t got = 0;
    if (sys::ReadAt(file, 0, head.data(), head.size(), got) != 0) {
        return std::nullopt;
    }
    const std::optional<UnitHeader> header =
        UnitHeader::Decode(std::span<const std::uint8_t>(head.data(), got));
    if (!header || header->lastIndex != lastIndex) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (wanted[k].index == header->index && wanted[k].fileSize == seen.size) {
            return k;
        }
    }
    return std::nullopt;
}

// The folder's names, in order, at most `limits.maxNames` of them.
int ListNames(sys::Folder& dir, const FinderLimits& limits, std::vector<std::string>& names,
              FinderReport& report) {
    if (int err = dir.List(names)) {
        return err;
    }
    std::sort(names.begin(), names.end());
    if (names.size() > limits.maxNames) {
        names.resize(limits.maxNames);
        report.limited = true;
    }
    return 0;
}

} // namespace

int FindMembersByContent(const std::string& folder, std::uint32_t lastIndex,
                         std::span<const WantedMember> wanted, std::span<const std::string> skip,
                         FinderReport& report, const FinderLimits& limits) {
    report = FinderReport{};
    if (wanted.empty()) {
        return 0;
    }
    sys::Folder dir;
    if (int err = dir.Open(folder)) {
        return err;
    }
    std::vector<std::string> names;
    if (int err = ListNames(dir, limits, names, report)) {
        return err;
    }
    std::uint64_t sought = 0;
    for (const WantedMember& w : wanted) {
        sought += w.fileSize;
    }
    const std::uint64_t byteBudget = limits.maxHashedBytes != 0 ? limits.maxHashedBytes : 4 * sought;
    std::uint64_t hashedBytes = 0;
    std::vector<std::size_t> attempts(wanted.size(), 0);
    std::vector<bool> done(wanted.size(), false);
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHashStep, std::max<std::uint64_t>(sought, 1)));
    std::unique_ptr<std::uint8_t[]> buffer; // made for the first file hashed
    for (const std::string& name : names) {
        if (std::all_of(done.begin(), done.end(), [](bool d) { return d; })) {
            break;
        }
        ++report.namesLooked;
        if (name.rfind(kRunPrefix, 0) == 0 || std::find(skip.begin(), skip.end(), name) != skip.end()) {
            continue;
        }
        sys::File file;
        sys::FileInfo seen;
        const std::optional<std::size_t> k = OpenCandidate(dir, name, lastIndex, wanted, file, seen);
        if (!k || done[*k]) {
            continue;
        }
        if (attempts[*k] >= limits.maxHashedPerMember || hashedBytes + seen.size > byteBudget) {
            report.limited = true;
            continue;
        }
        if (!buffer) {
            buffer.reset(new (std::nothrow) std::uint8_t[step]);
            if (!buffer) {
                return ENOMEM;
            }
        }
        ++attempts[*k];
        ++report.filesHashed;
        hashedBytes += seen.size;
        const std::optional<Digest> digest = HashFile(file, seen.size, buffer.get(), step);
        if (digest && *digest == wanted[*k].digest) {
            done[*k] = true;
            report.found.push_back(FoundMember{wanted[*k].index, name, dir.PathOf(name)});
        }
    }
    std::sort(report.found.begin(), report.found.end(),
              [](const FoundMember& a, const FoundMember& b) { return a.index < b.index; });
    return 0;
}

} // namespace quellmar::recovery
