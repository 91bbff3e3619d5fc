// Throughput of the recovery code, ISA-L against the portable code (bench/README.md): the
// arithmetic alone, the encoder gathering its pieces in memory and in files (as a split does),
// and a rebuild of lost members; SHA-256 beside them for scale. Prints a table; asserts nothing.
//   recovery_bench [MiB] [members] [recovery files] [runs]
#include "engine/format/sha256.h"
#include "engine/platform/sysfile.h"
#include "engine/recovery/blockcoder.h"
#include "engine/recovery/decoder.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/gf256.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quellmar;
using namespace quellmar::recovery;
using Bytes = std::vector<std::uint8_t>;

// The median of `runs` timings of `work`, in seconds.
double Median(int runs, const std::function<void()>& work) {
    // Each run's wall time is taken on the steady clock, the list is sorted, and the element at
    // index runs / 2 is returned: with 5 runs that is the third fastest, the true middle; with 4
    // runs it is index 2, the slower of the two middle times.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Throughput in decimal megabytes per second of source: for example 268435456 bytes (256 MiB) in
// 0.5 s prints 537 MB/s.
void Report(const char* what, const char* engine, double bytes, double seconds) {
    std::printf("| %-52s | %-8s | %8.0f MB/s |\n", what, engine, bytes / seconds / 1e6);
}

// Recovery pieces kept as `count` byte vectors of `length` bytes each; every read and write is a
// plain copy at `offset`, so offset plus size has to stay within a piece's length, and every call
// reports 0.
class MemoryStore : public ParityStore {
public:
    MemoryStore(std::uint32_t count, std::uint64_t length)
        : pieces(count, Bytes(static_cast<std::size_t>(length))) {}
    int Read(std::uint32_t piece, std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
        std::memcpy(data, pieces[piece].data() + offset, size);
        return 0;
    }
    int Write(std::uint32_t piece, std::uint64_t offset, const std::uint8_t* data,
              std::size_t size) override {
        std::memcpy(pieces[piece].data() + offset, data, size);
        return 0;
    }
    std::vector<Bytes> pieces;
};

// One piece read from memory, where bytes past `length` read as zeros, so a member shorter than
// the unit reads as if padded to it. For example, with length 100, a read of 20 bytes at offset 90
// copies 10 bytes and zeroes the other 10.
class MemoryReader : public PieceReader {
public:
    MemoryReader(const std::uint8_t* data, std::uint64_t length)
        : data_(data)
        , length_(length) {}
    int Read(std::uint64_t offset, std::uint8_t* out, std::size_t size) override {
        const std::size_t inside =
            offset >= length_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
        std::memcpy(out, data_ + offset, inside);
        std::memset(out + inside, 0, size - inside);
        return 0;
    }

private:
    const std::uint8_t* data_;
    std::uint64_t length_;
};

// Throws the rebuilt bytes away but adds the last byte of each write to `sum`, so that the writes
// are used; every write must carry at least one byte.
class NullSink : public RebuildSink {
public:
    int Write(std::uint32_t, std::uint64_t, const std::uint8_t* data, std::size_t size) override {
        sum += data[size - 1];
        return 0;
    }
    unsigned sum = 0;
};

} // namespace

