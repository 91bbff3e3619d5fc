// Recovery files made in the same pass as the members: the member digests and the recovery pieces
// from the source's bytes in order, in pieces of any size; the known bytes of the code; and the
// pipeline that runs this work beside the copy.
#include "codeengines.h"
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/ops/pipeline.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/gf256.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quellmar::recovery {

namespace {

using test::Bytes;
using test::PrintTo;

// Recovery pieces kept in memory.
class MemoryStore : public ParityStore {
public:
    // There is one piece of `length` bytes per recovery file. Read and Write take the piece,
    // offset and size as given, so count and length must match the encoder's count and unit size.
    MemoryStore(std::uint32_t count, std::uint64_t length)
        : pieces(count, Bytes(static_cast<std::size_t>(length), 0xEE)) {}
    int Read(std::uint32_t piece, std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
        ++reads;
        std::copy_n(pieces[piece].begin() + static_cast<long>(offset), size, data);
        return 0;
    }
    int Write(std::uint32_t piece, std::uint64_t offset, const std::uint8_t* data,
              std::size_t size) override {
        // A failWriteAt of 0 never fails. Otherwise only the write that brings the counter to
        // failWriteAt returns ENOSPC, without copying; writes after it succeed again.
        if (failWriteAt > 0 && ++writes == failWriteAt) {
            return ENOSPC;
        }
        std::copy_n(data, size, pieces[piece].begin() + static_cast<long>(offset));
        return 0;
    }
    std::vector<Bytes> pieces; // start as garbage: the encoder must not read what it never wrote
    int reads = 0;
    int writes = 0;
    int failWriteAt = 0;
};

// The recovery pieces from the definition: row n + r of the generator applied to the members'
// payloads padded with zeros, byte by byte.
std::vector<Bytes> ReferencePieces(const Bytes& source, const SetShape& shape, std::uint32_t count) {
    // Piece r is made from generator row n + r, where n is the number of members.
    const std::uint32_t n = shape.Members();
    // Pieces start at zero because each member's share is XORed into them.
    std::vector<Bytes> pieces(count, Bytes(static_cast<std::size_t>(shape.unitSize), 0));
    for (std::uint32_t r = 0; r < count; ++r) {
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint8_t c = GeneratorCoefficient(n, n + r, j);
            const std::size_t start = static_cast<std::size_t>(j * shape.unitSize);
            // Only PayloadOf(j) bytes are taken from each member. The zero padding of a short last
            // member adds nothing, since GfMul(c, 0) is 0.
            for (std::size_t i = 0; i < shape.PayloadOf(j); ++i) {
                // Addition in GF(256) is XOR, so byte i of piece r is the field sum, over all
                // members j, of the coefficient for j times byte i of j.
                pieces[r][i] ^= GfMul(c, source[start + i]);
            }
        }
    }
    return pieces;
}

// Feeds `source` in pieces of random sizes (up to `maxPiece`).
template <typename Add>
void FeedInPieces(const Bytes& source, std::size_t maxPiece, std::uint32_t seed, Add add) {
    // A fixed seed repeats the same cut points on every run.
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < source.size()) {
        // Every piece is at least one byte, and the min ends the last piece exactly at the end of
        // the source.
        const std::size_t size = std::min<std::size_t>(source.size() - at, 1 + random() % maxPiece);
        add(source.data() + at, size);
        at += size;
    }
}

struct StreamCase {
    const char* label;
    std::uint64_t sourceLength;
    std::uint64_t unitSize;
    std::uint32_t count;
};

// Each shape runs with both code engines, and both must produce the definition's bytes.
class EncoderTest : public ::testing::TestWithParam<std::tuple<StreamCase, CodeEngine>> {};

