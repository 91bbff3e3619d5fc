#include "engine/recovery/finder.h"

#include "engine/sysfile.h"
#include "engine/unitfile.h"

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
    if (int err = dir.List(names)) {
        return err;
    }
    std::sort(names.begin(), names.end());
    if (names.size() > limits.maxNames) {
        names.resize(limits.maxNames);
        report.limited = true;
    }

    std::uint64_t sought = 0;
    for (const WantedMember& w : wanted) {
        sought += w.fileSize;
    }
    const std::uint64_t byteBudget = limits.maxHashedBytes != 0 ? limits.maxHashedBytes : 4 * sought;
    std::uint64_t hashedBytes = 0;
    std::vector<std::size_t> attempts(wanted.size(), 0);
    std::vector<bool> done(wanted.size(), false);
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t step = 0;

    for (const std::string& name : names) {
        if (std::all_of(done.begin(), done.end(), [](bool d) { return d; })) {
            break;
        }
        ++report.namesLooked;
        if (name.rfind(kRunPrefix, 0) == 0 || std::find(skip.begin(), skip.end(), name) != skip.end()) {
            continue;
        }
        // The length first: it costs no read and rules out nearly every file.
        sys::FileInfo seen;
        if (dir.Lstat(name, seen) != 0 || seen.type != sys::FileType::Regular) {
            continue;
        }
        const bool someSize = std::any_of(wanted.begin(), wanted.end(),
                                          [&](const WantedMember& w) { return w.fileSize == seen.size; });
        if (!someSize) {
            continue;
        }
        const std::string path = dir.PathOf(name);
        sys::File file;
        sys::FileInfo opened;
        if (sys::OpenRegularForReading(path, file, opened) != 0 || opened.id != seen.id ||
            opened.size != seen.size) {
            continue; // replaced since it was looked at (by a link, perhaps): not what was measured
        }
        std::array<std::uint8_t, kUnitHeaderSize> head{};
        std::size_t got = 0;
        if (sys::ReadAt(file, 0, head.data(), head.size(), got) != 0) {
            continue;
        }
        const std::optional<UnitHeader> header =
            UnitHeader::Decode(std::span<const std::uint8_t>(head.data(), got));
        if (!header || header->lastIndex != lastIndex) {
            continue;
        }
        std::size_t k = 0;
        while (k < wanted.size() && (wanted[k].index != header->index || wanted[k].fileSize != seen.size)) {
            ++k;
        }
        if (k == wanted.size() || done[k]) {
            continue;
        }
        if (attempts[k] >= limits.maxHashedPerMember || hashedBytes + seen.size > byteBudget) {
            report.limited = true;
            continue;
        }
        if (!buffer) {
            step = static_cast<std::size_t>(
                std::min<std::uint64_t>(kHashStep, std::max<std::uint64_t>(sought, 1)));
            buffer.reset(new (std::nothrow) std::uint8_t[step]);
            if (!buffer) {
                return ENOMEM;
            }
        }
        ++attempts[k];
        ++report.filesHashed;
        hashedBytes += seen.size;
        const std::optional<Digest> digest = HashFile(file, seen.size, buffer.get(), step);
        if (digest && *digest == wanted[k].digest) {
            done[k] = true;
            report.found.push_back(FoundMember{wanted[k].index, name, path});
        }
    }
    std::sort(report.found.begin(), report.found.end(),
              [](const FoundMember& a, const FoundMember& b) { return a.index < b.index; });
    return 0;
}

} // namespace quellmar::recovery
