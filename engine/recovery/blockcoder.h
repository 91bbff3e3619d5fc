// A matrix of field coefficients applied to blocks of bytes: the one operation the recovery code
// is made of. Encoding applies the Cauchy rows of the generator to the data pieces; rebuilding
// applies the rows of the missing pieces times the inverse of the rows of the pieces at hand.
//
// Two implementations compute exactly the same bytes: ISA-L's (where the build has it: Linux) and
// the engine's own portable one (every build; the only one on Windows, where there is no ISA-L).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellmar::recovery {

enum class CodeEngine {
    Portable, // the engine's own table code, on every platform
    Isal,     // ISA-L's vector code, where the build links it
};

// Whether this build has `engine`.
bool HaveEngine(CodeEngine engine);
// The fastest engine this build has.
CodeEngine DefaultEngine();
// "ISA-L" or "portable", for reports.
const char* EngineName(CodeEngine engine);

class BlockCoder {
public:
    BlockCoder() = default;
    BlockCoder(const BlockCoder&) = delete;
    BlockCoder& operator=(const BlockCoder&) = delete;

    // Prepares the `rows` x `cols` matrix `coefficients` (row after row) for `engine`. 0, EINVAL
    // for sizes outside 1 … 256 or a matrix of another size, ENOSYS when the build lacks the engine,
    // ENOMEM when the tables cannot be allocated.
    int Prepare(CodeEngine engine, unsigned rows, unsigned cols,
                const std::vector<std::uint8_t>& coefficients);

    unsigned Rows() const { return rows_; }
    unsigned Cols() const { return cols_; }

    // out[r] = sum over c of M[r][c] * in[c], for each of the `length` bytes; `in` holds Cols()
    // blocks, `out` Rows() blocks, none overlapping.
    void Apply(std::size_t length, const std::uint8_t* const* in, std::uint8_t* const* out) const;
    // out[r] ^= M[r][col] * in, for each of the `length` bytes: one input's share added to every
    // output, for inputs that arrive one after another.
    void Update(std::size_t length, unsigned col, const std::uint8_t* in, std::uint8_t* const* out) const;

private:
    CodeEngine engine_ = CodeEngine::Portable;
    unsigned rows_ = 0;
    unsigned cols_ = 0;
    std::vector<std::uint8_t> coefficients_;
    std::vector<std::uint8_t> tables_; // ISA-L's expanded tables, 32 bytes per coefficient
};

} // namespace quellmar::recovery
