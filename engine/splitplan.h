// The checks before a split, in the order the split page makes them, shared by every front end:
// each turns the plan's refusal into its own words, and the count, the names and what already
// exists under them come from here. The source is measured anew each time a plan is made, so
// that a path edited by hand is judged by the file it names now.
#pragma once

#include "engine/cfgfileop.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

enum class SplitCheck {
    Ok,
    Conditions,       // no source or no destination given, or an empty source
    SourceUnreadable, // the source cannot be opened and measured (sourceError says why)
    UnitSizeInvalid,  // the size given is no size (nullopt)
    UnitTooLarge,     // a unit size of 0, or not smaller than the source
    TooManyMembers,   // more members than a set offers (count says how many)
};

struct SplitPlan {
    SplitCheck check = SplitCheck::Ok;
    int sourceError = 0;
    std::uint64_t srcLen = 0;
    std::uint64_t unitSize = 0;
    std::uint64_t count = 0; // known from TooManyMembers on
    std::string base;
    std::vector<std::string> members; // the paths the set will have, in index order
    std::string sidecar;              // the checksum file's path beside the set
    // The paths of those (members and the checksum file) that exist already; a split replaces
    // them, so the front ends ask first.
    std::vector<std::string> existing;
    FileStamp source; // the source as measured now
};

SplitPlan PlanSplit(std::string_view src, std::string_view destDir, std::optional<std::uint64_t> unitSize);

} // namespace quellmar
