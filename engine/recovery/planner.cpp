#include "engine/recovery/planner.h"

#include "engine/format/unitfile.h"
#include "engine/ops/pipeline.h"
#include "engine/recovery/setsidecar.h"
#include "engine/text/messages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>

namespace quellmar::recovery {

namespace {

constexpr std::size_t kHashStep = std::size_t{1} << 20;

// What is wrong with the payload of the recovery file at `path`, whose header was read as
// `header`: "" when it is all there, has the header's digest and is still that piece of that set.
std::string PayloadProblem(const std::string& path, const RecoveryHeader& header) {
    sys::File file;
    sys::FileInfo info;
    if (int err = sys::OpenRegularForReading(path, file, info)) {
        return msg::Unreadable(msg::ErrorReason(err));
    }
    const RecoveryFileCheck full = ReadRecoveryFile(file, info.size, true);
    if (full.error != 0) {
        return msg::Unreadable(msg::ErrorReason(full.error));
    }
    if (!full.Usable() || full.header.SetId() != header.SetId() || full.header.index != header.index ||
        full.header.payloadDigest != header.payloadDigest) {
        return msg::kContentMismatch;
    }
    return {};
}

// A file at a member's name, as far as it has been looked at.
struct NamedFile {
    bool present = false;
    bool regular = false;
    int openError = 0;
    sys::FileInfo info;
    std::optional<UnitHeader> header;
    bool hashed = false;
    std::optional<Digest> digest; // none when it could not be read whole
};

class Planner {
public:
    Planner(SetPlan& plan, const PlanOptions& options)
        : plan_(plan)
        , options_(options) {}

    int Run(std::string& error);

private:
    bool Cancelled() const { return options_.cancel != nullptr && options_.cancel->load(); }
    void LookAtMemberNames(const std::vector<std::string>& names);
    void ReadRecoveryFiles(const std::vector<std::string>& names);
    void ReadSidecar();
    const std::optional<Digest>& DigestOfNamed(std::uint32_t index);
    void HashAhead(const SetShape& shape);
    void HashNamed(const std::vector<std::uint32_t>& indices);
    void ChooseRecord();
    std::size_t Score(const RecoveryHeader& header);
    bool NamedIs(std::uint32_t index, const SetShape& shape, const Digest& digest);
    void TakeRecoveryRecord(const RecoveryHeader& chosen);
    void TakeSidecarRecord();
    void GuessLastIndex();
    void CheckMembers();
    void FindElsewhere(const std::vector<std::string>& names);
    void CheckRecoveryFiles();

    SetPlan& plan_;
    const PlanOptions& options_;
    sys::Folder dir_;
    std::map<std::uint32_t, NamedFile> named_; // files at member names, by index
    struct RecoveryFile {
        std::uint32_t index = 0;
        std::string name;
        bool regular = false;
        RecoveryFileCheck check;
        std::uint64_t size = 0;
    };
    std::vector<RecoveryFile> recoveryFiles_;
    std::optional<SidecarSet> sidecar_;
};

int Planner::Run(std::string& error) {
    if (int err = dir_.Open(plan_.folder)) {
        error = msg::CannotOpenFolder(plan_.folder, msg::ErrorReason(err));
        return err;
    }
    std::vector<std::string> names;
    if (int err = dir_.List(names)) {
        error = msg::CannotOpenFolder(plan_.folder, msg::ErrorReason(err));
        return err;
    }
    std::sort(names.begin(), names.end());
    LookAtMemberNames(names);
    ReadRecoveryFiles(names);
    ReadSidecar();
    ChooseRecord();
    if (Cancelled()) {
        return ECANCELED;
    }
    CheckMembers();
    if (Cancelled()) {
        return ECANCELED;
    }
    FindElsewhere(names);
    CheckRecoveryFiles();
    if (Cancelled()) {
        return ECANCELED;
    }
    const bool rebuildable = plan_.Rebuildable();
    for (MemberCheck& m : plan_.members) {
        m.rebuildable = rebuildable && (m.state == MemberState::Damaged || m.state == MemberState::Missing);
    }
    return 0;
}

void Planner::LookAtMemberNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::optional<std::uint32_t> index = MemberIndexOf(name, plan_.baseName);
        if (!index) {
            continue;
        }
        NamedFile& f = named_[*index];
        f.present = true;
        sys::FileInfo seen;
        if (dir_.Lstat(name, seen) != 0 || seen.type != sys::FileType::Regular) {
            continue;
        }
        sys::File file;
        if ((f.openError = sys::OpenRegularForReading(dir_.PathOf(name), file, f.info)) != 0) {
            continue;
        }
        if (f.info.id != seen.id) {
            continue; // replaced since it was looked at
        }
        f.regular = true;
        std::array<std::uint8_t, kUnitHeaderSize> head{};
        std::size_t got = 0;
        if ((f.openError = sys::ReadAt(file, 0, head.data(), head.size(), got)) != 0) {
            continue;
        }
        f.header = UnitHeader::Decode(std::span<const std::uint8_t>(head.data(), got));
    }
}