TEST_P(EncoderTest, PiecesOfAnySizeGiveTheDefinitionsBytes) {
    const auto& [c, engine] = GetParam();
    // An engine this build lacks is skipped, not failed.
    if (!HaveEngine(engine)) {
        GTEST_SKIP() << EngineName(engine) << " is not part of this build";
    }
    const SetShape shape = *SetShape::Of(c.sourceLength, c.unitSize);
    const Bytes source = test::RandomBytes(static_cast<std::size_t>(c.sourceLength), 21);
    const std::vector<Bytes> expected = ReferencePieces(source, shape, c.count);

    // With 1 << 30 most sources arrive in one call. Pieces of up to 7 bytes cut members and chunks
    // at odd points, and pieces of up to 4099 fall near a page in size.
    for (const std::size_t maxPiece : {std::size_t{1} << 30, std::size_t{7}, std::size_t{4099}}) {
        // A fresh store and encoder each round, so nothing carries over between feeding patterns.
        MemoryStore store(c.count, shape.unitSize);
        RecoveryEncoder encoder;
        ASSERT_EQ(encoder.Start(shape, c.count, store, engine), 0);
        // One chunk per recovery piece must fit within kMaxBufSize in total.
        EXPECT_LE(encoder.ChunkSize() * c.count, kMaxBufSize);
        FeedInPieces(source, maxPiece, 3, [&](const std::uint8_t* data, std::size_t size) {
            ASSERT_EQ(encoder.Add(data, size), 0);
        });
        std::vector<Digest> digests;
        ASSERT_EQ(encoder.Finish(digests), 0);
        ASSERT_EQ(digests.size(), c.count);
        for (std::uint32_t r = 0; r < c.count; ++r) {
            // Comparing with == inside EXPECT_TRUE reports only the piece and the feeding pattern,
            // not the bytes.
            EXPECT_TRUE(store.pieces[r] == expected[r]) << "piece " << r << ", pieces up to " << maxPiece;
            Sha256 hash;
            hash.Update(expected[r].data(), expected[r].size());
            // Finish's digest for each piece is the SHA-256 of the defined piece, so it is checked
            // without reading the store.
            EXPECT_EQ(digests[r], hash.Final()) << "piece " << r;
        }
    }
}

// 254 * 3 - 1 bytes in units of 3 give 254 members, the last of 2 bytes, and 2 pieces bring the
// total to 256. 250 members plus 6 pieces is also 256. The last case has 4 members and 200 pieces.
const StreamCase kStreamCases[] = {
    {"OneMemberOneByte", 1, 1, 1},
    {"ShortLastMember", 250, 100, 2},
    {"FullLastMember", 300, 100, 3},
    {"LastMemberOneByte", 201, 100, 2},
    {"MostMembersWithRecovery", 254 * 3 - 1, 3, 2},
    {"AtTheCodesLimit", 250 * 4, 4, 6},
    {"ManyRecoveryFiles", 4 * 100, 100, 200},
};

std::string StreamName(const ::testing::TestParamInfo<std::tuple<StreamCase, CodeEngine>>& info) {
    const auto& [c, engine] = info.param;
    // Joins the case label and the engine, so each combination gets its own test name.
    return std::string(c.label) + (engine == CodeEngine::Isal ? "_Isal" : "_Portable");
}

INSTANTIATE_TEST_SUITE_P(Shapes, EncoderTest,
                         ::testing::Combine(::testing::ValuesIn(kStreamCases),
                                            ::testing::Values(CodeEngine::Portable, CodeEngine::Isal)),
                         StreamName);

TEST(Encoder, RefusesWhatTheCodeCannotHold) {
    MemoryStore store(3, 10);
    RecoveryEncoder encoder;
    // The shape is built directly rather than through Of, so Start itself must reject a shape that
    // does not add up.
    EXPECT_EQ(encoder.Start(SetShape{100, 10, 3}, 1, store), EINVAL) << "a shape that does not add up";
    EXPECT_EQ(encoder.Start(*SetShape::Of(100, 10), 0, store), EINVAL);
    EXPECT_EQ(encoder.Start(*SetShape::Of(100, 10), 247, store), EINVAL) << "10 + 247 pieces";
    // 256 bytes in units of 1 make 256 members, so even a single piece goes past the limit.
    EXPECT_EQ(encoder.Start(*SetShape::Of(256, 1), 1, store), EINVAL) << "256 members leave no room";
    ASSERT_EQ(encoder.Start(*SetShape::Of(100, 10), 246, store), 0);
}

