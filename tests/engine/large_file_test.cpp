// A source of more than 4 GiB: lengths, unit sizes and positions must not be cut to 32 bits, in
// the members, in the recovery file and in a member rebuilt from it. The source is sparse, but the
// members, the recovery file and the joined file are real data, so this test moves about 10 GiB
// through the page cache.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/recovery/recoveryfile.h"
#include "testutil.h"

#include <fstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quellmar {
namespace {

constexpr std::uint64_t kFourGiB = 1ULL << 32;
constexpr std::uint64_t kSourceLen = kFourGiB + 3000;
constexpr std::uint64_t kUnit = 734003200; // the largest size the split page offers (700 MB)

struct Marker {
    std::uint64_t offset;
    std::string text;
};

const Marker kMarkers[] = {{0, "start"},
                           {kUnit - 2, "across the first member boundary"},
                           {kFourGiB - 5, "across 4 GiB"},
                           {kSourceLen - 4, "end!"}};

#if !defined(_WIN32)
void WriteAt(int fd, std::uint64_t offset, const std::string& text) {
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(text.size()));
}
#endif

// Compares two files chunk by chunk; true when they hold the same bytes.
bool SameContents(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
            return false;
        }
    }
    return fa.eof() && fb.eof();
}

class LargeFile : public test::TempDirTest {};

TEST_F(LargeFile, SourceOverFourGiBSplitsAndJoinsByteExact) {
    const std::string src = Path("big.img");
    {
#if defined(_WIN32)
        // Set to its length without writing the gap (left sparse where the file system can).
        std::fstream out(src, std::ios::out | std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out);
        for (const Marker& m : kMarkers) {
            out.seekp(static_cast<std::streamoff>(m.offset));
            out.write(m.text.data(), static_cast<std::streamsize>(m.text.size()));
        }
        out.close();
        ASSERT_TRUE(out);
#else
        const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSourceLen)), 0);
        for (const Marker& m : kMarkers) {
            WriteAt(fd, m.offset, m.text);
        }
        ASSERT_EQ(::close(fd), 0);
#endif
    }

    TCFGFILEOP op;
    EXPECT_EQ(op.GetFileLen(src.c_str()), static_cast<std::int64_t>(kSourceLen));

    test::RecordingProgress progress;
    op.SetProgress(&progress);
    op.SetSplitOptions({.recovery = 1});
    ASSERT_EQ(op.Tarvosk(src.c_str(), dir_.string().c_str(), static_cast<std::int64_t>(kUnit)), 0)
        << op.LastError();

    const std::uint64_t count = UnitCount(kSourceLen, kUnit);
    ASSERT_EQ(count, 6U);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string member = MemberPath(src, i);
        const std::uint64_t payload = i + 1 < count ? kUnit : kSourceLen - (count - 1) * kUnit;
        EXPECT_EQ(test::fs::file_size(member), payload + 4) << member;
    }
    EXPECT_FALSE(test::fs::exists(MemberPath(src, count)));
    // Byte progress counts in 64 bits: the total is at least the source, and is reached.
    EXPECT_GE(progress.total, kSourceLen);
    ASSERT_FALSE(progress.Done().empty());
    EXPECT_EQ(progress.Done().back(), progress.total);

    // The recovery file: its header (the fixed part, the base name, the six members' digests and
    // its payload's) and one unit.
    EXPECT_EQ(test::fs::file_size(recovery::RecoveryPath(src, 0)),
              recovery::kRecoveryFixedSize + std::string("big.img").size() + 32 * count + 32 + kUnit);

    // The last member holds the bytes past 4 GiB: lost, it is rebuilt for the join from the
    // recovery file and the other members.
    test::fs::remove(MemberPath(src, count - 1));
    const std::string joined = Path("joined.img");
    ASSERT_EQ(op.FileJoin(MemberPath(src, 3).c_str(), joined.c_str()), static_cast<int>(count - 1))
        << op.LastError();
    EXPECT_EQ(op.LastJoin().rebuilt, std::vector<std::string>{MemberPath(src, count - 1)});
    test::fs::remove(recovery::RecoveryPath(src, 0));
    for (std::uint64_t i = 0; i < count; ++i) {
        test::fs::remove(MemberPath(src, i)); // free the space before reading back
    }
    EXPECT_EQ(test::fs::file_size(joined), kSourceLen);
    EXPECT_TRUE(SameContents(src, joined));
}

} // namespace
} // namespace quellmar
