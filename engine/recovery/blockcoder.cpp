/*
 * Multiplies a matrix of field bytes into blocks of bytes, either through ISA-L or through the
 * portable table-lookup code. Prepare must succeed before Apply or Update are used: it checks the
 * sizes, copies the coefficients and, for ISA-L, expands them into the library's tables, and only
 * then records the engine and sizes. Apply computes every output from all inputs at once. Update
 * adds one input's share to outputs the caller has already started, so inputs can be added in any
 * order. Both engines split long lengths: ISA-L into steps that fit an int, the portable code into
 * cache-sized tiles.
 */
#include "engine/recovery/blockcoder.h"

#include "engine/recovery/gf256.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(QUELLMAR_HAVE_ISAL)
#include <isa-l/erasure_code.h>
#endif

namespace quellmar::recovery {

namespace {

// The portable code works through the bytes in tiles small enough that the outputs of a tile stay
// in the processor's first-level cache while every input is added into them.
constexpr std::size_t kTile = 4096;

// Addition in the field is XOR, so this computes out += in.
void XorInto(std::uint8_t* out, const std::uint8_t* in, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        out[i] ^= in[i];
    }
}

// out ^= c * in.
void MulAddInto(std::uint8_t* out, const std::uint8_t* in, std::size_t length, std::uint8_t c) {
    // Multiplying by 0 adds nothing, and multiplying by 1 is plain addition, so neither case needs
    // the table.
    if (c == 0) {
        return;
    }
    if (c == 1) {
        XorInto(out, in, length);
        return;
    }
    // row[x] gives c times x, so each byte takes one lookup; the loop handles eight bytes per
    // pass, and the tail loop handles the rest.
    const std::uint8_t* row = MulTable()[c].data();
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        out[i] ^= row[in[i]];
        out[i + 1] ^= row[in[i + 1]];
        out[i + 2] ^= row[in[i + 2]];
        out[i + 3] ^= row[in[i + 3]];
        out[i + 4] ^= row[in[i + 4]];
        out[i + 5] ^= row[in[i + 5]];
        out[i + 6] ^= row[in[i + 6]];
        out[i + 7] ^= row[in[i + 7]];
    }
    for (; i < length; ++i) {
        out[i] ^= row[in[i]];
    }
}

#if defined(QUELLMAR_HAVE_ISAL)
// ISA-L counts lengths in int.
constexpr std::size_t kIsalStep = std::size_t{1} << 30;
#endif

} // namespace

bool HaveEngine(CodeEngine engine) {
#if defined(QUELLMAR_HAVE_ISAL)
    return engine == CodeEngine::Portable || engine == CodeEngine::Isal;
#else
    return engine == CodeEngine::Portable;
#endif
}

CodeEngine DefaultEngine() {
    return HaveEngine(CodeEngine::Isal) ? CodeEngine::Isal : CodeEngine::Portable;
}

const char* EngineName(CodeEngine engine) {
    // Any value other than Isal is reported as portable.
    return engine == CodeEngine::Isal ? "ISA-L" : "portable";
}