const std::optional<Digest>& Planner::DigestOfNamed(std::uint32_t index) {
    HashNamed({index});
    return named_[index].digest;
}

// The files at member names whose digests a record of `shape` will be asked for (those of the
// right length), hashed before they are asked for: together they go faster (see HashNamed).
void Planner::HashAhead(const SetShape& shape) {
    std::vector<std::uint32_t> indices;
    for (const auto& [index, f] : named_) {
        if (index <= shape.lastIndex && f.regular && !f.hashed &&
            f.info.size == shape.MemberFileSize(index)) {
            indices.push_back(index);
        }
    }
    HashNamed(indices);
}

// Hashes the files at the names of members `indices` that are not hashed yet. The files are read
// one after the other (a disk reads best in order), and each is hashed on a thread of its own
// beside the reading, two files at a time: on more than one processor the hashing, which takes
// longer than the reading, is shared out. A file that cannot be read whole, or that changed since
// it was first looked at, has no digest and its error is kept.
void Planner::HashNamed(const std::vector<std::uint32_t>& indices) {
    struct Hashing {
        NamedFile* file;
        std::unique_ptr<Sha256> hash;
        std::unique_ptr<BlockPipeline> pipeline; // after the hash it feeds: gone before it
    };
    std::deque<Hashing> hashing;
    const auto land = [](Hashing& h) {
        if (h.pipeline->Finish() == 0) {
            h.file->digest = h.hash->Final();
        }
    };
    for (const std::uint32_t index : indices) {
        const auto it = named_.find(index);
        if (it == named_.end() || it->second.hashed || !it->second.regular) {
            continue;
        }
        NamedFile& f = it->second;
        f.hashed = true;
        if (hashing.size() == 2) {
            land(hashing.front());
            hashing.pop_front();
        }
        sys::File file;
        sys::FileInfo info;
        if ((f.openError = sys::OpenRegularForReading(dir_.PathOf(MemberPath(plan_.baseName, index)), file,
                                                      info)) != 0) {
            continue;
        }
        if (info.id != f.info.id || info.size != f.info.size) {
            f.openError = EIO; // changed since it was first looked at
            continue;
        }
        Hashing h{&f, std::make_unique<Sha256>(), std::make_unique<BlockPipeline>()};
        if ((f.openError = h.pipeline->Start(kHashStep, 4, HashInto(*h.hash))) != 0) {
            continue;
        }
        for (std::uint64_t done = 0; done < info.size;) {
            if (Cancelled()) {
                f.openError = ECANCELED;
                break;
            }
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kHashStep, info.size - done));
            std::size_t got = 0;
            std::uint8_t* block = h.pipeline->Acquire();
            if ((f.openError = sys::ReadAt(file, done, block, want, got)) == 0 && got != want) {
                f.openError = EIO;
            }
            h.pipeline->Submit(got);
            if (f.openError != 0) {
                break;
            }
            done += got;
        }
        if (f.openError == 0) {
            hashing.push_back(std::move(h));
        }
    }
    for (Hashing& h : hashing) {
        land(h);
    }
}

void Planner::ReadRecoveryFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::optional<std::uint32_t> index = RecoveryIndexOf(name, plan_.baseName);
        if (!index) {
            continue;
        }
        RecoveryFile rf;
        rf.index = *index;
        rf.name = name;
        sys::FileInfo seen;
        if (dir_.Lstat(name, seen) == 0 && seen.type == sys::FileType::Regular) {
            sys::File file;
            sys::FileInfo info;
            rf.check.error = sys::OpenRegularForReading(dir_.PathOf(name), file, info);
            if (rf.check.error == 0 && info.id == seen.id) {
                rf.regular = true;
                rf.size = info.size;
                rf.check = ReadRecoveryFile(file, info.size, false);
            }
        }
        recoveryFiles_.push_back(std::move(rf));
    }
    std::sort(recoveryFiles_.begin(), recoveryFiles_.end(),
              [](const RecoveryFile& a, const RecoveryFile& b) { return a.index < b.index; });
}