TEST(Encoder, TooManyBytesOrTooFewAreRefused) {
    const SetShape shape = *SetShape::Of(100, 10);
    // One byte more than the shape's 100.
    const Bytes source = test::RandomBytes(101, 1);
    {
        MemoryStore store(2, 10);
        RecoveryEncoder encoder;
        ASSERT_EQ(encoder.Start(shape, 2, store), 0);
        // A single Add that would go past the shape's length is refused.
        EXPECT_EQ(encoder.Add(source.data(), 101), EINVAL);
    }
    {
        MemoryStore store(2, 10);
        RecoveryEncoder encoder;
        ASSERT_EQ(encoder.Start(shape, 2, store), 0);
        ASSERT_EQ(encoder.Add(source.data(), 99), 0);
        std::vector<Digest> digests;
        // Finish after 99 of the 100 bytes is refused, because the last member is incomplete.
        EXPECT_EQ(encoder.Finish(digests), EINVAL);
    }
}

TEST(Encoder, AFailedWriteStopsItForGood) {
    const SetShape shape = *SetShape::Of(100, 10);
    const Bytes source = test::RandomBytes(100, 1);
    MemoryStore store(2, 10);
    // With two pieces, the store fails only its fifth write.
    store.failWriteAt = 5;
    RecoveryEncoder encoder;
    ASSERT_EQ(encoder.Start(shape, 2, store), 0);
    int first = 0;
    // After the first error, every later Add must return that same error even though the store
    // accepts later writes. The encoder therefore keeps the error it first got.
    for (std::size_t at = 0; at < 100; at += 10) {
        const int err = encoder.Add(source.data() + at, 10);
        if (err != 0 && first == 0) {
            first = err;
        }
        if (first != 0) {
            EXPECT_EQ(err, ENOSPC) << "at " << at;
        }
    }
    EXPECT_EQ(first, ENOSPC);
    std::vector<Digest> digests;
    // Finish returns the kept error instead of digests.
    EXPECT_EQ(encoder.Finish(digests), ENOSPC);
}

// The SHA-256 of the recovery pieces of a deterministic source (test::RandomBytes, seed 77) for a
// table of shapes, recorded from ISA-L's encoder: every build, the Windows build with its portable
// code under Wine included, must write these bytes.
struct KnownAnswer {
    const char* label;
    std::uint64_t sourceLength;
    std::uint64_t unitSize;
    // One hex digest per recovery piece, so the size of this vector is the piece count.
    std::vector<const char*> pieces;
};

class KnownAnswerTest : public ::testing::TestWithParam<std::tuple<KnownAnswer, CodeEngine>> {};

TEST_P(KnownAnswerTest, RecoveryPiecesAreTheRecordedBytes) {
    const auto& [c, engine] = GetParam();
    if (!HaveEngine(engine)) {
        GTEST_SKIP() << EngineName(engine) << " is not part of this build";
    }
    const SetShape shape = *SetShape::Of(c.sourceLength, c.unitSize);
    const auto count = static_cast<std::uint32_t>(c.pieces.size());
    const Bytes source = test::RandomBytes(static_cast<std::size_t>(c.sourceLength), 77);
    MemoryStore store(count, shape.unitSize);
    RecoveryEncoder encoder;
    ASSERT_EQ(encoder.Start(shape, count, store, engine), 0);
    // The digests must not depend on where the source is cut, so any feeding pattern serves.
    FeedInPieces(source, 1 << 20, 9,
                 [&](const std::uint8_t* data, std::size_t size) { ASSERT_EQ(encoder.Add(data, size), 0); });
    std::vector<Digest> digests;
    ASSERT_EQ(encoder.Finish(digests), 0);
    for (std::uint32_t r = 0; r < count; ++r) {
        EXPECT_EQ(ToHex(digests[r]), c.pieces[r]) << "piece " << r;
    }
}

