// What the recovery tests do to a set's members, once for all of them: the kinds of damage their
// tables name, and how each is done to the files.
#pragma once

#include "engine/format/unitfile.h"
#include "engine/platform/sysfile.h"
#include "engine/text/pathparts.h"
#include "testutil.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quellmar::test {

// Changes one byte of a file (one bit of it).
inline void FlipByte(const std::string& path, std::uint64_t at) {
    Bytes b = ReadFile(path);
    b[static_cast<std::size_t>(at)] ^= 0x10;
    WriteFile(path, b);
}

enum class Hurt {
    Missing,       // removed
    Truncated,     // one byte short
    BitFlipped,    // a bit of its payload changed
    HeaderFlipped, // a bit of its unit header changed
    Foreign,       // another file of its length at its name
    Directory,     // a folder at its name
    Renamed,       // moved to another name in its folder (`other`)
    SwappedWith,   // its name exchanged with member `other` (in decimal)
};

struct MemberHurt {
    Hurt hurt;
    std::uint32_t index;
    std::string other = {}; // Renamed: the new name; SwappedWith: the other index, in decimal
};

// The members `indices`, removed.
inline std::vector<MemberHurt> Missing(std::initializer_list<std::uint32_t> indices) {
    std::vector<MemberHurt> hurts;
    for (const std::uint32_t i : indices) {
        hurts.push_back(MemberHurt{Hurt::Missing, i});
    }
    return hurts;
}

// Whether the member's bytes are gone from the set (to be rebuilt), not only under another name.
inline bool Loses(Hurt hurt) {
    return hurt != Hurt::Renamed && hurt != Hurt::SwappedWith;
}

// Does `h` to the member of the set with base path `base`; a Foreign member becomes `foreign`.
inline void Inflict(const MemberHurt& h, const std::string& base, const Bytes& foreign = {}) {
    const std::string path = MemberPath(base, h.index);
    const std::string folder = FolderOf(base);
    switch (h.hurt) {
    case Hurt::Missing:
        fs::remove(path);
        break;
    case Hurt::Truncated:
        ASSERT_EQ(Truncate(path, fs::file_size(path) - 1), 0);
        break;
    case Hurt::BitFlipped:
        FlipByte(path, fs::file_size(path) / 2);
        break;
    case Hurt::HeaderFlipped:
        FlipByte(path, 1);
        break;
    case Hurt::Foreign:
        ASSERT_EQ(foreign.size(), fs::file_size(path)) << "a foreign file of the member's length";
        WriteFile(path, foreign);
        break;
    case Hurt::Directory:
        fs::remove(path);
        fs::create_directory(path);
        break;
    case Hurt::Renamed:
        fs::rename(path, sys::InFolder(folder, h.other));
        break;
    case Hurt::SwappedWith: {
        const std::string other = MemberPath(base, static_cast<std::uint32_t>(std::stoul(h.other)));
        const std::string swap = sys::InFolder(folder, "swap");
        fs::rename(path, swap);
        fs::rename(other, path);
        fs::rename(swap, other);
        break;
    }
    }
}

} // namespace quellmar::test
