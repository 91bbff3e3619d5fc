#include "engine/recovery/decoder.h"

#include "engine/format/unitfile.h"
#include "engine/recovery/gf256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quellmar::recovery {

namespace {

constexpr std::size_t kAlign = 4096;

bool Distinct(std::vector<std::uint32_t> pieces) {
    std::sort(pieces.begin(), pieces.end());
    return std::adjacent_find(pieces.begin(), pieces.end()) == pieces.end();
}

} // namespace

int FilePieceReader::Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    std::size_t inFile = 0;
    if (offset < length_) {
        inFile = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
        std::size_t got = 0;
        if (int err = sys::ReadAt(file_, start_ + offset, data, inFile, got)) {
            return err;
        }
        if (got != inFile) {
            return EIO; // the file was cut while it was read
        }
    }
    std::memset(data + inFile, 0, size - inFile);
    return 0;
}

namespace {

// The coefficients that give each wanted piece from the n pieces at hand: the rows of the pieces at
// hand, inverted, give the data pieces from them; the generator's row of each wanted piece times
// that inverse gives the wanted piece from them. False only for pieces that are not distinct.
bool DecodeMatrix(std::uint32_t n, const std::vector<AvailablePiece>& chosen,
                  const std::vector<std::uint32_t>& out, std::vector<std::uint8_t>& decode) {
    GfMatrix rows;
    rows.size = n;
    rows.cells.resize(std::size_t{n} * n);
    for (std::uint32_t k = 0; k < n; ++k) {
        for (std::uint32_t j = 0; j < n; ++j) {
            rows.At(k, j) = GeneratorCoefficient(n, chosen[k].piece, j);
        }
    }
    GfMatrix inverse;
    if (!Invert(rows, inverse)) {
        return false;
    }
    const auto w = static_cast<std::uint32_t>(out.size());
    decode.assign(std::size_t{w} * n, 0);
    for (std::uint32_t i = 0; i < w; ++i) {
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint8_t g = GeneratorCoefficient(n, out[i], j);
            if (g == 0) {
                continue;
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                decode[std::size_t{i} * n + k] ^= GfMul(g, inverse.At(j, k));
            }
        }
    }
    return true;
}

// One chunk of every wanted piece rebuilt from the inputs' chunks and written.
int WriteStripe(const SetShape& shape, const std::vector<std::uint32_t>& out, std::uint64_t offset,
                std::size_t take, BlockCoder& coder, const std::vector<const std::uint8_t*>& inputs,
                const std::vector<std::uint8_t*>& outputs, RebuildSink& sink) {
    const std::uint32_t n = shape.Members();
    coder.Apply(take, inputs.data(), outputs.data());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A member ends at its payload's length; the padding is not part of it.
        const std::uint64_t length = out[i] < n ? shape.PayloadOf(out[i]) : shape.PieceLength();
        if (offset >= length) {
            continue;
        }
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(take, length - offset));
        if (int err = sink.Write(out[i], offset, outputs[i], part)) {
            return err;
        }
    }
    return 0;
}

// The pieces read and written a chunk at a time: n inputs and the outputs in one buffer.
int Stream(const SetShape& shape, const std::vector<AvailablePiece>& chosen,
           const std::vector<std::uint32_t>& out, BlockCoder& coder, RebuildSink& sink,
           const RebuildOptions& options) {
    const std::uint32_t n = shape.Members();
    const auto w = static_cast<std::uint32_t>(out.size());
    const std::uint64_t pieceLength = shape.PieceLength();
    std::size_t chunk = static_cast<std::size_t>(kMaxBufSize) / (n + w);
    chunk = std::max(kAlign, chunk / kAlign * kAlign);
    chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, pieceLength));
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[chunk * (n + w)]);
    if (!buffer) {
        return ENOMEM;
    }
    std::vector<const std::uint8_t*> inputs(n);
    std::vector<std::uint8_t*> outputs(w);
    for (std::uint32_t k = 0; k < n; ++k) {
        inputs[k] = buffer.get() + chunk * k;
    }
    for (std::uint32_t i = 0; i < w; ++i) {
        outputs[i] = buffer.get() + chunk * (n + i);
    }
    for (std::uint64_t offset = 0; offset < pieceLength;) {
        if (options.cancel != nullptr && options.cancel->load()) {
            return ECANCELED;
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk, pieceLength - offset));
        for (std::uint32_t k = 0; k < n; ++k) {
            if (int err = chosen[k].reader->Read(offset, const_cast<std::uint8_t*>(inputs[k]), take)) {
                return err;
            }
        }
        // The readers check what they read (hash it) while the pieces are rebuilt and written: the
        // first part of them on a thread of their own, the rest after the writes, so that two
        // processors share the hashing. Both are done before the buffer is read into again.
        const auto check = [&](std::uint32_t from, std::uint32_t to) {
            for (std::uint32_t k = from; k < to; ++k) {
                chosen[k].reader->Check(offset, inputs[k], take);
            }
        };
        const std::uint32_t aside = std::min(n, (n + w) / 2);
        std::thread helper;
        try {
            helper = std::thread(check, 0, aside);
        } catch (const std::system_error&) {
            check(0, aside);
        }
        const int err = WriteStripe(shape, out, offset, take, coder, inputs, outputs, sink);
        check(aside, n);
        if (helper.joinable()) {
            helper.join();
        }
        if (err != 0) {
            return err;
        }
        offset += take;
        if (options.progress) {
            options.progress(offset);
        }
    }
    return 0;
}

} // namespace

int RebuildPieces(const SetShape& shape, std::span<const AvailablePiece> available,
                  std::span<const std::uint32_t> wanted, RebuildSink& sink, const RebuildOptions& options) {
    if (!shape.Valid() || wanted.empty()) {
        return EINVAL;
    }
    const std::uint32_t n = shape.Members();
    std::vector<AvailablePiece> chosen(available.begin(), available.end());
    std::vector<std::uint32_t> numbers;
    for (const AvailablePiece& p : chosen) {
        if (p.piece >= kMaxCodePieces || p.reader == nullptr) {
            return EINVAL;
        }
        numbers.push_back(p.piece);
    }
    const std::vector<std::uint32_t> out(wanted.begin(), wanted.end());
    if (!Distinct(numbers) || !Distinct(out) || chosen.size() < n ||
        std::any_of(out.begin(), out.end(), [](std::uint32_t p) { return p >= kMaxCodePieces; })) {
        return EINVAL;
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const AvailablePiece& a, const AvailablePiece& b) { return a.piece < b.piece; });
    chosen.resize(n);
    std::vector<std::uint8_t> decode;
    if (!DecodeMatrix(n, chosen, out, decode)) {
        return EINVAL; // cannot happen with distinct pieces of this code
    }
    BlockCoder coder;
    if (int err = coder.Prepare(options.engine, static_cast<std::uint32_t>(out.size()), n, decode)) {
        return err;
    }
    return Stream(shape, chosen, out, coder, sink, options);
}

} // namespace quellmar::recovery
