// Rebuilding pieces of the recovery code from any n of its n + N pieces: the payloads of missing or
// damaged members, and the payload of a damaged recovery file. The pieces at hand are read side by
// side, a chunk of each at the same offset, so that memory stays within kMaxBufSize whatever the
// unit size, and the rebuilt bytes go out in order of offset.
#pragma once

#include "engine/platform/sysfile.h"
#include "engine/progress.h"
#include "engine/recovery/blockcoder.h"
#include "engine/recovery/setshape.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quellmar::recovery {

// Piece numbers: member j of the set is piece j, recovery file r is piece Members() + r.
inline std::uint32_t RecoveryPiece(const SetShape& shape, std::uint32_t r) {
    return shape.Members() + r;
}

// A piece that can be read: its bytes at offsets within the piece.
class PieceReader {
public:
    virtual ~PieceReader() = default;
    // Fills `data` with the piece's `size` bytes at `offset`. 0 or an errno value.
    virtual int Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) = 0;
    // What Read() gave, handed back for a reader that checks what it read: for each reader in the
    // order of its reads, though possibly on another thread than the reads, beside other readers'.
    virtual void Check(std::uint64_t /*offset*/, const std::uint8_t* /*data*/, std::size_t /*size*/) {}
};

// A piece in an open file: `length` bytes from `start` (a member: after its unit header; a recovery
// file: after its header). Past `length` the piece reads as zeros, as a member's payload is padded.
class FilePieceReader : public PieceReader {
public:
    FilePieceReader(sys::File& file, std::uint64_t start, std::uint64_t length)
        : file_(file)
        , start_(start)
        , length_(length) {}
    int Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;

private:
    sys::File& file_;
    std::uint64_t start_;
    std::uint64_t length_;
};

struct AvailablePiece {
    std::uint32_t piece = 0;
    PieceReader* reader = nullptr;
};

// Where rebuilt bytes go: piece `piece`'s `size` bytes at `offset`, in order of offset for each piece.
class RebuildSink {
public:
    virtual ~RebuildSink() = default;
    // 0 or an errno value (which stops the rebuild).
    virtual int Write(std::uint32_t piece, std::uint64_t offset, const std::uint8_t* data,
                      std::size_t size) = 0;
};

struct RebuildOptions {
    CodeEngine engine = DefaultEngine();
    const CancelFlag* cancel = nullptr;               // read once per chunk; ECANCELED when set
    std::function<void(std::uint64_t done)> progress; // offset reached, after each chunk
};

// Rebuilds the pieces `wanted` of a set of `shape` from `available` pieces, of which the first n
// in order of piece number are used (members before recovery files: a member that is there costs
// no arithmetic). A rebuilt member has its payload's length, a recovery piece the unit size.
// 0; EINVAL when fewer than n pieces are available, or a piece number is out of range or given
// twice; ENOMEM; ECANCELED; or the error of a reader or of the sink.
int RebuildPieces(const SetShape& shape, std::span<const AvailablePiece> available,
                  std::span<const std::uint32_t> wanted, RebuildSink& sink,
                  const RebuildOptions& options = {});

} // namespace quellmar::recovery