void Planner::ReadSidecar() {
    const std::string path = dir_.PathOf(SidecarPath(plan_.baseName));
    sys::File file;
    sys::FileInfo info;
    if (sys::OpenRegularForReading(path, file, info) != 0 || info.size > kMaxSidecarFileSize) {
        return;
    }
    // Read with a bound of its own: a file that grows while it is read is not followed.
    std::string text(static_cast<std::size_t>(kMaxSidecarFileSize) + 1, '\0');
    std::size_t got = 0;
    if (sys::ReadFull(file, text.data(), text.size(), got) != 0 || got > kMaxSidecarFileSize) {
        return;
    }
    text.resize(got);
    sidecar_ = ParseSidecarSet(text, plan_.baseName);
}

void Planner::ChooseRecord() {
    // The sets the sound recovery files belong to, each judged by the members at their names that
    // match its record (and by the checksum file, when its member lines agree with it). A record
    // that no member there confirms is not believed while there are members to confirm it: a lone
    // recovery file of another split must not turn every member into a damaged one.
    std::map<Digest, const RecoveryHeader*> sets;
    for (const RecoveryFile& rf : recoveryFiles_) {
        if (rf.check.HeaderSound()) {
            sets.emplace(rf.check.header.SetId(), &rf.check.header);
        }
    }
    const bool membersThere = std::any_of(named_.begin(), named_.end(), [](const auto& entry) {
        return entry.second.regular && entry.second.header.has_value();
    });
    const RecoveryHeader* chosen = nullptr;
    std::size_t best = 0;
    bool tie = false;
    for (const auto& [id, header] : sets) {
        const std::size_t score = Score(*header);
        if (chosen == nullptr || score > best) {
            chosen = header;
            best = score;
            tie = false;
        } else if (score == best) {
            tie = true;
        }
    }
    if (chosen != nullptr && (tie || (best == 0 && membersThere))) {
        chosen = nullptr;
        plan_.notes.push_back(sets.size() > 1 ? msg::kRecoverySetsDisagree : msg::kRecoveryUnconfirmed);
    }
    if (chosen != nullptr) {
        TakeRecoveryRecord(*chosen);
    } else if (sidecar_ && sidecar_->AnyMember()) {
        TakeSidecarRecord();
    } else {
        GuessLastIndex();
    }
}

// How many members at their names match the record, and one more when the checksum file's member
// lines agree with it.
std::size_t Planner::Score(const RecoveryHeader& header) {
    if (!options_.deferContent) {
        HashAhead(header.shape);
    }
    std::size_t score = 0;
    for (std::uint32_t i = 0; i < header.shape.Members(); ++i) {
        if (NamedIs(i, header.shape, header.memberDigests[i])) {
            ++score;
        }
    }
    if (sidecar_ && sidecar_->AnyMember()) {
        bool agrees = true;
        for (std::uint32_t i = 0; i < header.shape.Members(); ++i) {
            const std::optional<Digest> listed = sidecar_->DigestOf(i);
            agrees = agrees && (!listed || *listed == header.memberDigests[i]);
        }
        score += agrees ? 1 : 0;
    }
    return score;
}

// Whether the file at member `index`'s name is that member of a set of `shape` whose digest is
// `digest`: by its content, or when contents are deferred by its length and unit header.
bool Planner::NamedIs(std::uint32_t index, const SetShape& shape, const Digest& digest) {
    const auto it = named_.find(index);
    if (it == named_.end() || !it->second.regular || it->second.info.size != shape.MemberFileSize(index)) {
        return false;
    }
    if (options_.deferContent) {
        const std::optional<UnitHeader>& header = it->second.header;
        return header && header->index == index && header->lastIndex == shape.lastIndex;
    }
    return DigestOfNamed(index) == digest;
}

void Planner::TakeRecoveryRecord(const RecoveryHeader& chosen) {
    plan_.record = RecordSource::RecoveryFiles;
    plan_.recordHeader = chosen;
    plan_.shape = chosen.shape;
    plan_.lastIndex = chosen.shape.lastIndex;
    plan_.digests.assign(chosen.memberDigests.begin(), chosen.memberDigests.end());
    // The largest N among the set's files: files of two splits of one source work together.
    for (const RecoveryFile& rf : recoveryFiles_) {
        if (rf.check.HeaderSound() && rf.check.header.SetId() == chosen.SetId()) {
            plan_.recordHeader->count = std::max(plan_.recordHeader->count, rf.check.header.count);
        }
    }
    if (sidecar_ && sidecar_->AnyMember()) {
        bool disagrees = sidecar_->shape && *sidecar_->shape != *plan_.shape;
        for (std::uint32_t i = 0; i < plan_.digests.size(); ++i) {
            const std::optional<Digest> listed = sidecar_->DigestOf(i);
            disagrees = disagrees || (listed && *listed != *plan_.digests[i]);
        }
        if (disagrees) {
            plan_.notes.push_back(msg::kSidecarSetDisagrees);
        }
    }
}

