// What a front end does after a split or a join on the user's request: deleting the source, or the
// members. Here, so that the rules that protect the data have one home: only what the operation
// wrote and read back is trusted, it is flushed to storage before anything goes, and only the very
// files the operation read are deleted.
#pragma once

#include "engine/ops/cfgfileop.h"

#include <string>

namespace quellmar {

struct AfterOutcome {
    enum class Status {
        Done,        // deleted
        NotVerified, // the operation did not read back what it wrote: nothing deleted
        NotOnDisk,   // what was written could not be flushed to storage: nothing deleted
        Changed,     // a file to delete is no longer the one the operation read: it stays
        NotDeleted,  // a deletion failed
    };
    Status status = Status::Done;
    std::string detail; // which file, and why
};

// After a verified split: flushes the members and the checksum file, then deletes the source if
// it is still the file that was split (same identity, size and modification time).
AfterOutcome DeleteSplitSource(const SplitResult& result);

// After a verified join: flushes the joined file, then deletes every member that is still the file
// that was read, and the checksum file the data was checked against.
AfterOutcome DeleteJoinedMembers(const JoinResult& result);

} // namespace quellmar
