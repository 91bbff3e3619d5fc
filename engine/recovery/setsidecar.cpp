/*
 * Writes a set's shape line and member digest lines for the checksum file, and reads them back.
 * ParseSidecarSet scans the text twice: its own loop finds the tagged shape comment lines, then
 * ParseSidecarLines yields the checksum lines, whose names MemberIndexOf maps to member indices.
 * Lines that disagree are not believed: a doubtful shape is dropped, and a member listed with two
 * different digests ends with no digest and is recorded in `conflicting`.
 */
#include "engine/recovery/setsidecar.h"

#include "engine/format/unitfile.h"

#include <algorithm>
#include <charconv>

namespace quellmar::recovery {

namespace {

constexpr std::string_view kShapeTag = "# quellmar-set ";

// A decimal number without leading zeros ("0" itself excepted), all of `text`.
std::optional<std::uint64_t> Decimal(std::string_view text) {
    // Empty text and leading zeros are refused, so "07" fails while "0" passes.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for 64 bits sets ec, and trailing non-digits such as "12a" leave end
    // short; both give none.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "key=value" at the front of `text`, then a blank or the end.
std::optional<std::uint64_t> TakeField(std::string_view& text, std::string_view key) {
    // The key must be followed at once by '=', so "unit-sizes=1" does not match "unit-size".
    if (text.substr(0, key.size()) != key || text.substr(key.size(), 1) != "=") {
        return std::nullopt;
    }
    text.remove_prefix(key.size() + 1);
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::optional<std::uint64_t> value = Decimal(text.substr(0, end));
    // Consumes one blank after the value, so the fields must come in order, one blank apart; the
    // text advances even when the value is bad.
    text.remove_prefix(end == text.size() ? end : end + 1);
    return value;
}

std::optional<SetShape> ParseShapeLine(std::string_view line) {
    line.remove_prefix(kShapeTag.size());
    const std::optional<std::uint64_t> length = TakeField(line, "source-length");
    const std::optional<std::uint64_t> unit = TakeField(line, "unit-size");
    const std::optional<std::uint64_t> last = TakeField(line, "last-index");
    // Any text after last-index, such as an extra field, refuses the line.
    if (!length || !unit || !last || !line.empty()) {
        return std::nullopt;
    }
    const std::optional<SetShape> shape = SetShape::Of(*length, *unit);
    // The recorded last index must be the derived one: length 1073741824 at unit 104857600
    // requires last-index=10.
    if (!shape || shape->lastIndex != *last) {
        return std::nullopt;
    }
    return shape;
}

} // namespace

std::string SidecarShapeLine(const SetShape& shape) {
    return std::string(kShapeTag) + "source-length=" + std::to_string(shape.sourceLength) +
           " unit-size=" + std::to_string(shape.unitSize) + " last-index=" + std::to_string(shape.lastIndex) +
           "\n";
}

std::string SidecarSetLines(std::string_view baseName, const SetShape& shape,
                            std::span<const Digest> memberDigests) {
    if (!shape.Valid() || memberDigests.size() != shape.Members()) {
        return {};
    }
    std::string text = SidecarShapeLine(shape);
    for (std::uint32_t i = 0; i < shape.Members(); ++i) {
        text += SidecarLine(memberDigests[i], MemberPath(baseName, i));
    }
    return text;
}

std::optional<std::uint32_t> MemberIndexOf(std::string_view fileName, std::string_view baseName) {
    const std::string prefix = MemberPath(baseName, 0).substr(0, baseName.size() + 4); // base + ".fs0"
    if (fileName.size() <= prefix.size() || fileName.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const std::string_view digits = fileName.substr(prefix.size());
    if (digits.size() > 3) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> index = Decimal(digits);
    // With base movie.avi, "movie.avi.fs00" gives 0 and "movie.avi.fs010" gives 10, while
    // "movie.avi.fs001" is refused for its leading zero.
    if (!index || *index >= kMaxSetMembers) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*index);
}

bool SidecarSet::AnyMember() const {
    return std::any_of(members.begin(), members.end(), [](const auto& d) { return d.has_value(); });
}

std::optional<Digest> SidecarSet::DigestOf(std::uint32_t index) const {
    // An index past the vector answers none, as an unnamed member does.
    return index < members.size() ? members[index] : std::nullopt;
}

SidecarSet ParseSidecarSet(std::string_view text, std::string_view baseName) {
    SidecarSet set;
    // The shape line is a comment: read apart from the checksum lines.
    std::string_view rest = text;
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (rest.substr(0, kBom.size()) == kBom) {
        rest.remove_prefix(kBom.size());
    }
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a newline is taken whole.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.substr(0, kShapeTag.size()) != kShapeTag) {
            continue;
        }
        const std::optional<SetShape> shape = ParseShapeLine(line);
        // An unreadable shape line, or a sound one that differs from an earlier one, makes the
        // shape doubtful; an identical repeat is accepted.
        if (!shape || (set.shape && *set.shape != *shape)) {
            set.shapeDoubtful = true;
        } else {
            set.shape = shape;
        }
    }
    // Doubt overrides: a sound shape read before or after the bad line is dropped too.
    if (set.shapeDoubtful) {
        set.shape.reset();
    }
    for (const SidecarListing& listing : ParseSidecarLines(text)) {
        const std::optional<std::uint32_t> index = MemberIndexOf(listing.name, baseName);
        if (!index) {
            continue;
        }
        if (set.members.size() <= *index) {
            // Indices below this one that no line names stay as empty slots.
            set.members.resize(*index + 1);
        }
        std::optional<Digest>& slot = set.members[*index];
        const bool conflicting =
            std::find(set.conflicting.begin(), set.conflicting.end(), *index) != set.conflicting.end();
        // Once an index is conflicting, every later line for it is ignored, even one that matches
        // an earlier digest.
        if (conflicting) {
            continue;
        }
        if (slot && *slot != listing.digest) {
            set.conflicting.push_back(*index);
            slot.reset();
        } else {
            slot = listing.digest;
        }
    }
    std::sort(set.conflicting.begin(), set.conflicting.end());
    return set;
}

} // namespace quellmar::recovery