void Planner::TakeSidecarRecord() {
    plan_.record = RecordSource::Sidecar;
    plan_.shape = sidecar_->shape;
    plan_.lastIndex =
        plan_.shape ? plan_.shape->lastIndex : static_cast<std::uint32_t>(sidecar_->members.size() - 1);
    plan_.digests = sidecar_->members;
    plan_.digests.resize(plan_.lastIndex + 1);
}

// No record: the last index most of the members' headers give.
void Planner::GuessLastIndex() {
    std::map<std::uint32_t, std::size_t> votes;
    for (const auto& [index, f] : named_) {
        if (f.header) {
            ++votes[f.header->lastIndex];
        }
    }
    std::size_t most = 0;
    for (const auto& [last, count] : votes) {
        if (count > most) {
            most = count;
            plan_.lastIndex = last;
        }
    }
    if (most == 0) {
        plan_.lastIndex = named_.empty() ? 0 : named_.rbegin()->first;
    }
    plan_.notes.push_back(msg::kNoMemberChecksums);
}

void Planner::CheckMembers() {
    if (plan_.shape && !plan_.digests.empty() && !options_.deferContent) {
        HashAhead(*plan_.shape);
    }
    // Without a recorded shape, the lengths a split writes: every member but the last of the
    // length most of them have, the last of at least one byte and at most that.
    std::optional<std::uint64_t> unitPayload;
    if (!plan_.shape) {
        std::map<std::uint64_t, std::size_t> lengths;
        for (const auto& [index, f] : named_) {
            if (index < plan_.lastIndex && f.regular && f.info.size > kUnitHeaderSize) {
                ++lengths[f.info.size - kUnitHeaderSize];
            }
        }
        std::size_t most = 0;
        for (const auto& [length, count] : lengths) {
            if (count > most) {
                most = count;
                unitPayload = length;
            }
        }
    }
    for (std::uint32_t i = 0; i <= plan_.lastIndex; ++i) {
        MemberCheck m;
        m.index = i;
        m.path = plan_.base + MemberSuffix(i);
        const auto it = named_.find(i);
        if (it == named_.end() || !it->second.present) {
            m.state = MemberState::Missing;
            plan_.members.push_back(std::move(m));
            continue;
        }
        const NamedFile& f = it->second;
        m.state = MemberState::Damaged;
        const std::optional<Digest> recorded = i < plan_.digests.size() ? plan_.digests[i] : std::nullopt;
        if (!f.regular) {
            m.problem =
                f.openError != 0 ? msg::Unreadable(msg::ErrorReason(f.openError)) : msg::kNotRegularFile;
        } else if (f.openError != 0) {
            m.problem = msg::Unreadable(msg::ErrorReason(f.openError));
        } else if (!f.header) {
            m.problem = msg::kNoUnitHeader;
        } else if (f.header->index != i || f.header->lastIndex != plan_.lastIndex) {
            m.problem = msg::UnitHeaderMismatch(f.header->index, f.header->lastIndex, i, plan_.lastIndex);
        } else if (plan_.shape && f.info.size != plan_.shape->MemberFileSize(i)) {
            m.problem = msg::LengthMismatch(f.info.size, plan_.shape->MemberFileSize(i));
        } else if (!plan_.shape &&
                   (f.info.size <= kUnitHeaderSize ||
                    (unitPayload && i < plan_.lastIndex && f.info.size != kUnitHeaderSize + *unitPayload) ||
                    (unitPayload && i == plan_.lastIndex && f.info.size > kUnitHeaderSize + *unitPayload))) {
            const std::uint64_t want = unitPayload ? kUnitHeaderSize + *unitPayload : kUnitHeaderSize + 1;
            m.problem = msg::LengthMismatch(f.info.size, want);
        } else if (recorded && options_.deferContent) {
            m.state = MemberState::Intact;
            m.confirmed = false;
        } else if (recorded) {
            const std::optional<Digest>& digest = DigestOfNamed(i);
            if (!digest) {
                m.problem =
                    msg::Unreadable(msg::ErrorReason(named_[i].openError != 0 ? named_[i].openError : EIO));
            } else if (*digest != *recorded) {
                m.problem = msg::kContentMismatch;
            } else {
                m.state = MemberState::Intact;
            }
        } else {
            m.state = MemberState::Intact;
        }
        plan_.members.push_back(std::move(m));
    }
}

