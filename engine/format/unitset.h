// Opening a set of unit files for reading, and the checks that a set must pass before any of it
// is used: every member there and a regular file, its header's own index equal to its place, the
// same last index in every member, and the payload lengths a split writes (every member but the
// last of one length, the last of at least one byte and at most that).
#pragma once

#include "engine/format/unitfile.h"
#include "engine/platform/sysfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quellmar {

struct SetMember {
    std::string path;
    sys::File file; // open for reading, positioned after the header
    sys::FileInfo info;
    std::uint64_t payload = 0; // bytes after the header
};

struct UnitSet {
    std::string base;
    std::uint64_t lastIndex = 0;
    std::vector<SetMember> members;
    std::uint64_t unitPayload = 0;  // payload of each member but the last
    std::uint64_t totalPayload = 0; // the joined data's length
};

// Reads the unit header at the position of `file` (the start, for a file just opened) and leaves
// the file after it; `header` is none when the file is shorter or has no signature. 0 or the
// errno value of the read.
int ReadUnitHeader(sys::File& file, std::optional<UnitHeader>& header);

// Opens and checks every member of the set that `chosen` belongs to. Its folder is repaired first
// (transaction.h; what the repair found goes to `notes`): a set that a dead run's commit left in
// part is never read. A set that another run is changing is refused, and so is one whose names
// lead to other files once every member is open (a change made while they were opened). 0,
// ERR_UNIT_MISSING (a member is not there) or ERR_FAIL (the chosen file is no unit file, the
// set is damaged or being changed); `error` then names the file and what is wrong with it.
int OpenUnitSet(const std::string& chosen, UnitSet& set, std::string& error, std::vector<std::string>& notes);

} // namespace quellmar