int BlockCoder::Prepare(CodeEngine engine, unsigned rows, unsigned cols,
                        const std::vector<std::uint8_t>& coefficients) {
    // The sizes are cleared first, so a failed call leaves Rows() and Cols() at 0.
    rows_ = 0;
    cols_ = 0;
    // The product is formed in size_t: a 3 x 4 matrix needs exactly 12 coefficients.
    if (rows == 0 || cols == 0 || rows > kMaxCodePieces || cols > kMaxCodePieces ||
        coefficients.size() != std::size_t{rows} * cols) {
        return EINVAL;
    }
    if (!HaveEngine(engine)) {
        return ENOSYS;
    }
    try {
        coefficients_ = coefficients;
        // Cleared so that a portable preparation after an ISA-L one keeps no stale tables.
        tables_.clear();
#if defined(QUELLMAR_HAVE_ISAL)
        if (engine == CodeEngine::Isal) {
            // 32 bytes per coefficient; ec_init_tables takes the column count (inputs) before the
            // row count (outputs).
            tables_.resize(std::size_t{32} * rows * cols);
            ec_init_tables(static_cast<int>(cols), static_cast<int>(rows), coefficients_.data(),
                           tables_.data());
        }
#endif
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // The engine is recorded only after its tables exist, because Apply and Update pick their path
    // by engine_.
    engine_ = engine;
    rows_ = rows;
    cols_ = cols;
    return 0;
}

void BlockCoder::Apply(std::size_t length, const std::uint8_t* const* in, std::uint8_t* const* out) const {
#if defined(QUELLMAR_HAVE_ISAL)
    if (engine_ == CodeEngine::Isal) {
        // ISA-L takes its pointer arrays as non-const; it only reads the inputs.
        std::array<unsigned char*, kMaxCodePieces> inputs{};
        std::array<unsigned char*, kMaxCodePieces> outputs{};
        // Chunks of kIsalStep keep every length within int: a length of 3 << 30 takes three calls,
        // each with the pointers moved on by done.
        for (std::size_t done = 0; done < length; done += kIsalStep) {
            const std::size_t step = std::min(kIsalStep, length - done);
            for (unsigned c = 0; c < cols_; ++c) {
                inputs[c] = const_cast<unsigned char*>(in[c] + done);
            }
            for (unsigned r = 0; r < rows_; ++r) {
                outputs[r] = out[r] + done;
            }
            ec_encode_data(static_cast<int>(step), static_cast<int>(cols_), static_cast<int>(rows_),
                           const_cast<unsigned char*>(tables_.data()), inputs.data(), outputs.data());
        }
        return;
    }
#endif
    // Tiles form the outer loop, so one tile of every output is finished before the next begins; a
    // length of 10000 runs as tiles of 4096, 4096 and 1808 bytes.
    for (std::size_t at = 0; at < length; at += kTile) {
        const std::size_t step = std::min(kTile, length - at);
        for (unsigned r = 0; r < rows_; ++r) {
            // Apply overwrites the outputs, so each tile is zeroed before the inputs are
            // accumulated into it.
            std::memset(out[r] + at, 0, step);
            // Row r of the matrix, stored row after row, gives the coefficient for each input c.
            const std::uint8_t* row = coefficients_.data() + std::size_t{r} * cols_;
            for (unsigned c = 0; c < cols_; ++c) {
                MulAddInto(out[r] + at, in[c] + at, step, row[c]);
            }
        }
    }
}

void BlockCoder::Update(std::size_t length, unsigned col, const std::uint8_t* in,
                        std::uint8_t* const* out) const {
#if defined(QUELLMAR_HAVE_ISAL)
    if (engine_ == CodeEngine::Isal) {
        std::array<unsigned char*, kMaxCodePieces> outputs{};
        // Same int-sized chunking as Apply; only the outputs and the single input move on by done.
        for (std::size_t done = 0; done < length; done += kIsalStep) {
            const std::size_t step = std::min(kIsalStep, length - done);
            for (unsigned r = 0; r < rows_; ++r) {
                outputs[r] = out[r] + done;
            }
            // ec_encode_data_update adds column col's share into the outputs instead of
            // overwriting them.
            ec_encode_data_update(static_cast<int>(step), static_cast<int>(cols_), static_cast<int>(rows_),
                                  static_cast<int>(col), const_cast<unsigned char*>(tables_.data()),
                                  const_cast<unsigned char*>(in + done), outputs.data());
        }
        return;
    }
#endif
    for (std::size_t at = 0; at < length; at += kTile) {
        const std::size_t step = std::min(kTile, length - at);
        for (unsigned r = 0; r < rows_; ++r) {
            // No zeroing here, so outputs keep what earlier Update calls added; coefficient r *
            // cols_ + col is column col of row r.
            MulAddInto(out[r] + at, in + at, step, coefficients_[std::size_t{r} * cols_ + col]);
        }
    }
}

} // namespace quellmar::recovery