void Planner::FindElsewhere(const std::vector<std::string>& names) {
    if (!options_.findByContent || !plan_.shape) {
        return;
    }
    std::vector<WantedMember> wanted;
    for (MemberCheck& m : plan_.members) {
        if (m.state == MemberState::Intact || m.index >= plan_.digests.size() || !plan_.digests[m.index]) {
            continue;
        }
        const WantedMember w{m.index, plan_.shape->MemberFileSize(m.index), *plan_.digests[m.index]};
        // A file at another member's name (two members swapped) is looked at first: its digest may
        // be known already.
        for (auto& [index, f] : named_) {
            if (index == m.index || !f.regular || !f.header || f.header->index != m.index ||
                f.info.size != w.fileSize) {
                continue;
            }
            if (DigestOfNamed(index) == w.digest) {
                m.state = MemberState::FoundElsewhere;
                m.foundPath = dir_.PathOf(MemberPath(plan_.baseName, index));
                break;
            }
        }
        if (m.state != MemberState::FoundElsewhere) {
            wanted.push_back(w);
        }
    }
    if (wanted.empty()) {
        return;
    }
    // Names already judged by their place in the set are not looked at again.
    std::vector<std::string> skip;
    for (const std::string& name : names) {
        if (MemberIndexOf(name, plan_.baseName) || RecoveryIndexOf(name, plan_.baseName) ||
            name == SidecarPath(plan_.baseName)) {
            skip.push_back(name);
        }
    }
    FinderReport report;
    if (FindMembersByContent(plan_.folder, plan_.lastIndex, wanted, skip, report, options_.finder) != 0) {
        return;
    }
    for (const FoundMember& found : report.found) {
        MemberCheck& m = plan_.members[found.index];
        m.state = MemberState::FoundElsewhere;
        m.foundPath = found.path;
    }
}

void Planner::CheckRecoveryFiles() {
    std::set<std::uint32_t> usablePieces;
    std::set<std::uint32_t> named;
    const std::optional<Digest> setId =
        plan_.recordHeader ? std::optional<Digest>(plan_.recordHeader->SetId()) : std::nullopt;
    for (RecoveryFile& rf : recoveryFiles_) {
        named.insert(rf.index);
        RecoveryCheck c;
        c.index = rf.index;
        c.path = dir_.PathOf(rf.name);
        c.state = RecoveryState::Damaged;
        const RecoveryFileCheck& check = rf.check;
        if (!rf.regular) {
            c.problem =
                check.error != 0 ? msg::Unreadable(msg::ErrorReason(check.error)) : msg::kNotRegularFile;
        } else if (check.error != 0) {
            c.problem = msg::Unreadable(msg::ErrorReason(check.error));
        } else if (check.fault == HeaderFault::NotRecoveryFile) {
            c.problem = msg::kNotRecoveryFile;
        } else if (check.fault == HeaderFault::NewerVersion || check.fault == HeaderFault::UnknownCode) {
            c.problem = msg::kRecoveryNewerFormat;
        } else if (check.fault != HeaderFault::None) {
            c.problem = msg::kRecoveryHeaderDamaged;
        } else if (!setId || check.header.SetId() != *setId) {
            c.state = RecoveryState::OtherSet;
            c.problem = msg::kRecoveryOfOtherSet;
        } else if (!check.sizeRight) {
            c.problem = msg::LengthMismatch(rf.size, check.header.Size() + check.header.shape.PieceLength());
        } else {
            // Sound and of this set: now the payload is worth reading (unless the rebuild will).
            const std::string problem = options_.deferContent ? "" : PayloadProblem(c.path, check.header);
            if (!problem.empty()) {
                c.problem = problem;
            } else if (!usablePieces.insert(check.header.index).second) {
                c.problem = msg::kRecoveryDuplicate;
            } else {
                c.state = RecoveryState::Usable;
                c.confirmed = !options_.deferContent;
                c.piece = check.header.index;
                c.headerSize = check.header.Size();
                c.payloadDigest = check.header.payloadDigest;
                if (check.header.index != rf.index) {
                    plan_.notes.push_back(msg::RecoveryIndexMismatch(c.path, check.header.index));
                }
            }
        }
        plan_.recovery.push_back(std::move(c));
    }
    if (plan_.recordHeader) {
        for (std::uint32_t r = 0; r < plan_.recordHeader->count; ++r) {
            if (named.count(r) == 0 && usablePieces.count(r) == 0) {
                RecoveryCheck c;
                c.index = r;
                c.path = plan_.base + RecoverySuffix(r);
                c.state = RecoveryState::Missing;
                plan_.recovery.push_back(std::move(c));
            }
        }
    }
    std::stable_sort(plan_.recovery.begin(), plan_.recovery.end(),
                     [](const RecoveryCheck& a, const RecoveryCheck& b) { return a.index < b.index; });
}

