#include "engine/format/unitset.h"

#include "engine/format/errors.h"
#include "engine/format/unitfile.h"
#include "engine/text/messages.h"
#include "engine/transaction/transaction.h"

#include <array>
#include <cerrno>
#include <optional>
#include <span>

namespace quellmar {

namespace {

// Repairs the set's folder and checks that no other run is changing the set's names, or left them
// changed in part. 0, or ERR_FAIL with `error`.
int SettleFolder(const std::string& folder, const std::string& baseName, std::vector<std::string>& notes,
                 std::string& error) {
    FolderState state;
    RepairFolder(folder, notes, &state); // a folder that cannot be read: the opening says why
    for (const FolderState::Busy& busy : state.busy) {
        if (IsNameOfSet(busy.name, baseName)) {
            error = msg::Busy(sys::InFolder(folder, busy.name), busy.pid);
            return ERR_FAIL;
        }
    }
    for (const std::string& name : state.unsettled) {
        if (IsNameOfSet(name, baseName)) {
            error = msg::Unsettled(sys::InFolder(folder, name));
            return ERR_FAIL;
        }
    }
    return 0;
}

// The header of the member chosen, which names the set's last index and its own place.
int ReadChosen(const std::string& chosen, UnitHeader& header, sys::FileInfo& info, std::string& error) {
    sys::File file;
    if (int err = sys::OpenRegularForReading(chosen, file, info)) {
        error = msg::CannotOpen(msg::kKindMember, chosen, err);
        return ERR_FAIL;
    }
    std::optional<UnitHeader> read;
    if (int err = ReadUnitHeader(file, read)) {
        error = msg::ReadFailed(msg::kKindMember, chosen, err);
        return ERR_FAIL;
    }
    if (!read) {
        error = msg::NotAMember(chosen);
        return ERR_FAIL;
    }
    header = *read;
    return 0;
}

// Every member opened before any is used: a set that is not all there is refused before anything
// is written.
int OpenMembers(UnitSet& set, std::string& error) {
    set.members.reserve(set.lastIndex + 1);
    for (std::uint64_t i = 0; i <= set.lastIndex; ++i) {
        SetMember member;
        member.path = MemberPath(set.base, i);
        if (int err = sys::OpenRegularForReading(member.path, member.file, member.info)) {
            // Only a member that is not there is missing. Anything else is told as what it is:
            // no descriptors left, no permission, a file another program holds, not a file.
            error = msg::CannotOpen(msg::kKindMember, member.path, err);
            set.members.clear();
            return err == ENOENT || err == ENOTDIR ? ERR_UNIT_MISSING : ERR_FAIL;
        }
        set.members.push_back(std::move(member));
    }
    return 0;
}

// Each member's header: its own index, the set's last index.
int CheckHeaders(UnitSet& set, const std::string& chosen, std::string& error) {
    for (std::uint64_t i = 0; i <= set.lastIndex; ++i) {
        SetMember& member = set.members[i];
        std::optional<UnitHeader> header;
        if (int err = ReadUnitHeader(member.file, header)) {
            error = msg::ReadFailed(msg::kKindMember, member.path, err);
            return ERR_FAIL;
        }
        if (!header) {
            error = msg::NotAMember(member.path);
            return ERR_FAIL;
        }
        if (header->index != i) {
            error = msg::MemberIndexWrong(member.path, header->index, i);
            return ERR_FAIL;
        }
        if (header->lastIndex != set.lastIndex) {
            error = msg::MemberOfOtherSet(member.path, header->lastIndex, chosen, set.lastIndex);
            return ERR_FAIL;
        }
        member.payload = member.info.size - kUnitHeaderSize;
        sys::AdviseSequential(member.file);
    }
    return 0;
}

// A split writes every member but the last with the unit size, and the last with the rest.
int CheckLengths(UnitSet& set, std::string& error) {
    set.unitPayload = set.members.front().payload;
    for (std::uint64_t i = 0; i <= set.lastIndex; ++i) {
        const SetMember& member = set.members[i];
        const bool last = i == set.lastIndex;
        if (member.payload == 0) {
            error = msg::MemberEmpty(member.path);
            return ERR_FAIL;
        }
        if (!last && member.payload != set.unitPayload) {
            error = msg::MemberShort(member.path, member.payload, set.unitPayload);
            return ERR_FAIL;
        }
        if (last && member.payload > set.unitPayload) {
            error = msg::MemberLong(member.path, member.payload, set.unitPayload);
            return ERR_FAIL;
        }
        set.totalPayload += member.payload;
    }
    return 0;
}

} // namespace

int ReadUnitHeader(sys::File& file, std::optional<UnitHeader>& header) {
    std::array<std::uint8_t, kUnitHeaderSize> bytes{};
    std::size_t got = 0;
    if (int err = sys::ReadFull(file, bytes.data(), bytes.size(), got)) {
        return err;
    }
    header = UnitHeader::Decode(std::span<const std::uint8_t>(bytes.data(), got));
    return 0;
}

int OpenUnitSet(const std::string& chosen, UnitSet& set, std::string& error,
                std::vector<std::string>& notes) {
    set = UnitSet{};
    const std::string folder = FolderOf(chosen);
    const std::string baseName = FileNameOf(JoinBasePath(chosen));
    if (SettleFolder(folder, baseName, notes, error) != 0) {
        return ERR_FAIL;
    }
    UnitHeader chosenHeader;
    sys::FileInfo chosenInfo;
    if (ReadChosen(chosen, chosenHeader, chosenInfo, error) != 0) {
        return ERR_FAIL;
    }
    set.base = JoinBasePath(chosen);
    set.lastIndex = chosenHeader.lastIndex;
    if (const int r = OpenMembers(set, error); r != 0) {
        return r;
    }
    // The chosen file is the member of its own index: a file whose header names a place outside
    // the set, or another file than the one at that place, belongs to another set.
    if (chosenHeader.index > set.lastIndex || set.members[chosenHeader.index].info.id != chosenInfo.id) {
        error = msg::ChosenIndexWrong(chosen, chosenHeader.index, MemberPath(set.base, chosenHeader.index));
        return ERR_FAIL;
    }
    if (CheckHeaders(set, chosen, error) != 0 || CheckLengths(set, error) != 0) {
        return ERR_FAIL;
    }
    // Every member is open. A commit of another run that changed the set meanwhile is either still
    // going (its claims are seen now) or done (a name then leads to another file than the one
    // opened): in this order, one of the two shows it.
    if (SettleFolder(folder, baseName, notes, error) != 0) {
        return ERR_FAIL;
    }
    for (const SetMember& member : set.members) {
        sys::FileInfo now;
        if (sys::Stat(member.path, now) != 0 || now.id != member.info.id) {
            error = msg::ChangedMeanwhile(member.path);
            return ERR_FAIL;
        }
    }
    return 0;
}

} // namespace quellmar
