// What a set's folder holds of a set, and how to make it whole: each member is found intact,
// damaged, missing or under another name; each recovery file usable, damaged, of another set or
// missing; and when members are lost, whether the usable recovery files are enough to rebuild them
// (and how many more would be needed). Then the rebuild itself, streaming the lost members' bytes
// (and a damaged recovery file's) into files the caller opened.
//
// What a member must be comes from the set's record: the recovery files' headers (shape and every
// member's SHA-256), or failing those the set's lines in the checksum file (setsidecar.h). Without
// a record the members are judged by their unit headers and lengths alone, as a join judges them,
// and nothing is looked for or rebuilt.
#pragma once

#include "engine/format/sha256.h"
#include "engine/platform/sysfile.h"
#include "engine/progress.h"
#include "engine/recovery/blockcoder.h"
#include "engine/recovery/decoder.h"
#include "engine/recovery/finder.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/recovery/setshape.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quellmar::recovery {

enum class MemberState {
    Intact,         // at its name and as recorded
    Damaged,        // something is at its name, but not the member (length, header or content)
    Missing,        // nothing at its name
    FoundElsewhere, // not right at its name, but found by its content under another name
};

struct MemberCheck {
    std::uint32_t index = 0;
    std::string path; // its own name in the set's folder
    MemberState state = MemberState::Missing;
    std::string foundPath;    // FoundElsewhere: the file that holds it
    std::string problem;      // Damaged: what is wrong, in words
    bool rebuildable = false; // Damaged or Missing, and the usable recovery files can rebuild it
    bool confirmed = true;    // Intact: its content was hashed (see PlanOptions::deferContent)
};

enum class RecoveryState {
    Usable,   // sound, of this set: a piece of the code
    Damaged,  // not usable: header, length or payload wrong, or not a recovery file at all
    OtherSet, // a sound recovery file, but of another set or another split of the same name
    Missing,  // the recovery files tell of it, but it is not there
};

struct RecoveryCheck {
    std::uint32_t index = 0; // from its name (Missing: the index it would have)
    std::string path;
    RecoveryState state = RecoveryState::Missing;
    std::string problem;          // in words, "" when none
    std::uint32_t piece = 0;      // Usable: recovery index from its header (normally `index`)
    std::uint64_t headerSize = 0; // Usable: where its payload starts
    Digest payloadDigest{};       // Usable: its payload's digest, from its header
    bool confirmed = true;        // Usable: its payload was hashed (see PlanOptions::deferContent)
};

enum class RecordSource { None, RecoveryFiles, Sidecar };

struct SetPlan {
    std::string base;     // the set's base path
    std::string baseName; // its file name
    std::string folder;
    RecordSource record = RecordSource::None;
    std::optional<SetShape> shape;
    std::uint32_t lastIndex = 0;                // of the set (from the record, or the members' headers)
    std::vector<std::optional<Digest>> digests; // recorded, per member
    std::optional<RecoveryHeader> recordHeader; // a sound header of the set's recovery files
    std::vector<MemberCheck> members;
    std::vector<RecoveryCheck> recovery; // in order of index
    std::vector<std::string> notes;      // disagreements and limits met, in words

    // Members neither intact nor found elsewhere.
    std::uint32_t Lost() const;
    // Distinct pieces among the usable recovery files.
    std::uint32_t UsableRecovery() const;
    bool Complete() const { return !members.empty() && Lost() == 0; }
    // Whether every lost member can be rebuilt from what is there.
    bool Rebuildable() const;
    // How many more usable recovery files a rebuild would need; 0 when none.
    std::uint32_t MoreNeeded() const;
    // The lost members' names, "、"-separated, for messages.
    std::string LostNames() const;
};

struct PlanOptions {
    bool findByContent = true;
    // Members of the recorded length whose unit header is right are taken as intact, and recovery
    // files of the set whose header is sound as usable, without their contents being read (they
    // are not `confirmed`). For a plan that is rebuilt from at once: the rebuild hashes every piece
    // as it reads it and the rest after it (RebuildFromPlan), so each is read once instead of
    // twice, and a piece that is not as recorded fails the rebuild. Such a plan cannot tell a
    // damaged member of the right length from an intact one: when it finds nothing lost, or
    // cannot rebuild, only a plan that reads everything is to be believed.
    bool deferContent = false;
    FinderLimits finder;
    const CancelFlag* cancel = nullptr;
};

// The base path of the set that `path` names a member (".fs0N"), a recovery file (".fsrN") or the
// checksum file (".sha256") of; none for any other name. The file need not exist.
std::optional<std::string> SetBaseOf(const std::string& path);

// Looks at the set with base path `base` in its folder and fills `plan`. 0 whatever state the set
// is in; the error of opening or listing the folder (with `error` in words), or ECANCELED.
int PlanSet(const std::string& base, SetPlan& plan, std::string& error, const PlanOptions& options = {});

// A file to rebuild, open for writing and empty, owned by the caller (in a split or a repair, a
// temporary of its transaction): it receives the whole file, byte for byte what the split wrote.
struct RebuildTarget {
    bool recoveryFile = false; // false: member `index`; true: recovery file `index`
    std::uint32_t index = 0;
    sys::File* file = nullptr;
};

// Rebuilds `targets` from the pieces `plan` found: intact members and members found elsewhere
// first, then usable recovery files, n of them in all. A member's file is its unit header, then its
// payload; its SHA-256 is checked against the record as it is written. A recovery file's payload is
// written, then its header (the set's, with its own index and payload digest). Every piece read is
// hashed as it is read and must still be what the plan found; the pieces the plan took on trust
// (not `confirmed`) and the rebuild does not need are read and hashed after it. 0; EINVAL when the
// plan cannot rebuild (no shape, too few pieces; a recovery file without a recorded header) or a
// target is out of range or given twice; EIO when a piece changed since the plan (its length or
// content differs, a piece taken on trust is not as recorded, or a rebuilt member does not match its
// record; `error` names it); ECANCELED; or
// the error of reading a piece or writing a target, with `error` in words.
int RebuildFromPlan(const SetPlan& plan, std::span<const RebuildTarget> targets, std::string& error,
                    const RebuildOptions& options = {});

} // namespace quellmar::recovery
