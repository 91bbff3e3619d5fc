/*
 * Builds, on first use, a table of every product and of every inverse by repeated shift-and-add
 * multiplication, then answers field operations by lookup. GeneratorCoefficient and Invert build
 * on these lookups: the first yields identity rows, then inverses of row XOR column, and the
 * second eliminates with them.
 */
#include "engine/recovery/gf256.h"

#include <utility>

namespace quellmar::recovery {

namespace {

constexpr unsigned kPolynomial = 0x11D;

// Multiplication by shift and add, reducing by the polynomial as bits leave the byte: the
// definition itself, used to fill the tables.
std::uint8_t SlowMul(unsigned a, unsigned b) {
    unsigned product = 0;
    while (b != 0) {
        if ((b & 1U) != 0) {
            product ^= a;
        }
        a <<= 1U;
        // The shift can only set bit 8, since a is reduced every step; XOR with the polynomial
        // clears it, e.g. 0x80 shifted is 0x100, reduced to 0x1D.
        if ((a & 0x100U) != 0) {
            a ^= kPolynomial;
        }
        b >>= 1U;
    }
    return static_cast<std::uint8_t>(product);
}

struct Tables {
    GfMulTable mul{};
    std::array<std::uint8_t, 256> inverse{};

    Tables() {
        for (unsigned a = 0; a < 256; ++a) {
            for (unsigned b = 0; b < 256; ++b) {
                mul[a][b] = SlowMul(a, b);
                // Each non-zero a has exactly one such b; 0 has none, so inverse[0] keeps its zero
                // initial value.
                if (mul[a][b] == 1) {
                    inverse[a] = static_cast<std::uint8_t>(b);
                }
            }
        }
    }
};

const Tables& TheTables() {
    // A function-local static is built once, even with concurrent first callers.
    static const Tables tables;
    return tables;
}

} // namespace

const GfMulTable& MulTable() {
    return TheTables().mul;
}

std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
    return TheTables().mul[a][b];
}

std::uint8_t GfInv(std::uint8_t a) {
    return TheTables().inverse[a];
}

std::uint8_t GeneratorCoefficient(unsigned dataPieces, unsigned row, unsigned col) {
    if (row < dataPieces) {
        return row == col ? 1 : 0;
    }
    // Here row >= dataPieces > col, so row XOR col is never 0; e.g. 4 data pieces, row 5, column 1
    // give GfInv(4).
    return GfInv(static_cast<std::uint8_t>((row ^ col) & 0xFFU));
}

bool Invert(const GfMatrix& m, GfMatrix& inverse) {
    const unsigned n = m.size;
    GfMatrix work = m;
    inverse.size = n;
    // Every row operation done on work is repeated on this identity, so when work becomes the
    // identity this holds m's inverse.
    inverse.cells.assign(std::size_t{n} * n, 0);
    for (unsigned i = 0; i < n; ++i) {
        inverse.At(i, i) = 1;
    }
    for (unsigned col = 0; col < n; ++col) {
        // A row at or below `col` with a non-zero entry in this column becomes the pivot row.
        unsigned pivot = col;
        while (pivot < n && work.At(pivot, col) == 0) {
            ++pivot;
        }
        if (pivot == n) {
            // The output may be left partly eliminated.
            return false;
        }
        if (pivot != col) {
            for (unsigned c = 0; c < n; ++c) {
                std::swap(work.At(pivot, c), work.At(col, c));
                std::swap(inverse.At(pivot, c), inverse.At(col, c));
            }
        }
        const std::uint8_t scale = GfInv(work.At(col, col));
        for (unsigned c = 0; c < n; ++c) {
            work.At(col, c) = GfMul(work.At(col, c), scale);
            inverse.At(col, c) = GfMul(inverse.At(col, c), scale);
        }
        for (unsigned row = 0; row < n; ++row) {
            const std::uint8_t factor = work.At(row, col);
            if (row == col || factor == 0) {
                continue;
            }
            for (unsigned c = 0; c < n; ++c) {
                // Subtraction is XOR in this field.
                work.At(row, c) ^= GfMul(factor, work.At(col, c));
                inverse.At(row, c) ^= GfMul(factor, inverse.At(col, c));
            }
        }
    }
    return true;
}

} // namespace quellmar::recovery
