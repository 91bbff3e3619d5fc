// Fuzz target for the unit-header and set reader: the input describes a set of up to eight
// members (headers with any bytes, payloads, missing members, directories, files too short to
// hold a header) and what lies at the joined file's name; they are written into a temporary
// directory and FileJoin runs on them. A model of the join, written from the format and the rules
// a set must pass alone, says what must come out:
//   - the result is the model's: the last index, −33 when a member of the set cannot be opened
//     (missing, or a directory), −1 for anything else (no unit file, a chosen file that is not the
//     member at its own index, a member out of place, a member of another set, payload lengths no
//     split writes, an output that is no regular file or is a member itself);
//   - on success the joined file holds exactly the payloads of members 0 … L, in order; an
//     output with another name (a hard link to a file outside the set) is written in place, and
//     that other name shows the same data;
//   - on failure the folder is exactly as it was: whatever lay at the joined file's name, every
//     member, and no temporary file or journal left;
//   - the members are never changed.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the input front to back; past its end every byte is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size) {}
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    Bytes Take(std::size_t n) {
        Bytes out;
        while (n-- > 0 && pos_ < size_) {
            out.push_back(data_[pos_++]);
        }
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

enum class MemberKind { Regular, Missing, Directory };
enum class OutKind { Absent, OldFile, LinkToMember, Directory, Fifo };

struct Member {
    MemberKind kind = MemberKind::Missing;
    Bytes bytes; // header and payload, as written
};

struct Entry {
    char kind;
    Bytes bytes;
    bool operator==(const Entry&) const = default;
};

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, Entry> Snapshot(const fs::path& dir) {
    std::map<std::string, Entry> entries;
    for (const auto& item : fs::directory_iterator(dir)) {
        const auto status = item.symlink_status();
        const char kind = fs::is_regular_file(status) ? 'f' : fs::is_directory(status) ? 'd' : 'o';
        entries[item.path().filename().string()] = Entry{kind, kind == 'f' ? ReadFile(item.path()) : Bytes{}};
    }
    return entries;
}

std::string MemberName(std::uint64_t i) {
    return "m" + quellmar::MemberSuffix(i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkDir work;
    const fs::path& dir = work.Path();
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::remove_all(entry.path());
    }

    Input in(data, size);
    const std::size_t count = (in.Byte() % 8) + 1;
    const std::size_t chosen = in.Byte() % count;
    const auto outKind = static_cast<OutKind>(in.Byte() % 5);
    const std::size_t linked = in.Byte() % count;

    std::vector<Member> members(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t kind = in.Byte();
        Member& m = members[i];
        switch (kind % 8) {
        case 5:
            m.kind = MemberKind::Missing;
            break;
        case 6:
            m.kind = MemberKind::Directory;
            break;
        case 7:
            m.kind = MemberKind::Regular; // too short to hold a header
            m.bytes = in.Take(in.Byte() % 4);
            break;
        default: {
            m.kind = MemberKind::Regular;
            // Mostly a valid signature; otherwise any two bytes.
            const bool valid = (kind & 0x80) == 0;
            const std::uint8_t s0 = in.Byte();
            const std::uint8_t s1 = in.Byte();
            const std::uint8_t last = in.Byte();
            const std::uint8_t index = in.Byte();
            const Bytes payload = in.Take(in.Byte());
            m.bytes.resize(quellmar::kUnitHeaderSize + payload.size());
            m.bytes[0] = valid ? quellmar::kSignature0 : s0;
            m.bytes[1] = valid ? quellmar::kSignature1 : s1;
            m.bytes[2] = last;
            m.bytes[3] = index;
            std::copy(payload.begin(), payload.end(), m.bytes.begin() + quellmar::kUnitHeaderSize);
        }
        }
    }
    // The chosen member must be something the join can be asked about.
    if (members[chosen].kind == MemberKind::Missing) {
        members[chosen].kind = MemberKind::Regular;
    }

    for (std::size_t i = 0; i < count; ++i) {
        const fs::path path = dir / MemberName(i);
        if (members[i].kind == MemberKind::Regular) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(members[i].bytes.data()),
                       static_cast<std::streamsize>(members[i].bytes.size()));
        } else if (members[i].kind == MemberKind::Directory) {
            fs::create_directory(path);
        }
    }
    const fs::path out = dir / "out";
    const bool outIsMember = outKind == OutKind::LinkToMember && members[linked].kind == MemberKind::Regular;
    switch (outKind) {
    case OutKind::Absent:
        break;
    case OutKind::OldFile:
        std::ofstream(out, std::ios::binary) << "old joined file";
        break;
    case OutKind::LinkToMember:
        if (outIsMember) {
            fs::create_hard_link(dir / MemberName(linked), out);
        }
        break;
    case OutKind::Directory:
        fs::create_directory(out);
        break;
    case OutKind::Fifo:
        FUZZ_CHECK(::mkfifo(out.c_str(), 0644) == 0);
        break;
    }

    // The model: what a join of this set must do. The chosen file gives the set's last index;
    // every member of the set is opened before any is read, then each is checked in order.
    auto isUnit = [](const Bytes& b) {
        return b.size() >= quellmar::kUnitHeaderSize && b[0] == quellmar::kSignature0 &&
               b[1] == quellmar::kSignature1;
    };
    auto payloadOf = [](const Bytes& b) {
        return b.size() - quellmar::kUnitHeaderSize;
    };
    int expected = 0;
    Bytes joined;
    bool inPlace = false;
    const Member& chosenMember = members[chosen];
    if (chosenMember.kind != MemberKind::Regular || !isUnit(chosenMember.bytes)) {
        expected = quellmar::ERR_FAIL; // cannot be read as a unit file
    } else {
        const std::uint64_t last = chosenMember.bytes[2];
        for (std::uint64_t i = 0; i <= last && expected == 0; ++i) {
            // A member that is not there is missing; a folder at its name is there, and no unit
            // file.
            if (i >= count || members[i].kind == MemberKind::Missing) {
                expected = quellmar::ERR_UNIT_MISSING;
            } else if (members[i].kind != MemberKind::Regular) {
                expected = quellmar::ERR_FAIL;
            }
        }
        // The chosen file must be the set's member at its own index.
        if (expected == 0 && (chosenMember.bytes[3] != chosen || chosen > last)) {
            expected = quellmar::ERR_FAIL;
        }
        for (std::uint64_t i = 0; i <= last && expected == 0; ++i) {
            const Bytes& b = members[i].bytes;
            if (!isUnit(b) || b[3] != i || b[2] != last) {
                expected = quellmar::ERR_FAIL;
            }
        }
        for (std::uint64_t i = 0; i <= last && expected == 0; ++i) {
            const std::size_t payload = payloadOf(members[i].bytes);
            const std::size_t unit = payloadOf(members[0].bytes);
            if (payload == 0 || (i < last && payload != unit) || (i == last && payload > unit)) {
                expected = quellmar::ERR_FAIL;
            }
        }
        const bool outOther = outKind == OutKind::Directory || outKind == OutKind::Fifo;
        if (expected == 0 && outOther) {
            expected = quellmar::ERR_FAIL; // only a regular file is replaced
        }
        if (expected == 0 && outIsMember) {
            if (linked <= last) {
                expected = quellmar::ERR_FAIL; // the joined file would be a member
            } else {
                inPlace = true; // another name of the output keeps it from being replaced
            }
        }
        if (expected == 0) {
            for (std::uint64_t i = 0; i <= last; ++i) {
                joined.insert(joined.end(), members[i].bytes.begin() + quellmar::kUnitHeaderSize,
                              members[i].bytes.end());
            }
            expected = static_cast<int>(last);
        }
    }

    const auto before = Snapshot(dir);
    quellmar::TCFGFILEOP op;
    const int result = op.FileJoin((dir / MemberName(chosen)).c_str(), out.c_str());
    auto after = Snapshot(dir);

    FUZZ_CHECK(result == expected);
    if (result >= 0) {
        auto rest = before;
        rest.erase("out");
        FUZZ_CHECK(after.count("out") == 1);
        FUZZ_CHECK(after["out"].kind == 'f');
        FUZZ_CHECK(after["out"].bytes == joined);
        FUZZ_CHECK(op.LastJoin().inPlace == inPlace);
        after.erase("out");
        if (inPlace) {
            // The other name of the output is the same file.
            FUZZ_CHECK(after[MemberName(linked)].bytes == joined);
            after.erase(MemberName(linked));
            rest.erase(MemberName(linked));
        }
        FUZZ_CHECK(after == rest);
    } else {
        FUZZ_CHECK(after == before);
        FUZZ_CHECK(!op.LastError().empty());
    }
    return 0;
}