// 10 * 4096 - 100 gives ten members, the last one 3996 bytes. 254 members plus 2 pieces and 250
// members plus 6 pieces each reach 256. With 2 pieces a chunk is at most kMaxBufSize / 2 bytes, so
// each unit of kMaxBufSize / 2 + 3 bytes takes more than one chunk. When kMaxBufSize is even that
// source makes three full units and a last member of 8 bytes.
const KnownAnswer kKnownAnswers[] = {
    {"OneMember",
     1000,
     1000,
     {"0d86196be94779adb4c135174fa4ee106c7ed23c7e1a6a420eb4a6930d652d2c",
      "9188e0ccb65d2a5d723566ec09ec0860435d411834031015a81dd925de3a3d89"}},
    {"TenMembers",
     10 * 4096 - 100,
     4096,
     {"26fc353a924b993ab02a780751914f5b73c686d7f4fc7240f84ae6f62db2e084",
      "4097d2c05e5b5c31825208000105a1a546f35420cf969bbd8de61fdbf88ac396",
      "723dbcd4f76a50e18b98eb036e85918fa5dc7fe32fb670c247918f002174f74d"}},
    {"MostMembers",
     254 * 64 - 5,
     64,
     {"92ceecffcaf94d577ab75f7dd53c8c87a2644a1bbed57b97c9e66a52e3acbbdf",
      "7315ad0b96b9f83795fcd85c39e34246a572aaa57e2bd3b803356142268a7d3e"}},
    {"AtTheCodesLimit",
     250 * 33,
     33,
     {"6b37bf323f892cb43aabf79810d558c97b9427c8efd5afde536e8c8807bac6e4",
      "91af18999e5b073465cb395658bcce6c867101fecfaeda5fab1b460262f1aa1d",
      "f3b627fbb1b4242a72c13ef76cd01b85571385bae3527ea737a8927fc136481e",
      "65e328d4bb525f2fa82bbd651bac3a22578fcb476ca528873601f855262f2fcc",
      "c6aae2c3d7de8db59f2dfb2e0a9c1c9f5b14a931065778fcdcf9727f87c66a16",
      "eb0b556cf71bdac4951d2a77f18cc04e20cc5b53ba481ab786f6ea3b32a85c50"}},
    {"UnitsOfSeveralChunks",
     3 * kMaxBufSize / 2 + 17,
     kMaxBufSize / 2 + 3,
     {"75e2d9fd6f02a3387b28f20f318cd134dd2baec4d685590041d3b94d3cbcf9cb",
      "571e2d9f468e57f163868964e428316f75280f41a9a91284991ddc8b6724e852"}},
};

std::string KnownName(const ::testing::TestParamInfo<std::tuple<KnownAnswer, CodeEngine>>& info) {
    const auto& [c, engine] = info.param;
    return std::string(c.label) + (engine == CodeEngine::Isal ? "_Isal" : "_Portable");
}

INSTANTIATE_TEST_SUITE_P(Shapes, KnownAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kKnownAnswers),
                                            ::testing::Values(CodeEngine::Portable, CodeEngine::Isal)),
                         KnownName);

// ---------------------------------------------------------------------------------------------
// The member digests, against the files the split itself writes.

class MemberDigestTest : public test::TempDirTest, public ::testing::WithParamInterface<test::SizeRow> {};

