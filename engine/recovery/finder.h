// Members found by their content: a member that is not at its name (a browser saved it as
// "movie.avi (1).fs01", a download left it as "movie.avi.fs01.part", a host renamed it
// "download-3.bin") is looked for among the other files of the set's folder, by its recorded length,
// unit header and SHA-256, whatever its name.
//
// The folder is taken as hostile: only regular files in it are looked at (no symbolic link is
// followed, nothing below it is entered, a file whose identity changes between the look and the
// open is passed over), a file is hashed only when its length and its unit header already say it
// is the member sought, and every count of work is bounded.
#pragma once

#include "engine/format/sha256.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quellmar::recovery {

struct WantedMember {
    std::uint32_t index = 0;
    std::uint64_t fileSize = 0; // unit header and payload
    Digest digest{};            // of the whole file
};

struct FoundMember {
    std::uint32_t index = 0;
    std::string name; // in the folder
    std::string path;
};

struct FinderLimits {
    std::size_t maxNames = 100000;      // names of the folder looked at, in name order
    std::size_t maxHashedPerMember = 8; // files hashed in vain for one member before giving up on it
    std::uint64_t maxHashedBytes = 0;   // all files hashed together; 0: four times what is sought
};

struct FinderReport {
    std::vector<FoundMember> found; // by index
    std::size_t namesLooked = 0;
    std::size_t filesHashed = 0;
    bool limited = false; // a limit stopped the search before every name was looked at
};

// Looks in the folder `folder` for the members `wanted` of a set whose last index is `lastIndex`;
// names in `skip` (the set's own member names, already looked at) and the engine's temporary files
// are passed over. 0, or the error of opening or listing the folder; a file that cannot be read is
// passed over.
int FindMembersByContent(const std::string& folder, std::uint32_t lastIndex,
                         std::span<const WantedMember> wanted, std::span<const std::string> skip,
                         FinderReport& report, const FinderLimits& limits = {});

} // namespace quellmar::recovery
