// TCFGFILEOP: the file-operation object. It splits a source into a set of unit files, joins a
// set back, checks a set, measures files, and offers a few settings-file and byte-access
// operations on one remembered file. It reports failure only through its results (and
// LastError()); it never throws (memory that runs out is a failure like any other; only what the
// caller's progress display throws goes back to the caller), shows a message or ends the process.
//
// What every split and join promises: a failure, a cancellation and an interrupt leave the
// folders as they were (no new file, no temporary, an older set or an existing output
// untouched); a run killed outright is repaired by the next split, join or check that looks at
// the folder, before it reads anything there (see transaction.h). An output written in place
// (JoinResult::inPlace) keeps its older content in a backup until the new content is complete.
#pragma once

#include "engine/format/errors.h"
#include "engine/format/sha256.h"
#include "engine/platform/sysfile.h"
#include "engine/progress.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quellmar {

// A file as an operation read it: what it is, how long, and when it last changed.
struct FileStamp {
    sys::FileId id;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp StampOf(const sys::FileInfo& info);

struct SplitOptions {
    bool replace = true;   // files of an older set under the new set's names are replaced
    bool verify = false;   // the new set is read back from storage and compared before it commits
    bool checksum = false; // <base>.sha256 is written beside the set
    // Recovery files <base>.fsr0 … written beside the set in the same pass (0: none). With any,
    // the checksum file is written too, with a line for each member.
    std::uint32_t recovery = 0;
};

// What a split wrote. Filled when Tarvosk returns 0.
struct SplitResult {
    std::string source;                // the source's path as given
    FileStamp sourceStamp;             // the source as the split read it
    std::string base;                  // the set's base path
    std::vector<std::string> members;  // the members written, in index order
    std::string sidecar;               // the checksum file written, or ""
    std::vector<std::string> recovery; // the recovery files written, in index order
    std::string sidecarNote;           // why no checksum file was written though one was asked for
    std::optional<Digest> digest;      // the source's SHA-256, when it was computed
    bool verified = false;             // read back from storage and found equal
    std::string notOnDisk;             // why the set may not be on storage yet, or "" when it is
};

struct JoinOptions {
    bool replace = true;    // an existing output is replaced
    bool verify = false;    // the output is read back from storage and compared before it commits
    bool useSidecar = true; // a checksum file beside the set is checked against the joined data
};

// What a join wrote. Filled when FileJoin succeeds.
struct JoinResult {
    std::string output;               // the output's path as given
    std::string written;              // the file that received the data (a symbolic link's target)
    std::string base;                 // the set's base path
    std::vector<std::string> members; // the members read, in index order
    std::vector<FileStamp> memberStamps;
    std::uint64_t lastIndex = 0;
    std::string sidecar;     // the checksum file the joined data was checked against, or ""
    std::string sidecarNote; // a checksum file beside the set without a line for it (unused), or ""
    bool replaced = false;   // an existing file was replaced
    bool verified = false;   // read back from storage and found equal
    bool inPlace = false;    // written into the existing file itself (it has other hard links),
                             // its older content kept in a backup until the new one was complete
    std::string notOnDisk;   // why the output's new name may not be on storage yet, or ""
    // Members that were lost (missing or damaged) and were rebuilt from the recovery files for
    // this join, in index order (their own paths; nothing is written at them).
    std::vector<std::string> rebuilt;
    // Members read from a file under another name, found by their recorded checksums: one note
    // each, in words.
    std::vector<std::string> foundElsewhere;
};

// What a repair of a set did, or why it could not. Filled by RepairSet, also when it fails.
struct RepairResult {
    std::string base;                   // the set's base path
    std::vector<std::string> rebuilt;   // members rebuilt at their names, in index order
    std::vector<std::string> rewritten; // recovery files written anew, in index order
    std::vector<std::string> notes;     // what the plan found besides (in words), one line each
    bool noRecord = false;              // no recorded checksums: the members were judged by their
                                        // headers and lengths alone, nothing could be rebuilt
    std::string lostNames;              // refused: the lost members, "、"-separated
    std::uint32_t more = 0;             // refused: how many more recovery files would be needed
    std::string notOnDisk;              // why the new names may not be on storage yet, or ""
};

// What a check of a set found. Filled by VerifySet, also when it fails.
struct VerifyResult {
    std::string base;
    std::uint64_t lastIndex = 0;
    std::uint64_t dataSize = 0;
    std::optional<Digest> digest; // SHA-256 of the joined data, when all of it could be read
    std::string sidecar;          // the checksum file found beside the set, or ""
    // Unusable: the file is there but cannot be used for the check (the check then fails).
    enum class SidecarCheck { None, Match, Mismatch, NoLine, Unusable };
    SidecarCheck sidecarCheck = SidecarCheck::None;
    std::string sidecarProblem; // Unusable: why
    bool compared = false;      // an original file was given and compared
    std::string mismatch;       // the first difference found, in words; "" when none