TEST_P(MemberDigestTest, AreTheDigestsOfTheSplitsFiles) {
    const test::SizeRow& row = GetParam();
    const Bytes source = test::RandomBytes(static_cast<std::size_t>(row.srcLen), 5);
    test::WriteFile(Path("source.bin"), source);
    test::fs::create_directory(Path("set"));
    TCFGFILEOP op;
    // The real split writes the members, and the digester's results must match sha256sum of those
    // files.
    ASSERT_EQ(op.Tarvosk(Path("source.bin").c_str(), Path("set").c_str(), row.unitSize), 0) << op.LastError();

    const SetShape shape =
        *SetShape::Of(static_cast<std::uint64_t>(row.srcLen), static_cast<std::uint64_t>(row.unitSize));
    MemberDigester digester(shape);
    FeedInPieces(source, 1 << 20, 4,
                 [&](const std::uint8_t* data, std::size_t size) { digester.Add(data, size); });
    // Complete holds once exactly the shape's length has been added.
    ASSERT_TRUE(digester.Complete());
    ASSERT_EQ(digester.Digests().size(), op.SplitMembers());
    for (std::uint32_t i = 0; i < shape.Members(); ++i) {
        EXPECT_EQ(ToHex(digester.Digests()[i]), test::Sha256sumOf(MemberPath(Path("set/source.bin"), i)))
            << i;
        // The last member's file may be shorter than the unit, and MemberFileSize must give that
        // size.
        EXPECT_EQ(shape.MemberFileSize(i), test::fs::file_size(MemberPath(Path("set/source.bin"), i)));
    }
}

// 256 * 3 bytes in units of 3 give 256 members. Units of kBuf + 1 make each member cross a copy
// buffer, and 2 * kBuf + 5 leaves a last member of 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MemberDigestTest,
    ::testing::Values(test::SizeRow{"OneByte", 1, 1}, test::SizeRow{"Remainder", 250, 100},
                      test::SizeRow{"ExactMultiple", 300, 100}, test::SizeRow{"MaximumMembers", 256 * 3, 3},
                      test::SizeRow{"UnitOneOverBuffer", 2 * test::kBuf + 5, test::kBuf + 1}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// Into files: the recovery writer.

class RecoveryWriterTest : public test::TempDirTest {};

TEST_F(RecoveryWriterTest, WritesHeaderAndPayloadThatTheReaderAccepts) {
    const SetShape shape = *SetShape::Of(2500, 1000);
    const Bytes source = test::RandomBytes(2500, 8);
    const std::uint32_t count = 2;
    std::vector<sys::File> files(count);
    std::vector<sys::File*> pointers;
    sys::Folder dir;
    ASSERT_EQ(dir.Open(dir_.string()), 0);
    for (std::uint32_t r = 0; r < count; ++r) {
        ASSERT_EQ(dir.Create("movie.avi" + RecoverySuffix(r), files[r]), 0);
        pointers.push_back(&files[r]);
    }
    RecoveryWriter writer;
    ASSERT_EQ(writer.Start(shape, "movie.avi", pointers), 0);
    // Pieces of up to 333 bytes straddle the 1000-byte member boundaries at varying points.
    FeedInPieces(source, 333, 2,
                 [&](const std::uint8_t* data, std::size_t size) { ASSERT_EQ(writer.Add(data, size), 0); });
    ASSERT_EQ(writer.Finish(), 0);
    const std::vector<Bytes> expected = ReferencePieces(source, shape, count);
    for (std::uint32_t r = 0; r < count; ++r) {
        ASSERT_EQ(files[r].Close(), 0);
        const Bytes bytes = test::ReadFile(Path("movie.avi" + RecoverySuffix(r)));
        const RecoveryHeader& header = writer.Headers()[r];
        // Each file is its header followed by exactly one unit of piece bytes, 1000 here.
        ASSERT_EQ(bytes.size(), header.Size() + 1000);
        EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(header.Size()), bytes.end()), expected[r]);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(header.Size())), header.Encode());
        EXPECT_EQ(header.index, r);
        EXPECT_EQ(header.count, count);
        // Every header carries the digests of all members, not just some of them.
        EXPECT_EQ(header.memberDigests, writer.MemberDigests());

        sys::File file;
        sys::FileInfo info;
        ASSERT_EQ(sys::OpenRegularForReading(Path("movie.avi" + RecoverySuffix(r)), file, info), 0);
        EXPECT_TRUE(ReadRecoveryFile(file, info.size, true).Usable());
    }
}

