// The recovery code's arithmetic: the field, the generator matrix, inversion, and the two
// implementations of applying a matrix to blocks (ISA-L's and the portable one), which must give
// the same bytes as the definition and as each other.
#include "codeengines.h"
#include "engine/recovery/blockcoder.h"
#include "engine/recovery/gf256.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace quellmar::recovery {

namespace {

using test::Bytes;
using test::PrintTo;

TEST(Field, KnownProductsAndInverses) {
    // x^7 * x = x^8 = x^4 + x^3 + x^2 + 1 under the polynomial 0x11D.
    EXPECT_EQ(GfMul(0x80, 0x02), 0x1D);
    EXPECT_EQ(GfMul(0x02, 0x8E), 0x01);
    EXPECT_EQ(GfInv(0x02), 0x8E);
    EXPECT_EQ(GfInv(0x01), 0x01);
    EXPECT_EQ(GfInv(0x00), 0x00);
    EXPECT_EQ(GfMul(0x53, 0x00), 0x00);
}

TEST(Field, IsAFieldUnderThisPolynomial) {
    // Every non-zero element has an inverse, 2 generates all 255 of them, and multiplication
    // distributes over addition (XOR) and commutes.
    std::vector<bool> seen(256, false);
    std::uint8_t power = 1;
    for (int i = 0; i < 255; ++i) {
        EXPECT_FALSE(seen[power]) << "2^" << i << " repeats";
        seen[power] = true;
        power = GfMul(power, 2);
    }
    EXPECT_EQ(power, 1);
    for (unsigned a = 1; a < 256; ++a) {
        EXPECT_EQ(GfMul(static_cast<std::uint8_t>(a), GfInv(static_cast<std::uint8_t>(a))), 1) << a;
    }
    for (unsigned a = 0; a < 256; a += 7) {
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned c = 0; c < 256; c += 13) {
                const auto A = static_cast<std::uint8_t>(a);
                const auto B = static_cast<std::uint8_t>(b);
                const auto C = static_cast<std::uint8_t>(c);
                ASSERT_EQ(GfMul(A, B ^ C), GfMul(A, B) ^ GfMul(A, C)) << a << " " << b << " " << c;
                ASSERT_EQ(GfMul(A, B), GfMul(B, A));
            }
        }
    }
}

TEST(Generator, IsTheIdentityOverTheCauchyRowsOfIsal) {
    // Rows 3 … 7 of the generator of a code with 3 data pieces, as ISA-L's gf_gen_cauchy1_matrix
    // makes them for m = 8, k = 3 (recorded from it): 1 / (i XOR j).
    const std::uint8_t isal[5][3] = {
        {0xF4, 0x8E, 0x01}, {0x47, 0xA7, 0x7A}, {0xA7, 0x47, 0xBA}, {0x7A, 0xBA, 0x47}, {0xBA, 0x7A, 0xA7}};
    for (unsigned row = 0; row < 3; ++row) {
        for (unsigned col = 0; col < 3; ++col) {
            EXPECT_EQ(GeneratorCoefficient(3, row, col), row == col ? 1 : 0);
        }
    }
    for (unsigned row = 3; row < 8; ++row) {
        for (unsigned col = 0; col < 3; ++col) {
            EXPECT_EQ(GeneratorCoefficient(3, row, col), isal[row - 3][col]) << row << "," << col;
        }
    }
}

GfMatrix Product(const GfMatrix& a, const GfMatrix& b) {
    GfMatrix p{a.size, std::vector<std::uint8_t>(a.cells.size(), 0)};
    for (unsigned i = 0; i < a.size; ++i) {
        for (unsigned j = 0; j < a.size; ++j) {
            for (unsigned k = 0; k < a.size; ++k) {
                p.At(i, j) ^= GfMul(a.At(i, k), b.At(k, j));
            }
        }
    }
    return p;
}

