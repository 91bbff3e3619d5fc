// The recovery file's header: its layout byte for byte, what the reader refuses (every field out of
// its bounds, a damaged header, a cut-off file), the names of recovery files and the set id.
#include "engine/platform/sysfile.h"
#include "engine/recovery/recoveryfile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quellmar::recovery {
namespace {

using test::Bytes;
using test::PrintTo;

// Hashes a short label with SHA-256, so the tests get distinct, repeatable digests for members and
// payloads without any real data behind them.
Digest DigestOf(std::string_view text) {
    Sha256 hash;
    hash.Update(text.data(), text.size());
    return hash.Final();
}

// Field for field, this is the header that a default RawFields describes. 250 bytes in units of
// 100 make three members of 100, 100 and 50 bytes, so the last index is 2. This is recovery file 1
// of 2. Keep both in step, or the byte-for-byte layout test fails.
RecoveryHeader SampleHeader() {
    RecoveryHeader h;
    h.shape = *SetShape::Of(250, 100); // three members
    h.index = 1;
    h.count = 2;
    h.baseName = "movie.avi";
    h.memberDigests = {DigestOf("m0"), DigestOf("m1"), DigestOf("m2")};
    h.payloadDigest = DigestOf("payload");
    return h;
}

// The fields of a header as they go on disk, written here from the layout table in
// recoveryfile.h, not by the engine's encoder; `reseal` recomputes the trailing digest.
struct RawFields {
    // Copied unchanged to offset 0. The fault cases change one of these bytes, or replace all
    // eight.
    Bytes magic{0x89, 'Q', 'R', 'E', 'C', '\r', '\n', 0x1A};
    std::uint64_t version = 1;
    std::uint64_t code = 1;
    // Added to the true header size before it goes into the 4-byte field at offset 12. The bytes
    // themselves are still laid out at the true size, so the field can be made to disagree with
    // them.
    std::int64_t headerSizeDelta = 0;
    std::uint64_t sourceLength = 250;
    std::uint64_t unitSize = 100;
    std::uint64_t payloadLength = 100;
    // Index of the last member: 250 bytes in units of 100 give members 0, 1 and 2.
    std::uint64_t lastIndex = 2;
    std::uint64_t index = 1;
    std::uint64_t count = 2;
    std::string name = "movie.avi";
    // Added to the name's real length for the 2-byte field at offset 46. The name bytes themselves
    // are written unchanged.
    std::int64_t nameLengthDelta = 0;
    std::vector<Digest> members = {DigestOf("m0"), DigestOf("m1"), DigestOf("m2")};
    std::optional<Digest> setId; // none: computed as the layout says
    Digest payload = DigestOf("payload");
    // Written at offset 112. Offsets 113 to 127 always stay zero.
    std::uint8_t reserved = 0;
};

// Writes the low `width` bytes of value, least significant first. For example, 0x0102 with width 2
// gives 0x02 at `at` and 0x01 at `at + 1`. Higher bytes are dropped, which is how a delta-shifted
// size is cut down to its field.
void PutLe(Bytes& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Layout: a 128-byte fixed part, the name, one 32-byte digest per member, then the header's own
// 32-byte digest. With the defaults that is 128 + 9 + 96 + 32 = 265 bytes.
Bytes Raw(const RawFields& f, bool reseal = true) {
    const std::size_t size = 128 + f.name.size() + 32 * f.members.size() + 32;
    Bytes out(size, 0);
    std::copy(f.magic.begin(), f.magic.end(), out.begin());
    PutLe(out, 8, f.version, 2);
    PutLe(out, 10, f.code, 2);
    PutLe(out, 12, static_cast<std::uint64_t>(static_cast<std::int64_t>(size) + f.headerSizeDelta), 4);
    PutLe(out, 16, f.sourceLength, 8);
    PutLe(out, 24, f.unitSize, 8);
    PutLe(out, 32, f.payloadLength, 8);
    PutLe(out, 40, f.lastIndex, 2);
    PutLe(out, 42, f.index, 2);
    PutLe(out, 44, f.count, 2);
    PutLe(out, 46, static_cast<std::uint64_t>(static_cast<std::int64_t>(f.name.size()) + f.nameLengthDelta),
          2);
    // An explicit setId overrides the computed one, so a case can give a header the id of another
    // set while every other field stays consistent.
    Digest setId{};
    if (f.setId) {
        setId = *f.setId;
    } else {
        // magic, source length, unit size, last index, member digests
        Bytes fields(18);
        PutLe(fields, 0, f.sourceLength, 8);
        PutLe(fields, 8, f.unitSize, 8);
        PutLe(fields, 16, f.lastIndex, 2);
        Sha256 hash;
        hash.Update(f.magic.data(), f.magic.size());
        hash.Update(fields.data(), fields.size());
        for (const Digest& d : f.members) {
            hash.Update(d.data(), d.size());
        }
        setId = hash.Final();
    }
    // The set id takes offsets 48 to 79 and the payload digest 80 to 111.
    std::copy(setId.begin(), setId.end(), out.begin() + 48);
    std::copy(f.payload.begin(), f.payload.end(), out.begin() + 80);
    out[112] = f.reserved;
    std::memcpy(out.data() + 128, f.name.data(), f.name.size());
    // `at` ends just past the member digests, where the header's own digest goes.
    std::size_t at = 128 + f.name.size();
    for (const Digest& d : f.members) {
        std::copy(d.begin(), d.end(), out.begin() + static_cast<long>(at));
        at += 32;
    }
    // Without resealing, the last 32 bytes stay zero, so the header's digest cannot match its
    // contents.
    if (reseal) {
        Sha256 hash;
        hash.Update(out.data(), at);
        const Digest own = hash.Final();
        std::copy(own.begin(), own.end(), out.begin() + static_cast<long>(at));
    }
    return out;
}

// Compares the engine's encoder with the independently assembled bytes, then decodes them back to
// an equal header with the full length reported.
TEST(RecoveryHeaderLayout, EncoderWritesTheDocumentedBytes) {
    const RecoveryHeader h = SampleHeader();
    const std::vector<std::uint8_t> encoded = h.Encode();
    EXPECT_EQ(encoded, Raw(RawFields{}));
    EXPECT_EQ(h.Size(), encoded.size());
    // 9 is the length of "movie.avi" and 3 × 32 the member digests.
    EXPECT_EQ(h.Size(), 128U + 9 + 3 * 32 + 32);
    // Never mistaken for a unit file.
    EXPECT_FALSE(UnitHeader::Decode(encoded).has_value());

    RecoveryHeader back;
    std::uint64_t size = 0;
    ASSERT_EQ(DecodeRecoveryHeader(encoded, back, size), HeaderFault::None);
    EXPECT_EQ(back, h);
    EXPECT_EQ(size, encoded.size());
}

// Builds the biggest header the format allows: 255 members with one recovery file, and a name of
// the maximum length. It must fit within kMaxRecoveryHeaderSize and round-trip unchanged.
TEST(RecoveryHeaderLayout, LargestHeaderRoundTrips) {
    RecoveryHeader h;
    // 256 × 5 bytes in units of 5 give 256 members.
    h.shape = *SetShape::Of(256 * 5, 5);
    h.index = 0;
    h.count = 0;
    EXPECT_FALSE(h.Valid()) << "a set of 256 members has no room for a recovery file";
    h.shape = *SetShape::Of(255 * 5, 5);
    h.count = 1;
    h.baseName = std::string(kMaxRecoveryBaseName, 'n');
    for (int i = 0; i < 255; ++i) {
        h.memberDigests.push_back(DigestOf(std::to_string(i)));
    }
    const auto bytes = h.Encode();
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), kMaxRecoveryHeaderSize);
    RecoveryHeader back;
    std::uint64_t size = 0;
    EXPECT_EQ(DecodeRecoveryHeader(bytes, back, size), HeaderFault::None);
    EXPECT_EQ(back, h);
}

