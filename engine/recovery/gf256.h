// Arithmetic in GF(2^8), the field the recovery code works in, and the code's generator matrix.
//
// The field: bytes as polynomials over GF(2) modulo x^8 + x^4 + x^3 + x^2 + 1 (0x11D); addition is
// XOR, 2 (the polynomial x) generates the multiplicative group. The inverse of 0 is taken as 0.
//
// The code: a systematic Reed–Solomon code of n data pieces and N recovery pieces, n + N <= 256.
// Its (n + N) x n generator matrix has the identity in rows 0 … n-1 (a data piece is itself) and
// the Cauchy matrix 1 / (i XOR j) in rows i = n … n+N-1, columns j = 0 … n-1. The rows i and the
// columns j are distinct field elements that never meet (i >= n > j), so every square submatrix of
// the Cauchy part is invertible, and so is every n x n submatrix of the whole: any n pieces give
// back the n data pieces. This is the construction of ISA-L's gf_gen_cauchy1_matrix() with the
// same field, so the portable code and ISA-L write the same recovery bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellmar::recovery {

// The field has 256 elements: a code has at most that many pieces (rows of the generator).
inline constexpr unsigned kMaxCodePieces = 256;

// The product of every pair of field elements: MulTable()[a][b] = a * b (64 KiB, made on first use).
using GfMulTable = std::array<std::array<std::uint8_t, 256>, 256>;
const GfMulTable& MulTable();

std::uint8_t GfMul(std::uint8_t a, std::uint8_t b);
// The multiplicative inverse; GfInv(0) is 0.
std::uint8_t GfInv(std::uint8_t a);

// Row `row` of the generator of a code with `dataPieces` data pieces, column `col` (< dataPieces).
std::uint8_t GeneratorCoefficient(unsigned dataPieces, unsigned row, unsigned col);

// A square matrix over the field, row after row.
struct GfMatrix {
    unsigned size = 0;
    std::vector<std::uint8_t> cells; // size * size

    std::uint8_t& At(unsigned row, unsigned col) { return cells[std::size_t{row} * size + col]; }
    std::uint8_t At(unsigned row, unsigned col) const { return cells[std::size_t{row} * size + col]; }
};

// The inverse of `m` by Gauss–Jordan elimination; false when `m` is singular.
bool Invert(const GfMatrix& m, GfMatrix& inverse);

} // namespace quellmar::recovery