TEST_F(RecoveryWriterTest, RefusesNamesAndCountsTheFormatCannotHold) {
    sys::File file;
    std::vector<sys::File*> one{&file};
    RecoveryWriter writer;
    const SetShape shape = *SetShape::Of(100, 10);
    EXPECT_EQ(writer.Start(shape, "", one), EINVAL);
    // The base name may not contain a slash.
    EXPECT_EQ(writer.Start(shape, "a/b", one), EINVAL);
    EXPECT_EQ(writer.Start(shape, std::string(kMaxRecoveryBaseName + 1, 'x'), one), EINVAL);
    EXPECT_EQ(writer.Start(shape, "name", {}), EINVAL);
    // 10 members plus 247 files is 257, past the limit.
    EXPECT_EQ(writer.Start(shape, "name", std::vector<sys::File*>(247, &file)), EINVAL);
}

// ---------------------------------------------------------------------------------------------
// The pipeline.

TEST(Pipeline, TheConsumerSeesEveryBlockInOrderThroughABoundedSetOfBuffers) {
    const Bytes source = test::RandomBytes(300000, 6);
    Bytes seen;
    BlockPipeline pipeline;
    // The block size is 4096 bytes and there are 3 buffers. A consumer returns 0 for success or an
    // error number.
    ASSERT_EQ(pipeline.Start(4096, 3,
                             [&](const std::uint8_t* data, std::size_t size) {
                                 seen.insert(seen.end(), data, data + size);
                                 return 0;
                             }),
              0);
    std::set<std::uint8_t*> buffers;
    std::mt19937 random(1);
    // Acquire hands out a buffer to fill, and Submit passes on how many bytes were filled, so a
    // block may be shorter than the block size.
    for (std::size_t at = 0; at < source.size();) {
        std::uint8_t* buffer = pipeline.Acquire();
        buffers.insert(buffer);
        const std::size_t size = std::min<std::size_t>(source.size() - at, 1 + random() % 4096);
        std::copy_n(source.begin() + static_cast<long>(at), size, buffer);
        pipeline.Submit(size);
        at += size;
    }
    // Finish waits for every submitted block and returns the first consumer error, or 0.
    EXPECT_EQ(pipeline.Finish(), 0);
    // Equality holds only if each block reached the consumer once and in order.
    EXPECT_TRUE(seen == source);
    // Buffers are reused, so no more than the 3 given to Start are ever handed out.
    EXPECT_LE(buffers.size(), 3U);
}

TEST(Pipeline, TheFirstErrorStopsTheWorkAndIsReturned) {
    int calls = 0;
    BlockPipeline pipeline;
    // The third block returns EIO.
    ASSERT_EQ(pipeline.Start(16, 2, [&](const std::uint8_t*, std::size_t) { return ++calls == 3 ? EIO : 0; }),
              0);
    // Acquire and Submit keep accepting blocks after the failure, and the pipeline drops them.
    for (int i = 0; i < 10; ++i) {
        pipeline.Acquire();
        pipeline.Submit(16);
    }
    EXPECT_EQ(pipeline.Finish(), EIO);
    EXPECT_EQ(calls, 3) << "no block after the failed one is consumed";
    EXPECT_EQ(pipeline.Error(), EIO);
}

TEST(Pipeline, AbandonPassesOverWhatIsQueued) {
    // Atomic because the consumer runs on another thread while the test reads the count.
    std::atomic<int> calls{0};
    {
        BlockPipeline pipeline;
        ASSERT_EQ(pipeline.Start(16, 4,
                                 [&](const std::uint8_t*, std::size_t) {
                                     ++calls;
                                     return 0;
                                 }),
                  0);
        for (int i = 0; i < 3; ++i) {
            pipeline.Acquire();
            pipeline.Submit(16);
        }
        // Blocks already queued may or may not have been consumed by now, so the end can assert
        // only at most 3 calls.
        pipeline.Abandon();
        const int after = calls;
        // Acquire and Submit still return after Abandon, and the block is dropped.
        pipeline.Acquire();
        pipeline.Submit(16);
        EXPECT_EQ(calls, after) << "nothing is consumed once abandoned";
    } // the destructor of an abandoned pipeline returns
    EXPECT_LE(calls, 3);
}