// The label names the test instance. change edits the default fields before they are encoded, and
// fault is what decoding must report.
struct FaultCase {
    const char* label;
    std::function<void(RawFields&)> change;
    HeaderFault fault;
};

class RecoveryHeaderFaults : public ::testing::TestWithParam<FaultCase> {};

// Each field outside its bounds, with the header's own digest made right again, so that the field
// checks behind it are what refuses the header.
TEST_P(RecoveryHeaderFaults, AreRefused) {
    const FaultCase& c = GetParam();
    RawFields fields;
    c.change(fields);
    // Raw reseals by default.
    const Bytes bytes = Raw(fields);
    RecoveryHeader header;
    std::uint64_t size = 0;
    EXPECT_EQ(DecodeRecoveryHeader(bytes, header, size), c.fault);
    // On refusal the output header must stay default-constructed. Cases that expect None skip
    // this.
    if (c.fault != HeaderFault::None) {
        EXPECT_EQ(header, RecoveryHeader{}) << "a refused header leaves nothing behind";
    }
}

// With three members, count 253 makes 256 pieces, which is accepted, while 254 would make 257 and
// is refused. A source length of 301 in units of 100 would need four members, against a last index
// of 2.
INSTANTIATE_TEST_SUITE_P(
    Fields, RecoveryHeaderFaults,
    ::testing::Values(
        FaultCase{"Magic", [](RawFields& f) { f.magic[3] = 'X'; }, HeaderFault::NotRecoveryFile},
        FaultCase{"UnitFileSignature", [](RawFields& f) { f.magic = {0xCC, 0xDD, 2, 0, 0, 0, 0, 0}; },
                  HeaderFault::NotRecoveryFile},
        FaultCase{"NewerVersion", [](RawFields& f) { f.version = 2; }, HeaderFault::NewerVersion},
        FaultCase{"VersionZero", [](RawFields& f) { f.version = 0; }, HeaderFault::NewerVersion},
        FaultCase{"OtherCode", [](RawFields& f) { f.code = 2; }, HeaderFault::UnknownCode},
        FaultCase{"HeaderSizeLonger", [](RawFields& f) { f.headerSizeDelta = 1; }, HeaderFault::BadField},
        FaultCase{"HeaderSizeShorter", [](RawFields& f) { f.headerSizeDelta = -32; }, HeaderFault::BadField},
        FaultCase{"SourceLengthOfAnotherMemberCount", [](RawFields& f) { f.sourceLength = 301; },
                  HeaderFault::BadField},
        FaultCase{"SourceLengthZero", [](RawFields& f) { f.sourceLength = 0; }, HeaderFault::BadField},
        FaultCase{"UnitSizeZero", [](RawFields& f) { f.unitSize = 0; }, HeaderFault::BadField},
        FaultCase{"UnitLargerThanSource",
                  [](RawFields& f) {
                      // 251 is larger than the 250-byte source. The payload length moves with it,
                      // so that it still equals the unit.
                      f.unitSize = 251;
                      f.payloadLength = 251;
                  },
                  HeaderFault::BadField},
        FaultCase{"PayloadLengthNotUnit", [](RawFields& f) { f.payloadLength = 50; }, HeaderFault::BadField},
        FaultCase{"LastIndexBeyondFormat",
                  [](RawFields& f) {
                      // A 257-byte source in 1-byte units has members 0 to 256, so these fields
                      // agree with a last index of 256.
                      f.lastIndex = 256;
                      f.sourceLength = 257;
                      f.unitSize = 1;
                      f.payloadLength = 1;
                  },
                  HeaderFault::BadField},
        FaultCase{"IndexNotBelowCount", [](RawFields& f) { f.index = 2; }, HeaderFault::BadField},
        FaultCase{"CountZero",
                  [](RawFields& f) {
                      f.count = 0;
                      f.index = 0;
                  },
                  HeaderFault::BadField},
        FaultCase{"MorePiecesThanTheField", [](RawFields& f) { f.count = 254; }, HeaderFault::BadField},
        FaultCase{"NameLengthZero", [](RawFields& f) { f.name = ""; }, HeaderFault::BadField},
        FaultCase{"NameTooLong", [](RawFields& f) { f.name = std::string(kMaxRecoveryBaseName + 1, 'n'); },
                  HeaderFault::BadField},
        FaultCase{"NameLengthDisagrees", [](RawFields& f) { f.nameLengthDelta = 1; }, HeaderFault::BadField},
        FaultCase{"NameWithFolder", [](RawFields& f) { f.name = "../movie.avi"; }, HeaderFault::BadField},
        FaultCase{"NameDotDot", [](RawFields& f) { f.name = ".."; }, HeaderFault::BadField},
        FaultCase{"NameWithNul", [](RawFields& f) { f.name = std::string("a\0b", 3); },
                  HeaderFault::BadField},
        FaultCase{"SetIdOfAnotherSet", [](RawFields& f) { f.setId = DigestOf("other"); },
                  HeaderFault::BadField},
        FaultCase{"ReservedNotZero", [](RawFields& f) { f.reserved = 1; }, HeaderFault::BadField},
        FaultCase{"CountAtTheLimit", [](RawFields& f) { f.count = 253; }, HeaderFault::None}),
    test::LabelName());