TEST(Generator, AnyNRowsAreInvertible) {
    // Any n pieces of n + N give the data back: every choice of n rows of the generator inverts.
    struct Code {
        unsigned n;
        unsigned total; // n + N
    };
    std::mt19937 random(5);
    for (const Code code :
         {Code{1, 2}, Code{3, 8}, Code{10, 12}, Code{20, 40}, Code{254, 256}, Code{128, 256}}) {
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<unsigned> rows(code.total);
            std::iota(rows.begin(), rows.end(), 0U);
            std::shuffle(rows.begin(), rows.end(), random);
            rows.resize(code.n);
            GfMatrix m{code.n, std::vector<std::uint8_t>(std::size_t{code.n} * code.n)};
            for (unsigned i = 0; i < code.n; ++i) {
                for (unsigned j = 0; j < code.n; ++j) {
                    m.At(i, j) = GeneratorCoefficient(code.n, rows[i], j);
                }
            }
            GfMatrix inverse;
            ASSERT_TRUE(Invert(m, inverse)) << "n " << code.n << " trial " << trial;
            const GfMatrix identity = Product(m, inverse);
            for (unsigned i = 0; i < code.n; ++i) {
                for (unsigned j = 0; j < code.n; ++j) {
                    ASSERT_EQ(identity.At(i, j), i == j ? 1 : 0) << "n " << code.n << " trial " << trial;
                }
            }
        }
    }
}

TEST(Generator, SingularMatrixIsRefused) {
    // Two equal rows.
    GfMatrix m{3, {1, 2, 3, 4, 5, 6, 1, 2, 3}};
    GfMatrix inverse;
    EXPECT_FALSE(Invert(m, inverse));
}

// ---------------------------------------------------------------------------------------------
// Applying a matrix to blocks.

struct CoderCase {
    const char* label;
    unsigned rows;
    unsigned cols;
    std::size_t length;
};

// out[r] = sum over c of M[r][c] * in[c], from the definition, byte by byte.
std::vector<Bytes> Reference(const std::vector<std::uint8_t>& m, unsigned rows, unsigned cols,
                             const std::vector<Bytes>& in, std::size_t length) {
    std::vector<Bytes> out(rows, Bytes(length, 0));
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            for (std::size_t i = 0; i < length; ++i) {
                out[r][i] ^= GfMul(m[std::size_t{r} * cols + c], in[c][i]);
            }
        }
    }
    return out;
}

class BlockCoderTest : public ::testing::TestWithParam<std::tuple<CoderCase, CodeEngine>> {};

TEST_P(BlockCoderTest, ApplyAndUpdateGiveTheDefinitionsBytes) {
    const auto& [c, engine] = GetParam();
    if (!HaveEngine(engine)) {
        GTEST_SKIP() << EngineName(engine) << " is not part of this build";
    }
    std::mt19937 random(c.rows * 1000 + c.cols);
    std::vector<std::uint8_t> m(std::size_t{c.rows} * c.cols);
    for (auto& cell : m) {
        cell = static_cast<std::uint8_t>(random());
    }
    // The special coefficients 0 and 1 take shortcuts in the portable code.
    m[0] = 0;
    if (m.size() > 1) {
        m[1] = 1;
    }
    std::vector<Bytes> in;
    std::vector<const std::uint8_t*> inPtr;
    for (unsigned col = 0; col < c.cols; ++col) {
        in.push_back(test::RandomBytes(c.length, 100 + col));
    }
    for (const Bytes& b : in) {
        inPtr.push_back(b.data());
    }
    const std::vector<Bytes> expected = Reference(m, c.rows, c.cols, in, c.length);

    BlockCoder coder;
    ASSERT_EQ(coder.Prepare(engine, c.rows, c.cols, m), 0);
    // Outputs start as garbage: Apply overwrites them.
    std::vector<Bytes> out(c.rows, test::RandomBytes(c.length, 7));
    std::vector<std::uint8_t*> outPtr;
    for (Bytes& b : out) {
        outPtr.push_back(b.data());
    }
    coder.Apply(c.length, inPtr.data(), outPtr.data());
    EXPECT_EQ(out, expected);

    // The same from zero, one input after another.
    for (Bytes& b : out) {
        std::fill(b.begin(), b.end(), 0);
    }
    for (unsigned col = c.cols; col-- > 0;) {
        coder.Update(c.length, col, in[col].data(), outPtr.data());
    }
    EXPECT_EQ(out, expected);
}