// Reads a piece and hashes what it read (in order from its start, as the rebuild reads), so that
// a piece that changed since the plan looked at it is caught: a rebuilt recovery file has nothing
// else to be checked against.
class VerifyingReader : public PieceReader {
public:
    VerifyingReader(sys::File& file, std::uint64_t start, std::uint64_t length,
                    std::span<const std::uint8_t> head, const Digest& expected)
        : reader_(file, start, length)
        , length_(length)
        , expected_(expected) {
        hash_.Update(head.data(), head.size());
    }
    int Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
        return reader_.Read(offset, data, size);
    }
    void Check(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (offset < length_) {
            inOrder_ = inOrder_ && offset == next_;
            const auto inside = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
            hash_.Update(data, inside);
            next_ = offset + inside;
        }
    }
    // Whether every byte was read, in order, and they are the recorded ones.
    bool Matches() { return inOrder_ && next_ == length_ && hash_.Final() == expected_; }

private:
    FilePieceReader reader_;
    std::uint64_t length_;
    Digest expected_;
    Sha256 hash_;
    std::uint64_t next_ = 0;
    bool inOrder_ = true;
};

// Writes each target's bytes where they belong in its file, and hashes them as they go.
class TargetSink : public RebuildSink {
public:
    struct Target {
        sys::File* file = nullptr;
        std::uint64_t payloadStart = 0;
        std::unique_ptr<Sha256> hash;
    };
    explicit TargetSink(std::map<std::uint32_t, Target>& targets)
        : targets_(targets) {}
    int Write(std::uint32_t piece, std::uint64_t offset, const std::uint8_t* data,
              std::size_t size) override {
        Target& t = targets_.at(piece);
        t.hash->Update(data, size);
        if (int err = sys::Seek(*t.file, t.payloadStart + offset)) {
            return err;
        }
        return sys::WriteAll(*t.file, data, size);
    }

private:
    std::map<std::uint32_t, Target>& targets_;
};

} // namespace

std::uint32_t SetPlan::Lost() const {
    return static_cast<std::uint32_t>(std::count_if(members.begin(), members.end(), [](const MemberCheck& m) {
        return m.state == MemberState::Damaged || m.state == MemberState::Missing;
    }));
}

std::uint32_t SetPlan::UsableRecovery() const {
    return static_cast<std::uint32_t>(
        std::count_if(recovery.begin(), recovery.end(),
                      [](const RecoveryCheck& c) { return c.state == RecoveryState::Usable; }));
}

bool SetPlan::Rebuildable() const {
    return shape.has_value() && record == RecordSource::RecoveryFiles && !members.empty() &&
           Lost() <= UsableRecovery();
}

std::uint32_t SetPlan::MoreNeeded() const {
    const std::uint32_t lost = Lost();
    const std::uint32_t usable = record == RecordSource::RecoveryFiles ? UsableRecovery() : 0;
    return lost > usable ? lost - usable : 0;
}

std::string SetPlan::LostNames() const {
    std::string names;
    for (const MemberCheck& m : members) {
        if (m.state == MemberState::Damaged || m.state == MemberState::Missing) {
            names += (names.empty() ? "" : msg::kListSeparator) + msg::Quoted(FileNameOf(m.path));
        }
    }
    return names;
}

std::optional<std::string> SetBaseOf(const std::string& path) {
    const PathParts parts = SplitPath(path);
    const std::string base = parts.drive + parts.dir + parts.name;
    const std::string baseName = parts.name;
    const std::string fileName = parts.name + parts.ext;
    if (parts.name.empty()) {
        return std::nullopt;
    }
    if (MemberIndexOf(fileName, baseName) || RecoveryIndexOf(fileName, baseName) || parts.ext == ".sha256") {
        return base;
    }
    return std::nullopt;
}

int PlanSet(const std::string& base, SetPlan& plan, std::string& error, const PlanOptions& options) {
    plan = SetPlan{};
    error.clear();
    plan.base = base;
    plan.folder = FolderOf(base);
    plan.baseName = FileNameOf(base);
    if (plan.baseName.empty()) {
        error = msg::kNoSetName;
        return EINVAL;
    }
    Planner planner(plan, options);
    return planner.Run(error);
}