int main(int argc, char** argv) {
    // Defaults: 256 MiB of source, 10 members, 2 recovery files, 5 runs each.
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const auto members = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10);
    const auto count = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2);
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const std::uint64_t length = mib * 1024 * 1024;
    // The member size, rounded up: 268435456 bytes over 10 members gives 26843546.
    const std::uint64_t unit = (length + members - 1) / members;
    const std::optional<SetShape> shape = SetShape::Of(length, unit);
    // A shape whose member count differs from the one asked for is refused, as is a recovery count
    // of zero or above the limit for that many members.
    if (!shape || shape->Members() != members || count == 0 || count > MaxRecoveryFiles(members)) {
        std::fprintf(stderr, "no set of %u members and %u recovery files of %llu MiB\n", members, count,
                     static_cast<unsigned long long>(mib));
        return 2;
    }
    Bytes source(static_cast<std::size_t>(length));
    // A fixed seed, so that every run and every engine works on the same bytes; the loop fills 8
    // bytes at a time, and length is a whole number of MiB, so no tail is left unfilled.
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= source.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(source.data() + i, &v, 8);
    }
    std::printf("%llu MiB source, %u members of %llu bytes, %u recovery files, median of %d runs\n\n",
                static_cast<unsigned long long>(mib), members, static_cast<unsigned long long>(unit), count,
                runs);
    std::printf("| %-52s | %-8s | %13s |\n", "work (bytes of source per second)", "code", "throughput");
    std::printf("|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(10, '-').c_str(),
                std::string(15, '-').c_str());

    {
        Sha256 hash;
        const double t = Median(runs, [&] {
            hash.Update(source.data(), source.size());
            hash.Final();
        });
        Report("SHA-256 (libgcrypt), for scale", "-", static_cast<double>(length), t);
    }
    for (const CodeEngine engine : {CodeEngine::Isal, CodeEngine::Portable}) {
        if (!HaveEngine(engine)) {
            continue;
        }
        // The arithmetic alone: each 1 MiB block added into the recovery pieces, no copies.
        {
            // One row per recovery piece, with members coefficients in each, row r being that of
            // piece members + r; with 10 members and 2 files there are 20 coefficients.
            std::vector<std::uint8_t> rows;
            for (std::uint32_t r = 0; r < count; ++r) {
                for (std::uint32_t j = 0; j < members; ++j) {
                    rows.push_back(GeneratorCoefficient(members, members + r, j));
                }
            }
            BlockCoder coder;
            coder.Prepare(engine, count, members, rows);
            const std::size_t block = 1 << 20;
            std::vector<Bytes> out(count, Bytes(block));
            std::vector<std::uint8_t*> outPtr;
            for (Bytes& b : out) {
                outPtr.push_back(b.data());
            }
            const double t = Median(runs, [&] {
                // Only whole 1 MiB blocks are coded, and each is credited to the member its first
                // byte lies in: at 27 MiB, 28311552 / 26843546 gives member 1.
                for (std::uint64_t at = 0; at + block <= length; at += block) {
                    coder.Update(block, static_cast<unsigned>((at / unit) % members), source.data() + at,
                                 outPtr.data());
                }
            });
            Report("arithmetic: each block added into every piece", EngineName(engine),
                   static_cast<double>(length), t);
        }
        // The encoder as a split runs it, with its pieces in memory.
        {
            MemoryStore store(count, unit);
            const double t = Median(runs, [&] {
                RecoveryEncoder encoder;
                encoder.Start(*shape, count, store, engine);
                // Fed in 4 MiB chunks, the last one cut to what is left of the source.
                for (std::uint64_t at = 0; at < length; at += 4 << 20) {
                    encoder.Add(source.data() + at,
                                static_cast<std::size_t>(std::min<std::uint64_t>(4 << 20, length - at)));
                }
                std::vector<Digest> digests;
                encoder.Finish(digests);
            });
            Report("encoder, pieces in memory", EngineName(engine), static_cast<double>(length), t);
        }
        // The same with the pieces in files (in the page cache), as a split keeps them.
        {
            // The folder carries the process id, so runs side by side use folders of their own;
            // each timed run removes and creates the files again, so that it starts from new ones.
            const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                              ("quellmar-bench-" + std::to_string(sys::ProcessId()));
            std::filesystem::create_directories(dir);
            sys::Folder folder;
            folder.Open(dir.string());
            const double t = Median(runs, [&] {
                std::vector<sys::File> files(count);
                std::vector<sys::File*> pointers;
                for (std::uint32_t r = 0; r < count; ++r) {
                    folder.Remove("r" + std::to_string(r));
                    folder.Create("r" + std::to_string(r), files[r]);
                    pointers.push_back(&files[r]);
                }
                RecoveryWriter writer;
                writer.Start(*shape, "bench.bin", pointers, engine);
                for (std::uint64_t at = 0; at < length; at += 4 << 20) {
                    writer.Add(source.data() + at,
                               static_cast<std::size_t>(std::min<std::uint64_t>(4 << 20, length - at)));
                }
                writer.Finish();
            });
            Report("recovery writer: pieces in files, member digests", EngineName(engine),
                   static_cast<double>(length), t);
            // The recovery files go with their folder once every run is timed.
            std::filesystem::remove_all(dir);
        }
        // A rebuild of the first `count` members from the others and the recovery pieces.
        {
            // The recovery pieces are encoded once, outside the timing; only the rebuild below is
            // timed.
            MemoryStore store(count, unit);
            RecoveryEncoder encoder;
            encoder.Start(*shape, count, store, engine);
            encoder.Add(source.data(), source.size());
            std::vector<Digest> digests;
            encoder.Finish(digests);
            std::vector<MemoryReader> readers;
            readers.reserve(members + count);
            std::vector<AvailablePiece> available;
            // Readers for the surviving members, count to members - 1, each as long as its
            // payload, then one for each recovery piece at full unit length; readers[k] lines up
            // with available[k] below.
            for (std::uint32_t j = count; j < members; ++j) {
                readers.emplace_back(source.data() + j * unit, shape->PayloadOf(j));
            }
            for (std::uint32_t r = 0; r < count; ++r) {
                readers.emplace_back(store.pieces[r].data(), unit);
            }
            // Exactly `members` pieces are offered, the least a rebuild needs. With 10 members and
            // 2 files, k 0 to 7 are members 2 to 9, and k 8 and 9 are recovery pieces 10 and 11.
            for (std::uint32_t k = 0; k < members; ++k) {
                available.push_back(AvailablePiece{
                    k < members - count ? count + k : members + (k - (members - count)), &readers[k]});
            }
            // The lost members are 0 to count - 1, those left out of the readers above.
            std::vector<std::uint32_t> wanted;
            for (std::uint32_t j = 0; j < count; ++j) {
                wanted.push_back(j);
            }
            NullSink sink;
            RebuildOptions options;
            options.engine = engine;
            // Throughput is reckoned on the whole set's length, not on the bytes rebuilt, so it
            // compares with the encoder lines above.
            const double t = Median(runs, [&] { RebuildPieces(*shape, available, wanted, sink, options); });
            Report("rebuild of lost members (bytes of the whole set)", EngineName(engine),
                   static_cast<double>(length), t);
        }
    }
    return 0;
}