// Consumers of different speeds each see every block in order, and no buffer is filled again while
// a slow consumer still reads it (that consumer would see the later block's bytes).
TEST(Pipeline, EveryConsumerSeesEveryBlockAndABufferWaitsForTheSlowest) {
    const Bytes source = test::RandomBytes(200000, 7);
    constexpr std::size_t kConsumers = 3;
    std::vector<Bytes> seen(kConsumers);
    std::vector<BlockPipeline::Consumer> consumers;
    for (std::size_t c = 0; c < kConsumers; ++c) {
        // Consumer 1 sleeps on each block, so the others run ahead and a buffer must wait for it
        // before it is refilled.
        consumers.emplace_back([&seen, c](const std::uint8_t* data, std::size_t size) {
            if (c == 1) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            seen[c].insert(seen[c].end(), data, data + size);
            return 0;
        });
    }
    BlockPipeline pipeline;
    // Start also takes a list of consumers, and each of them is fed every block.
    ASSERT_EQ(pipeline.Start(2048, 3, std::move(consumers)), 0);
    for (std::size_t at = 0; at < source.size();) {
        std::uint8_t* buffer = pipeline.Acquire();
        const std::size_t size = std::min<std::size_t>(source.size() - at, 2048);
        std::copy_n(source.begin() + static_cast<long>(at), size, buffer);
        pipeline.Submit(size);
        at += size;
    }
    EXPECT_EQ(pipeline.Finish(), 0);
    for (std::size_t c = 0; c < kConsumers; ++c) {
        EXPECT_TRUE(seen[c] == source) << "consumer " << c;
    }
}

TEST(Pipeline, OneConsumersErrorIsReturnedAndStopsItsLane) {
    int failingCalls = 0;
    std::vector<BlockPipeline::Consumer> consumers;
    consumers.emplace_back([](const std::uint8_t*, std::size_t) { return 0; });
    consumers.emplace_back(
        [&](const std::uint8_t*, std::size_t) { return ++failingCalls == 2 ? ENOSPC : 0; });
    BlockPipeline pipeline;
    ASSERT_EQ(pipeline.Start(16, 2, std::move(consumers)), 0);
    for (int i = 0; i < 20; ++i) {
        pipeline.Acquire();
        pipeline.Submit(16);
    }
    EXPECT_EQ(pipeline.Finish(), ENOSPC);
    // Once its consumer has failed, that lane gets no more blocks, so the count stays at 2.
    EXPECT_EQ(failingCalls, 2);
}

// A copy hands the observer more than a block at a time; the hash made beside it is the hash of
// the bytes in order.
TEST(Pipeline, TheObserversHashIsTheHashOfEveryByteShown) {
    const Bytes source = test::RandomBytes(6 * 1048576 + 123, 8);
    Sha256 beside;
    PipelineObserver observer;
    // HashInto(beside) makes a consumer that feeds each block into beside.
    ASSERT_EQ(observer.Start({HashInto(beside)}), 0);
    // Pieces both smaller and larger than a block, then the remainder after the loop.
    const std::size_t pieces[] = {1, 3 * 1048576, 4096, 2 * 1048576 + 5};
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        observer.Bytes(source.data() + at, piece);
        at += piece;
    }
    observer.Bytes(source.data() + at, source.size() - at);
    ASSERT_EQ(observer.Finish(), 0);
    Sha256 whole;
    whole.Update(source.data(), source.size());
    // beside is read only after Finish, which has waited for the consumer.
    EXPECT_EQ(beside.Final(), whole.Final());
}

TEST(Pipeline, RefusesAZeroBlockSize) {
    BlockPipeline pipeline;
    // A block size of 0 is refused with EINVAL.
    EXPECT_EQ(pipeline.Start(0, 2, [](const std::uint8_t*, std::size_t) { return 0; }), EINVAL);
}

} // namespace
} // namespace quellmar::recovery