namespace {

// A piece the rebuild reads: a member where it is, or a usable recovery file.
struct PieceSource {
    std::uint32_t piece;
    std::string path;
    std::uint64_t start;
    std::uint64_t length;
    std::uint64_t fileSize;
    Digest payloadDigest{}; // a recovery file's, from its header
};

// The pieces read: members where they are, then usable recovery files, n in all (fewer when the
// set has too few).
std::vector<PieceSource> ChooseSources(const SetPlan& plan) {
    const SetShape& shape = *plan.shape;
    const std::uint32_t n = shape.Members();
    std::vector<PieceSource> sources;
    for (const MemberCheck& m : plan.members) {
        if (sources.size() < n &&
            (m.state == MemberState::Intact || m.state == MemberState::FoundElsewhere)) {
            sources.push_back(PieceSource{m.index, m.state == MemberState::Intact ? m.path : m.foundPath,
                                          kUnitHeaderSize, shape.PayloadOf(m.index),
                                          shape.MemberFileSize(m.index)});
        }
    }
    for (const RecoveryCheck& c : plan.recovery) {
        if (sources.size() < n && c.state == RecoveryState::Usable) {
            sources.push_back(PieceSource{RecoveryPiece(shape, c.piece), c.path, c.headerSize,
                                          shape.PieceLength(), c.headerSize + shape.PieceLength(),
                                          c.payloadDigest});
        }
    }
    return sources;
}

// The sources opened, each behind a reader that checks it against what the plan recorded of it.
struct OpenSources {
    std::vector<sys::File> files;
    std::vector<std::unique_ptr<VerifyingReader>> readers;
    std::vector<AvailablePiece> available;
};

int Open(const SetPlan& plan, const std::vector<PieceSource>& sources, OpenSources& open,
         std::string& error) {
    const SetShape& shape = *plan.shape;
    const std::uint32_t n = shape.Members();
    open.files.resize(sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const PieceSource& source = sources[k];
        sys::FileInfo info;
        if (int err = sys::OpenRegularForReading(source.path, open.files[k], info)) {
            error = msg::CannotRead(source.path, msg::ErrorReason(err));
            return err;
        }
        if (info.size != source.fileSize) {
            error = msg::CannotRead(source.path, msg::LengthMismatch(info.size, source.fileSize));
            return EIO;
        }
        sys::AdviseSequential(open.files[k]);
        // A member is recorded with its unit header, a recovery file's payload alone.
        const bool member = source.piece < n;
        const auto head =
            UnitHeader{static_cast<std::uint8_t>(shape.lastIndex), static_cast<std::uint8_t>(source.piece)}
                .Encode();
        const std::span<const std::uint8_t> recordedHead =
            member ? std::span<const std::uint8_t>(head) : std::span<const std::uint8_t>();
        std::optional<Digest> expected =
            member && source.piece < plan.digests.size() ? plan.digests[source.piece] : std::nullopt;
        if (!member) {
            expected = source.payloadDigest;
        }
        open.readers.push_back(std::make_unique<VerifyingReader>(open.files[k], source.start, source.length,
                                                                 recordedHead, expected.value_or(Digest{})));
        open.available.push_back(AvailablePiece{source.piece, open.readers.back().get()});
    }
    return 0;
}

// A recovery file the rebuild writes: the set's recorded header with its own index.
RecoveryHeader HeaderOf(const SetPlan& plan, std::uint32_t index) {
    RecoveryHeader header = *plan.recordHeader;
    header.index = index;
    header.count = std::max(header.count, index + 1);
    return header;
}

// The targets, with where each one's payload starts; a member's header written (and hashed)
// before its payload.
int PrepareTargets(const SetPlan& plan, std::span<const RebuildTarget> targets,
                   std::map<std::uint32_t, TargetSink::Target>& sinks, std::vector<std::uint32_t>& wanted,
                   std::string& error) {
    const SetShape& shape = *plan.shape;
    const std::uint32_t n = shape.Members();
    for (const RebuildTarget& t : targets) {
        const bool inRange =
            t.recoveryFile ? t.index < MaxRecoveryFiles(n) && plan.recordHeader : t.index < n;
        const std::uint32_t piece = t.recoveryFile ? RecoveryPiece(shape, t.index) : t.index;
        if (t.file == nullptr || !inRange || sinks.count(piece) != 0) {
            error = msg::kRebuildBadTarget;
            return EINVAL;
        }
        TargetSink::Target& sink = sinks[piece];
        sink.file = t.file;
        sink.hash = std::make_unique<Sha256>();
        if (t.recoveryFile) {
            sink.payloadStart = HeaderOf(plan, t.index).Size();
        } else {
            const auto head =
                UnitHeader{static_cast<std::uint8_t>(shape.lastIndex), static_cast<std::uint8_t>(t.index)}
                    .Encode();
            sink.hash->Update(head.data(), head.size());
            sink.payloadStart = kUnitHeaderSize;
            if (int err = sys::Seek(*t.file, 0);
                err != 0 || (err = sys::WriteAll(*t.file, head.data(), head.size())) != 0) {
                error = msg::RebuiltWriteFailed(plan.base + MemberSuffix(t.index), msg::ErrorReason(err));
                return err;
            }
        }
        wanted.push_back(piece);
    }
    return 0;
}

// A rebuilt member must have its recorded digest; a rebuilt recovery file gets its header, with
// the digest of the payload written.
int FinishTargets(const SetPlan& plan, std::span<const RebuildTarget> targets,
                  std::map<std::uint32_t, TargetSink::Target>& sinks, std::string& error) {
    const SetShape& shape = *plan.shape;
    for (const RebuildTarget& t : targets) {
        TargetSink::Target& s = sinks[t.recoveryFile ? RecoveryPiece(shape, t.index) : t.index];
        const Digest digest = s.hash->Final();
        if (!t.recoveryFile) {
            const std::optional<Digest> recorded =
                t.index < plan.digests.size() ? plan.digests[t.index] : std::nullopt;
            if (!recorded || digest != *recorded) {
                error = msg::RebuiltMismatch(plan.base + MemberSuffix(t.index));
                return EIO;
            }
            continue;
        }
        RecoveryHeader header = HeaderOf(plan, t.index);
        header.payloadDigest = digest;
        const std::vector<std::uint8_t> bytes = header.Encode();
        if (int err = sys::Seek(*t.file, 0);
            err != 0 || (err = sys::WriteAll(*t.file, bytes.data(), bytes.size())) != 0) {
            error = msg::RebuiltWriteFailed(plan.base + RecoverySuffix(t.index), msg::ErrorReason(err));
            return err;
        }
    }
    return 0;
}

// The recovery files the plan took on trust that the rebuild did not read, read now: a plan is only
// as good as what it says of every piece. (Members come first among the sources, so with a member
// lost every member there has been read.)
int ConfirmUnread(const SetPlan& plan, const std::vector<PieceSource>& sources, std::string& error) {
    for (const RecoveryCheck& c : plan.recovery) {
        const bool read = std::any_of(sources.begin(), sources.end(),
                                      [&](const PieceSource& s) { return s.path == c.path; });
        if (c.state != RecoveryState::Usable || c.confirmed || read) {
            continue;
        }
        RecoveryHeader header = *plan.recordHeader;
        header.index = c.piece;
        header.payloadDigest = c.payloadDigest;
        if (const std::string problem = PayloadProblem(c.path, header); !problem.empty()) {
            error = msg::CannotRead(c.path, problem);
            return EIO;
        }
    }
    return 0;
}

} // namespace