    // With a record of the members' digests (the recovery files' header, or the member lines of
    // the checksum file): every member of the set, as its file was found and read.
    struct MemberVerdict {
        enum class State { Intact, Damaged, Missing, FoundElsewhere };
        std::uint32_t index = 0;
        std::string path; // its own name
        State state = State::Intact;
        std::string foundPath;    // FoundElsewhere: the file that holds it (and was read)
        std::string problem;      // Damaged: what is wrong, in words
        bool rebuildable = false; // Damaged or Missing, and the usable recovery files can rebuild it
    };
    enum class Record { None, RecoveryFiles, Sidecar };
    Record record = Record::None;
    std::vector<MemberVerdict> members; // empty without a record
    std::uint32_t usableRecovery = 0;   // usable recovery files (distinct pieces)
    std::uint32_t recoveryNeeded = 0;   // more recovery files a rebuild of the lost members needs
};

class TCFGFILEOP {
public:
    TCFGFILEOP();
    virtual ~TCFGFILEOP();
    TCFGFILEOP(const TCFGFILEOP&) = delete;
    TCFGFILEOP& operator=(const TCFGFILEOP&) = delete;

    // Where operations report their progress; none by default. Not owned.
    void SetProgress(IProgress* progress) { progress_ = progress; }
    // The flag that asks a running operation to stop; none by default. Not owned. Read once per
    // buffer until the commit begins; from then on the operation completes.
    void SetCancelFlag(const CancelFlag* cancel) { cancel_ = cancel; }
    void SetSplitOptions(const SplitOptions& options) { splitOptions_ = options; }
    void SetJoinOptions(const JoinOptions& options) { joinOptions_ = options; }

    // Size in bytes of the regular file `name`; -1 when it cannot be opened for reading or is not
    // a regular file.
    std::int64_t GetFileLen(const char* name);

    // Splits `src` into unit files named destDir + separator + file name + ".fs0" + index,
    // `unitSize` payload bytes each (the last takes the rest). 0 when the whole set was written,
    // ERR_CANCELLED when stopped, ERR_FAIL otherwise; nothing new is left on disk unless 0.
    int Tarvosk(const char* src, const char* destDir, std::int64_t unitSize);

    // Joins the set that `unitPath` belongs to into `outPath`. Every member is opened and checked
    // before anything is written: its index, the set's last index, the payload lengths. The last
    // index of the set on success, ERR_UNIT_MISSING when a member is not there, ERR_CANCELLED
    // when stopped, ERR_FAIL on any other failure (a damaged set included). `outPath` is only
    // replaced when the whole set was joined. A set that records its members' checksums (recovery
    // files, or member lines in its checksum file) is planned first: members found under other
    // names are read there, and lost members that the recovery files can rebuild are rebuilt into
    // temporaries beside the output (LastJoin().rebuilt, .foundElsewhere); otherwise the lost
    // members are named and nothing is written (ERR_UNIT_MISSING when one is not there).
    int FileJoin(const char* unitPath, const char* outPath);