// Flips one bit at a time in the 265-byte default header. Member digests run from 137 to 232, so
// 140 falls in the first and 225 (265 − 40) in the third. 85 lies in the payload digest and 264 is
// the last byte of the header's own digest.
TEST(RecoveryHeaderFaults, AnyChangedByteBreaksTheHeadersDigest) {
    const Bytes good = Raw(RawFields{});
    // Bytes behind the fixed part's checks: the name, the member digests, the digest itself; and a
    // byte of the payload digest, which no field check looks at.
    for (const std::size_t at :
         {std::size_t{85}, std::size_t{128}, std::size_t{140}, good.size() - 40, good.size() - 1}) {
        Bytes bad = good;
        bad[at] ^= 0x01;
        RecoveryHeader header;
        std::uint64_t size = 0;
        EXPECT_EQ(DecodeRecoveryHeader(bad, header, size), HeaderFault::BadChecksum) << "byte " << at;
    }
}

TEST(RecoveryHeaderFaults, CutOffHeaderIsTooShortAndTellsItsLength) {
    const Bytes good = Raw(RawFields{});
    // Cuts before the magic, at its end, just short of the fixed part, at exactly 128 bytes, and
    // one byte short of the whole header.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{8}, std::size_t{127},
                                  std::size_t{128}, good.size() - 1}) {
        RecoveryHeader header;
        std::uint64_t size = 0;
        EXPECT_EQ(DecodeRecoveryHeader(std::span<const std::uint8_t>(good.data(), cut), header, size),
                  HeaderFault::TooShort)
            << cut;
        // Once the 128-byte fixed part is present, the reader reports the full header length it
        // needs (265). Before that it reports 0.
        EXPECT_EQ(size, cut >= 128 ? good.size() : 0U) << cut;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading a recovery file from disk.

class RecoveryFileRead : public test::TempDirTest {
protected:
    // A recovery file of SampleHeader()'s shape whose payload matches its header.
    Bytes GoodFile() {
        // 100 payload bytes match the sample's unit size, and their digest is put into the header
        // so the payload check can pass.
        const Bytes payload = test::RandomBytes(100, 3);
        RecoveryHeader h = SampleHeader();
        Sha256 hash;
        hash.Update(payload.data(), payload.size());
        h.payloadDigest = hash.Final();
        Bytes bytes = h.Encode();
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    // Each call overwrites the same temporary file. With payload false the payload is not hashed,
    // so usability is left unknown.
    RecoveryFileCheck Read(const Bytes& bytes, bool payload = true) {
        test::WriteFile(Path("r"), bytes);
        sys::File file;
        sys::FileInfo info;
        EXPECT_EQ(sys::OpenRegularForReading(Path("r"), file, info), 0);
        return ReadRecoveryFile(file, info.size, payload);
    }
};

TEST_F(RecoveryFileRead, SoundFileIsUsable) {
    const RecoveryFileCheck check = Read(GoodFile());
    EXPECT_TRUE(check.Usable());
    EXPECT_EQ(check.header.baseName, "movie.avi");
    EXPECT_EQ(check.header.index, 1U);
    // Without reading the payload the file is not yet known to be usable.
    const RecoveryFileCheck headerOnly = Read(GoodFile(), false);
    EXPECT_TRUE(headerOnly.HeaderSound());
    EXPECT_TRUE(headerOnly.sizeRight);
    EXPECT_FALSE(headerOnly.Usable());
}

TEST_F(RecoveryFileRead, DamageIsFoundWhereverItIs) {
    struct Damage {
        const char* label;
        std::function<void(Bytes&)> change;
        bool headerSound;
        bool sizeRight;
    };
    // Offset 150 lies in the first member digest, and 200 lies inside the 265-byte header. 60 is
    // short of the 128-byte fixed part. A two-member unit file stands in for a file of another
    // kind.
    const Damage damages[] = {
        {"PayloadBitFlipped", [](Bytes& b) { b.back() ^= 0x40; }, true, true},
        {"PayloadCut", [](Bytes& b) { b.pop_back(); }, true, false},
        {"ByteAppended", [](Bytes& b) { b.push_back(0); }, true, false},
        {"HeaderBitFlipped", [](Bytes& b) { b[150] ^= 0x01; }, false, false},
        {"CutInsideTheHeader", [](Bytes& b) { b.resize(200); }, false, false},
        {"CutInsideTheFixedPart", [](Bytes& b) { b.resize(60); }, false, false},
        {"Empty", [](Bytes& b) { b.clear(); }, false, false},
        {"AUnitFile", [](Bytes& b) { b = test::MemberBytes(2, 0, Bytes(100, 1)); }, false, false},
    };
    for (const Damage& d : damages) {
        Bytes bytes = GoodFile();
        d.change(bytes);
        const RecoveryFileCheck check = Read(bytes);
        // Damage is reported through the check's flags and fault, never as an I/O error.
        EXPECT_EQ(check.error, 0) << d.label;
        EXPECT_FALSE(check.Usable()) << d.label;
        EXPECT_EQ(check.HeaderSound(), d.headerSound) << d.label;
        // sizeRight is compared only when the header is sound, since the expected size comes from
        // that header.
        if (d.headerSound) {
            EXPECT_EQ(check.sizeRight, d.sizeRight) << d.label;
        }
    }
}

TEST_F(RecoveryFileRead, HeaderLengthIsNeverTakenFromAnUncheckedField) {
    // A fixed part that claims an enormous header: refused from the fixed part alone.
    RawFields f;
    // Makes the header-size field claim about 2 GiB on a 265-byte file, with the digest left
    // unsealed. The expected fault is BadField, not TooShort or BadChecksum, so the size was
    // judged from the fixed part before anything of that length was read.
    f.headerSizeDelta = 0x7FFFFFF0;
    const Bytes bytes = Raw(f, false);
    const RecoveryFileCheck check = Read(bytes);
    EXPECT_EQ(check.fault, HeaderFault::BadField);
}

// ---------------------------------------------------------------------------------------------
// Names and the set id.

TEST(RecoveryNames, SuffixAndIndex) {
    EXPECT_EQ(RecoverySuffix(0), ".fsr0");
    EXPECT_EQ(RecoverySuffix(12), ".fsr12");
    EXPECT_EQ(RecoveryPath("/out/movie.avi", 1), "/out/movie.avi.fsr1");
    struct NameCase {
        const char* name;
        std::optional<std::uint32_t> index;
    };
    // An index is accepted only as plain decimal from 0 to 255, with no sign and no leading zero.
    // It must come directly after the exact base name and ".fsr", with nothing after the digits.
    const NameCase cases[] = {
        {"movie.avi.fsr0", 0U},    {"movie.avi.fsr9", 9U},      {"movie.avi.fsr255", 255U},
        {"movie.avi.fsr256", {}},  {"movie.avi.fsr01", {}},     {"movie.avi.fsr", {}},
        {"movie.avi.fsrx", {}},    {"movie.avi.fsr-1", {}},     {"movie.avi.fsr+1", {}},
        {"movie.avi.fs00", {}},    {"movie.avi.fsr1.part", {}}, {"xmovie.avi.fsr1", {}},
        {"movie.avi.fsr1000", {}}, {"movie.avi", {}},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(RecoveryIndexOf(c.name, "movie.avi"), c.index) << c.name;
    }
}

// Name, count and index change without changing the id, while a different last-member digest or
// unit size does change it, as the set-id computation in Raw implies.
TEST(RecoverySetId, IsTheDataNotTheNameOrTheNumberOfFiles) {
    const RecoveryHeader h = SampleHeader();
    RecoveryHeader renamed = h;
    renamed.baseName = "film.avi";
    renamed.count = 5;
    renamed.index = 4;
    EXPECT_EQ(renamed.SetId(), h.SetId());

    RecoveryHeader otherContent = h;
    otherContent.memberDigests[2] = DigestOf("another last member");
    EXPECT_NE(otherContent.SetId(), h.SetId());

    RecoveryHeader otherUnit = h;
    // A unit of 90 still gives three members for 250 bytes, so only the unit size differs.
    otherUnit.shape = *SetShape::Of(250, 90);
    EXPECT_NE(otherUnit.SetId(), h.SetId());
}

} // namespace
} // namespace quellmar::recovery