int RebuildFromPlan(const SetPlan& plan, std::span<const RebuildTarget> targets, std::string& error,
                    const RebuildOptions& options) {
    error.clear();
    if (!plan.Rebuildable() || targets.empty()) {
        error = msg::NotEnoughRecovery(plan.LostNames(), plan.UsableRecovery(), plan.MoreNeeded());
        return EINVAL;
    }
    const std::vector<PieceSource> sources = ChooseSources(plan);
    if (sources.size() < plan.shape->Members()) {
        error = msg::NotEnoughRecovery(plan.LostNames(), plan.UsableRecovery(), plan.MoreNeeded());
        return EINVAL;
    }
    OpenSources open;
    if (const int err = Open(plan, sources, open, error); err != 0) {
        return err;
    }
    std::map<std::uint32_t, TargetSink::Target> sinks;
    std::vector<std::uint32_t> wanted;
    if (const int err = PrepareTargets(plan, targets, sinks, wanted, error); err != 0) {
        return err;
    }
    TargetSink sink(sinks);
    if (int err = RebuildPieces(*plan.shape, open.available, wanted, sink, options)) {
        error = err == ECANCELED ? std::string(msg::kCancelled) : msg::RebuildFailed(msg::ErrorReason(err));
        return err;
    }
    // The pieces read must be the ones the plan found, or nothing rebuilt from them is right.
    for (std::size_t k = 0; k < sources.size(); ++k) {
        if (!open.readers[k]->Matches()) {
            error = msg::CannotRead(sources[k].path, msg::kContentMismatch);
            return EIO;
        }
    }
    if (const int err = ConfirmUnread(plan, sources, error); err != 0) {
        return err;
    }
    return FinishTargets(plan, targets, sinks, error);
}

} // namespace quellmar::recovery