    // Checks the set that `unitPath` belongs to: the checks of FileJoin, every member read from
    // storage, the SHA-256 of the joined data, a checksum file beside the set, and with
    // `original` (nullptr: none) the joined data compared with that file byte for byte. With a
    // record of the members' digests every member file is hashed as it is read and compared with
    // it, a member not at its name is looked for by its content (and read there), and a missing or
    // damaged member does not end the check: all are judged (LastVerify().members). 0 when all
    // is well (members found elsewhere included), ERR_UNIT_MISSING when a member is not there,
    // ERR_CANCELLED when stopped, ERR_FAIL otherwise (LastVerify() says what differs).
    int VerifySet(const char* unitPath, const char* original);

    // Makes the set that `path` names a member, a recovery file or the checksum file of whole
    // again: members that are missing or damaged are rebuilt from the rest and the recovery files
    // (byte for byte what the split wrote), and recovery files that are damaged or missing are
    // written anew, all committed at once like a split's files (transaction.h). 0 when the set was
    // repaired or needed nothing; ERR_UNIT_MISSING when a member is missing and cannot be rebuilt;
    // ERR_CANCELLED when stopped; ERR_FAIL otherwise (damaged members and too few recovery files
    // included). LastRepair() says what was done or lacks.
    int RepairSet(const char* path);

    // Remembers `name` and opens it as a text stream for reading unless a stream is open.
    int OpenFile(const char* name);
    int CloseFile();
    // Read or write bytes at `offset` of the remembered file, opening and closing it on every
    // call. They need a successful OpenFile first.
    int ByteRead(std::int64_t offset, void* buf, std::int64_t len);
    int ByteWrite(std::int64_t offset, const void* buf, std::int64_t len);
    // The value of `key` in `section` of the remembered INI file; "" when missing.
    std::string ReadCfgFile(const char* section, const char* key);
    // Stores key=value in `section` of the remembered INI file.
    int WriteCfgFile(const char* section, const char* key, const char* value);
    // Writes `text` to the remembered file through a stream opened with `mode` ("a" when "").
    int WriteCfgFile(const char* text, const char* mode);

    const SplitResult& LastSplit() const { return split_; }
    const JoinResult& LastJoin() const { return join_; }
    const VerifyResult& LastVerify() const { return verify_; }
    const RepairResult& LastRepair() const { return repair_; }
    // After a split that returned 0: how many members it wrote.
    std::uint64_t SplitMembers() const { return split_.members.size(); }

    // Why the last failed operation failed: the operation, the path and the system's reason.
    const std::string& LastError() const { return error_; }
    // Whether the last split or join failed because what it read back from storage differed from
    // what it meant to write (or could not be read back).
    bool VerifyFailed() const { return verifyFailed_; }
    // What the last split or join found in the folder it wrote into and repaired or left alone
    // (left by runs that were killed); empty when nothing.
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    // Runs `operation` as the object's one operation at a time, with what the last one left
    // (error text, notes) cleared first; ERR_FAIL, touching nothing, while another one runs.
    template <typename Operation>
    int RunExclusive(Operation&& operation);
    int Fail(std::string message);
    int FailVerify(std::string message);
    // One split's phases and what they find (split.cpp).
    class SplitRun;
    int SplitFiles(const char* src, const char* destDir, std::int64_t unitSize);
    // One join's phases and what they find (join.cpp).
    class JoinRun;
    int JoinFiles(const char* unitPath, const char* outPath);
    // One check's reading and comparing (verify.cpp).
    class VerifyRun;
    int VerifyFiles(const char* unitPath, const char* original);
    // One repair's phases and what they find (repair.cpp).
    class RepairRun;
    int RepairFiles(const char* path);

    sys::File CfgStream;
    std::string CfgName;
    std::uint64_t SrcLen = 0;
    std::int64_t UnitSize = 0;
    std::uint64_t LastIndex = 0;
    std::uint64_t BufSize = 0;

    IProgress* progress_ = nullptr;
    const CancelFlag* cancel_ = nullptr;
    SplitOptions splitOptions_;
    JoinOptions joinOptions_;
    SplitResult split_;
    JoinResult join_;
    VerifyResult verify_;
    RepairResult repair_;
    std::atomic<bool> busy_{false};
    std::string error_;
    bool verifyFailed_ = false;
    std::vector<std::string> notes_;
};

} // namespace quellmar
