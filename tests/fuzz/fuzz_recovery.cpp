// Fuzz target for the recovery file reader and the plan and rebuild that trust it. The first byte
// chooses how the input becomes a recovery file:
//   even: the rest of the input is the file, byte for byte;
//   odd:  a header built from fields the input chooses (a real set's shape, digests and payload, or
//         the input's own), then changed at up to four places, with the header's own digest
//         recomputed or not, and cut or lengthened.
// The file is read, and then put as recovery file 1 beside a set of three members (one of them
// removed when the input says so) and its real recovery file 0 (present when the input says so),
// and the set is planned and, when the plan says it can, rebuilt. Properties:
//   - the file reader and the header decoder agree, and never read past the file;
//   - a header that is accepted is the one encoding of its fields (re-encoding gives its bytes),
//     its fields are valid, and a usable file's payload has the header's digest;
//   - the plan never calls a member that is there unchanged damaged, missing or elsewhere;
//   - a rebuild that succeeds gives the removed member's bytes exactly.
#include "engine/format/unitfile.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/planner.h"
#include "engine/recovery/recoveryfile.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace quellmar;
using namespace quellmar::recovery;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size) {}
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    Bytes Take(std::size_t n) {
        Bytes out;
        while (n-- > 0 && pos_ < size_) {
            out.push_back(data_[pos_++]);
        }
        return out;
    }
    Bytes Rest() { return Take(size_ - pos_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Digest DigestOf(const Bytes& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Final();
}

// The set every input meets: three members of a 250-byte source at 100 bytes, two recovery files.
struct Fixture {
    SetShape shape = *SetShape::Of(250, 100);
    Bytes source;
    std::vector<Bytes> members;
    std::vector<Digest> digests;
    std::vector<Bytes> recovery; // whole files

    explicit Fixture(const fs::path& dir) {
        for (std::size_t i = 0; i < 250; ++i) {
            source.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        }
        for (std::uint32_t i = 0; i < 3; ++i) {
            const auto header = UnitHeader{2, static_cast<std::uint8_t>(i)}.Encode();
            Bytes m(header.begin(), header.end());
            m.insert(m.end(), source.begin() + i * 100,
                     source.begin() + std::min<std::size_t>(250, (i + 1) * 100));
            members.push_back(m);
            digests.push_back(DigestOf(m));
        }
        sys::Folder folder;
        FUZZ_CHECK(folder.Open(dir.string()) == 0);
        std::vector<sys::File> files(2);
        FUZZ_CHECK(folder.Create("fixture.fsr0", files[0]) == 0);
        FUZZ_CHECK(folder.Create("fixture.fsr1", files[1]) == 0);
        RecoveryWriter writer;
        FUZZ_CHECK(writer.Start(shape, "data", {&files[0], &files[1]}) == 0);
        FUZZ_CHECK(writer.Add(source.data(), source.size()) == 0);
        FUZZ_CHECK(writer.Finish() == 0);
        files[0].Close();
        files[1].Close();
        recovery.push_back(Read(dir / "fixture.fsr0"));
        recovery.push_back(Read(dir / "fixture.fsr1"));
        fs::remove(dir / "fixture.fsr0");
        fs::remove(dir / "fixture.fsr1");
    }
};

// A recovery file built from the input's choices.
Bytes BuildFile(Input& in, const Fixture& fx) {
    const std::uint8_t flags = in.Byte();
    RecoveryHeader h;
    if ((flags & 1) != 0) {
        h.shape = fx.shape;
    } else {
        h.shape.sourceLength = in.Word();
        h.shape.unitSize = 1 + in.Byte();
        h.shape.lastIndex = h.shape.sourceLength == 0
                                ? 0
                                : static_cast<std::uint32_t>((h.shape.sourceLength - 1) / h.shape.unitSize);
    }
    h.index = (flags & 2) != 0 ? 1 : in.Byte();
    h.count = (flags & 2) != 0 ? 2 : in.Byte();
    if ((flags & 4) != 0) {
        h.baseName = "data";
    } else {
        const Bytes name = in.Take(in.Byte() % 24);
        h.baseName.assign(name.begin(), name.end());
    }
    if ((flags & 8) != 0 && h.shape == fx.shape) {
        h.memberDigests = fx.digests;
    } else {
        for (std::uint32_t i = 0; i <= std::min<std::uint32_t>(h.shape.lastIndex, 300); ++i) {
            Digest d{};
            d[0] = in.Byte();
            d[31] = static_cast<std::uint8_t>(i);
            h.memberDigests.push_back(d);
        }
    }
    Bytes payload;
    if ((flags & 16) != 0) {
        payload.assign(fx.recovery[1].end() - 100, fx.recovery[1].end());
    } else {
        payload = in.Take(std::min<std::size_t>(h.shape.unitSize, 400));
    }
    h.payloadDigest = DigestOf(payload);
    Bytes file = h.Encode();
    if (file.empty()) {
        file = in.Take(in.Byte()); // no valid header of these fields: raw bytes instead
    }
    const std::size_t headerSize = file.size();
    file.insert(file.end(), payload.begin(), payload.end());
    // Up to four changed bytes.
    for (int k = in.Byte() % 5; k > 0 && !file.empty(); --k) {
        const std::size_t at = in.Word() % file.size();
        file[at] ^= static_cast<std::uint8_t>(in.Byte() | 1);
    }
    if ((flags & 32) != 0 && headerSize >= 160 && headerSize <= file.size()) {
        // The header's own digest made right again over whatever it now holds.
        Sha256 hash;
        hash.Update(file.data(), headerSize - 32);
        const Digest d = hash.Final();
        std::copy(d.begin(), d.end(), file.begin() + static_cast<long>(headerSize - 32));
    }
    if ((flags & 64) != 0) {
        file.resize(in.Word() % (file.size() + 8));
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkDir work;
    static const Fixture fixture(work.Path());
    const fs::path& dir = work.Path();
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::remove_all(entry.path());
    }

    Input in(data, size);
    const std::uint8_t mode = in.Byte();
    const std::uint8_t setup = in.Byte();
    const Bytes file = (mode & 1) == 0 ? in.Rest() : BuildFile(in, fixture);

    // The reader alone.
    Write(dir / "data.fsr1", file);
    {
        sys::File f;
        sys::FileInfo info;
        FUZZ_CHECK(sys::OpenRegularForReading((dir / "data.fsr1").string(), f, info) == 0);
        const RecoveryFileCheck check = ReadRecoveryFile(f, info.size, true);
        FUZZ_CHECK(check.error == 0);
        RecoveryHeader decoded;
        std::uint64_t headerSize = 0;
        const HeaderFault fault = DecodeRecoveryHeader(file, decoded, headerSize);
        FUZZ_CHECK(fault == check.fault);
        if (check.HeaderSound()) {
            FUZZ_CHECK(check.header.Valid());
            FUZZ_CHECK(check.header == decoded);
            const Bytes encoded = check.header.Encode();
            FUZZ_CHECK(headerSize == encoded.size() && encoded.size() <= file.size());
            FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), file.begin()));
            FUZZ_CHECK(check.sizeRight == (file.size() == encoded.size() + check.header.shape.PieceLength()));
            if (check.Usable()) {
                FUZZ_CHECK(DigestOf(Bytes(file.begin() + static_cast<long>(encoded.size()), file.end())) ==
                           check.header.payloadDigest);
            }
            // Any shorter prefix is too short, never something else.
            RecoveryHeader prefixHeader;
            std::uint64_t prefixSize = 0;
            const std::size_t cut = (setup * 37U) % encoded.size();
            FUZZ_CHECK(DecodeRecoveryHeader(std::span<const std::uint8_t>(file.data(), cut), prefixHeader,
                                            prefixSize) == HeaderFault::TooShort);
        }
    }

    // Beside a set.
    const int removed = setup % 4 == 3 ? -1 : setup % 4; // member removed, or none
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (static_cast<int>(i) != removed) {
            Write(dir / ("data" + MemberSuffix(i)), fixture.members[i]);
        }
    }
    if ((setup & 4) != 0) {
        Write(dir / "data.fsr0", fixture.recovery[0]);
    }
    SetPlan plan;
    std::string error;
    FUZZ_CHECK(PlanSet((dir / "data").string(), plan, error) == 0);
    FUZZ_CHECK(plan.members.size() == 3 || removed == 2);
    for (const MemberCheck& m : plan.members) {
        if (static_cast<int>(m.index) != removed) {
            FUZZ_CHECK(m.state == MemberState::Intact);
        }
    }
    if (removed >= 0 && plan.Rebuildable() && plan.members.size() == 3) {
        sys::Folder folder;
        FUZZ_CHECK(folder.Open(dir.string()) == 0);
        sys::File target;
        FUZZ_CHECK(folder.Create("rebuilt", target) == 0);
        const RebuildTarget t{false, static_cast<std::uint32_t>(removed), &target};
        const int result = RebuildFromPlan(plan, std::span(&t, 1), error);
        target.Close();
        if (result == 0) {
            FUZZ_CHECK(Read(dir / "rebuilt") == fixture.members[static_cast<std::size_t>(removed)]);
        }
    }
    return 0;
}