// Lengths around the vector widths and the portable code's tiles; one row and one column; the
// widest matrices a code can have.
const CoderCase kCoderCases[] = {
    {"OneByte", 1, 1, 1},
    {"FifteenBytes", 2, 3, 15},
    {"SixteenBytes", 2, 3, 16},
    {"SeventeenBytes", 2, 3, 17},
    {"ThirtyOne", 3, 5, 31},
    {"ThirtyTwo", 3, 5, 32},
    {"SixtyFive", 4, 7, 65},
    {"SixRowsAtOnce", 6, 10, 1000},
    {"SevenRows", 7, 10, 1000},
    {"TileAndABit", 2, 4, 4096 + 13},
    {"LargeBlock", 2, 10, (1U << 20) + 7},
    {"ManyColumns", 2, 254, 300},
    {"ManyRows", 128, 3, 300},
};

std::string CoderName(const ::testing::TestParamInfo<std::tuple<CoderCase, CodeEngine>>& info) {
    const auto& [c, engine] = info.param;
    return std::string(c.label) + (engine == CodeEngine::Isal ? "_Isal" : "_Portable");
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlockCoderTest,
                         ::testing::Combine(::testing::ValuesIn(kCoderCases),
                                            ::testing::Values(CodeEngine::Portable, CodeEngine::Isal)),
                         CoderName);

TEST(BlockCoder, EnginesWriteTheSameBytes) {
    if (!HaveEngine(CodeEngine::Isal)) {
        GTEST_SKIP()
            << "this build has only the portable code (the known-answer tests hold it to ISA-L's bytes)";
    }
    // The generator's recovery rows of a few codes, applied by both to the same data.
    for (const unsigned n : {1U, 2U, 10U, 100U, 254U}) {
        const unsigned rows = std::min(256U - n, 6U);
        std::vector<std::uint8_t> m;
        for (unsigned r = 0; r < rows; ++r) {
            for (unsigned j = 0; j < n; ++j) {
                m.push_back(GeneratorCoefficient(n, n + r, j));
            }
        }
        const std::size_t length = 777;
        std::vector<Bytes> in;
        std::vector<const std::uint8_t*> inPtr;
        for (unsigned j = 0; j < n; ++j) {
            in.push_back(test::RandomBytes(length, j + 1));
        }
        for (const Bytes& b : in) {
            inPtr.push_back(b.data());
        }
        std::vector<Bytes> results;
        for (const CodeEngine engine : {CodeEngine::Isal, CodeEngine::Portable}) {
            BlockCoder coder;
            ASSERT_EQ(coder.Prepare(engine, rows, n, m), 0);
            std::vector<Bytes> out(rows, Bytes(length));
            std::vector<std::uint8_t*> outPtr;
            for (Bytes& b : out) {
                outPtr.push_back(b.data());
            }
            coder.Apply(length, inPtr.data(), outPtr.data());
            for (Bytes& b : out) {
                results.push_back(std::move(b));
            }
        }
        for (unsigned r = 0; r < rows; ++r) {
            EXPECT_EQ(results[r], results[rows + r]) << "n " << n << " row " << r;
        }
    }
}

TEST(BlockCoder, RefusesSizesOutsideTheCode) {
    BlockCoder coder;
    EXPECT_EQ(coder.Prepare(CodeEngine::Portable, 0, 1, {}), EINVAL);
    EXPECT_EQ(coder.Prepare(CodeEngine::Portable, 1, 257, std::vector<std::uint8_t>(257)), EINVAL);
    EXPECT_EQ(coder.Prepare(CodeEngine::Portable, 2, 2, std::vector<std::uint8_t>(3)), EINVAL);
    if (!HaveEngine(CodeEngine::Isal)) {
        EXPECT_EQ(coder.Prepare(CodeEngine::Isal, 1, 1, {1}), ENOSYS);
    }
}

} // namespace
} // namespace quellmar::recovery
