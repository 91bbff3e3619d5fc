#include "engine/transaction/journal.h"

#include "engine/text/fieldtext.h"
#include "engine/text/messages.h"

#include <charconv>
#include <map>
#include <set>

namespace quellmar {

namespace {

constexpr char kMagic[] = "quellmar-journal 2";
constexpr char kJournalSuffix[] = ".journal";
constexpr char kUnbornSuffix[] = ".new";
constexpr std::size_t kIdLength = 10;

// Names may hold any byte but "/" and NUL (escaped as every field of the engine's files is). An
// empty field is "-", a name that is "-" itself "%2D".
std::string Escape(std::string_view field) {
    if (field.empty()) {
        return "-";
    }
    if (field == "-") {
        return "%2D";
    }
    return EscapeField(field);
}

// A field back into its text; false for a field this program does not write ("" for "-").
bool Unescape(std::string_view field, std::string& out) {
    if (field == "-") {
        out.clear();
        return true;
    }
    return !field.empty() && UnescapeField(field, out);
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(space + 1);
    }
}

bool Number(std::string_view field, std::uint64_t& value) {
    if (field.empty() || field.size() > 20) {
        return false;
    }
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    return ec == std::errc() && end == field.data() + field.size();
}

bool IsRunId(std::string_view id) {
    if (id.size() != kIdLength) {
        return false;
    }
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::string IdWithSuffix(std::string_view name, std::string_view suffix) {
    const std::string_view prefix = kRunFilePrefix;
    if (name.size() != prefix.size() + kIdLength + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return {};
    }
    const std::string_view id = name.substr(prefix.size(), kIdLength);
    return IsRunId(id) ? std::string(id) : std::string();
}

std::string IdField(const sys::FileId& id) {
    return std::to_string(id.dev) + " " + std::to_string(id.ino);
}

std::string Named(const std::optional<NamedFile>& file) {
    return file ? Escape(file->name) + " " + IdField(file->id) : std::string("- - -");
}

std::string RefFields(const FolderRef& ref) {
    return IdField(ref.id) + " " + Escape(ref.journal) + " " + Escape(ref.path);
}

bool IsAbsolutePath(std::string_view path) {
#if defined(_WIN32)
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.starts_with("\\\\") || path.starts_with("//");
#else
    return path.starts_with("/");
#endif
}

// Reads the lines of one journal, checking each against what the run `id_` can have written.
class Reader {
public:
    Reader(const std::string& id, JournalText& journal, std::string& why)
        : prefix_(TempPrefix(id))
        , journal_(journal)
        , why_(why) {}

    bool Line(std::string_view line);
    bool Done() const;

private:
    enum class Stage { Magic, Host, Pid, Folder, Primary, Body, Begun, Committed };

    bool HeadLine(std::string_view line);
    bool ClaimLine(const std::vector<std::string_view>& f);
    bool SecondaryLine(const std::vector<std::string_view>& f);
    bool TempLine(const std::vector<std::string_view>& f);
    bool EntryLine(const std::vector<std::string_view>& f);
    bool CopyLine(const std::vector<std::string_view>& f);

    bool Refuse(std::string why) {
        why_ = std::move(why);
        return false;
    }
    bool Unknown() { return Refuse(msg::kJournalUnrecognised); }
    // A name of the folder the run may change: plain, and none of the run's own files.
    bool FinalName(std::string_view field, std::string& name) {
        if (!Unescape(field, name)) {
            return Unknown();
        }
        if (!IsPlainName(name)) {
            return Refuse(msg::JournalBadName(name));
        }
        if (name.starts_with(std::string_view(prefix_).substr(0, prefix_.size() - 1))) {
            return Refuse(msg::JournalBadName(name));
        }
        return true;
    }
    // A temporary or aside name of the run: plain and with the run's own prefix.
    bool RunName(std::string_view field, std::string& name) {
        if (!Unescape(field, name)) {
            return Unknown();
        }
        if (!IsPlainName(name) || name.size() <= prefix_.size() || !name.starts_with(prefix_)) {
            return Refuse(msg::JournalBadName(name));
        }
        return true;
    }
    bool Id(std::string_view dev, std::string_view ino, sys::FileId& id) {
        return (Number(dev, id.dev) && Number(ino, id.ino)) || Unknown();
    }
    bool File(const std::vector<std::string_view>& f, std::size_t at, std::optional<NamedFile>& file) {
        if (f[at] == "-" && f[at + 1] == "-" && f[at + 2] == "-") {
            file.reset();
            return true;
        }
        file.emplace();
        return RunName(f[at], file->name) && Id(f[at + 1], f[at + 2], file->id);
    }
    bool Ref(const std::vector<std::string_view>& f, FolderRef& ref) {
        if (!Id(f[1], f[2], ref.id) || !Unescape(f[3], ref.journal) || JournalIdOf(ref.journal).empty() ||
            !Unescape(f[4], ref.path) || !IsAbsolutePath(ref.path) ||
            ref.path.find('\0') != std::string::npos) {
            return Unknown();
        }
        return true;
    }
    // The temporary `file` must be one the journal recorded, with the same identity.
    bool Recorded(const NamedFile& file) {
        for (const NamedFile& t : journal_.temps) {
            if (t.name == file.name) {
                return t.id == file.id || Refuse(msg::JournalBadName(file.name));
            }
        }
        return Refuse(msg::JournalBadName(file.name));
    }
    // Every name is used once: no two changes of one name, no two files moved to one place.
    bool Once(std::set<std::string>& seen, const std::string& name) {
        return seen.insert(name).second || Refuse(msg::JournalBadName(name));
    }

    // A side of a move: a name the run claimed and no entry or copy changes, or a name of its own.
    bool MoveName(std::string_view field, std::string& name) {
        if (!Unescape(field, name)) {
            return Unknown();
        }
        if (name.starts_with(prefix_)) {
            return RunName(field, name);
        }
        if (!FinalName(field, name)) {
            return false;
        }
        return (claimed_.count(name) != 0 && finals_.count(name) == 0) || Refuse(msg::JournalBadName(name));
    }
    bool Move(std::string_view from, std::string_view to, MoveEntry& m) {
        return MoveName(from, m.from) && MoveName(to, m.to);
    }
    // A file enters the run's names only from a claimed name, and leaves one only as the file
    // that entered it; a claimed name is left once and taken once; a name of the run's own is
    // filled once, and by no temporary, aside or backup.
    bool Moved(const MoveEntry& m) {
        if (m.from == m.to) {
            return Refuse(msg::JournalBadName(m.to));
        }
        if (m.from.starts_with(prefix_)) {
            const auto held = held_.find(m.from);
            if (held == held_.end() || !(held->second == m.id)) {
                return Refuse(msg::JournalBadName(m.from));
            }
            held_.erase(held);
        } else if (!Once(movedFrom_, m.from)) {
            return false;
        }
        if (m.to.starts_with(prefix_)) {
            if (!Once(runNames_, m.to)) {
                return false;
            }
            held_.emplace(m.to, m.id);
        } else if (!Once(movedTo_, m.to)) {
            return false;
        }
        journal_.moves.push_back(m);
        return true;
    }

    std::string prefix_;
    JournalText& journal_;
    std::string& why_;
    Stage stage_ = Stage::Magic;
    std::set<std::string> claimed_;
    std::set<std::string> finals_;
    std::set<std::string> runNames_;          // temporaries recorded, asides and backups used
    std::set<std::string> used_;              // temporaries an entry or a copy takes
    std::set<std::string> movedFrom_;         // claimed names a move leaves
    std::set<std::string> movedTo_;           // claimed names a move takes
    std::map<std::string, sys::FileId> held_; // names of the run's own a moved file is in now
};

bool Reader::Line(std::string_view line) {
    if (stage_ < Stage::Primary) {
        return HeadLine(line);
    }
    const std::vector<std::string_view> f = Fields(line);
    const std::string_view kind = f.front();
    if (kind == "primary" && f.size() == 5 && stage_ == Stage::Primary) {
        journal_.primary.emplace();
        stage_ = Stage::Body;
        return Ref(f, *journal_.primary);
    }
    if (stage_ == Stage::Primary) {
        stage_ = Stage::Body;
    }
    // Each kind of line in its place: claims first, then the further folders, the temporaries,
    // the entries, the copies and the moves, each kind before the next begins.
    const bool body = stage_ == Stage::Body;
    const bool noEntries = journal_.entries.empty() && journal_.copies.empty() && journal_.moves.empty();
    if (kind == "claim" && f.size() == 2 && body && journal_.temps.empty() && journal_.secondaries.empty() &&
        noEntries) {
        return ClaimLine(f);
    }
    if (kind == "secondary" && f.size() == 5 && body && !journal_.primary && noEntries) {
        return SecondaryLine(f);
    }
    if (kind == "temp" && f.size() == 4 && body && noEntries) {
        return TempLine(f);
    }
    if (kind == "entry" && f.size() == 8 && body && journal_.copies.empty() && journal_.moves.empty()) {
        return EntryLine(f);
    }
    if (kind == "copy" && f.size() == 10 && body && journal_.moves.empty()) {
        return CopyLine(f);
    }
    if (kind == "move" && f.size() == 5 && body) {
        MoveEntry m;
        return Move(f[1], f[2], m) && Id(f[3], f[4], m.id) && Moved(m);
    }
    if (kind == "begin" && f.size() == 1 && body) {
        journal_.begun = true;
        stage_ = Stage::Begun;
        return true;
    }
    if (kind == "committed" && f.size() == 1 && stage_ == Stage::Begun && !journal_.primary) {
        journal_.committed = true;
        stage_ = Stage::Committed;
        return true;
    }
    return Unknown();
}

// The lines every journal starts with, in their order: the magic, the host, the pid, the folder.
bool Reader::HeadLine(std::string_view line) {
    if (stage_ == Stage::Magic) {
        if (line != kMagic) {
            return Unknown();
        }
        stage_ = Stage::Host;
        return true;
    }
    const std::vector<std::string_view> f = Fields(line);
    const std::string_view kind = f.front();
    switch (stage_) {
    case Stage::Host:
        if (kind != "host" || f.size() != 2 || !Unescape(f[1], journal_.host)) {
            return Unknown();
        }
        stage_ = Stage::Pid;
        return true;
    case Stage::Pid:
        if (kind != "pid" || f.size() != 2 || !Number(f[1], journal_.pid)) {
            return Unknown();
        }
        stage_ = Stage::Folder;
        return true;
    default:
        if (kind != "folder" || f.size() != 3 || !Id(f[1], f[2], journal_.folder)) {
            return Unknown();
        }
        stage_ = Stage::Primary;
        return true;
    }
}

bool Reader::ClaimLine(const std::vector<std::string_view>& f) {
    std::string name;
    if (!FinalName(f[1], name) || !Once(claimed_, name)) {
        return false;
    }
    journal_.claims.push_back(std::move(name));
    return true;
}

bool Reader::SecondaryLine(const std::vector<std::string_view>& f) {
    FolderRef ref;
    if (!Ref(f, ref)) {
        return false;
    }
    journal_.secondaries.push_back(std::move(ref));
    return true;
}

bool Reader::TempLine(const std::vector<std::string_view>& f) {
    std::optional<NamedFile> temp;
    if (!File(f, 1, temp) || !temp || !Once(runNames_, temp->name)) {
        return temp ? false : Unknown();
    }
    journal_.temps.push_back(*temp);
    return true;
}

// The name must be claimed; a new file must be a recorded temporary, taken once; an older file
// goes to a name of the run no other file has.
bool Reader::EntryLine(const std::vector<std::string_view>& f) {
    CommitEntry e;
    if (!FinalName(f[1], e.name) || !File(f, 2, e.temp) || !File(f, 5, e.aside)) {
        return false;
    }
    if (claimed_.count(e.name) == 0 || !Once(finals_, e.name)) {
        return Refuse(msg::JournalBadName(e.name));
    }
    if ((!e.temp && !e.aside) || (e.temp && (!Recorded(*e.temp) || !Once(used_, e.temp->name))) ||
        (e.aside && !Once(runNames_, e.aside->name))) {
        return why_.empty() ? Unknown() : false;
    }
    journal_.entries.push_back(std::move(e));
    return true;
}

// A file written in place: its claimed name and identity, the recorded temporary that holds the
// new data and the recorded backup of the older, each taken once.
bool Reader::CopyLine(const std::vector<std::string_view>& f) {
    CopyEntry c;
    std::optional<NamedFile> temp;
    std::optional<NamedFile> backup;
    if (!FinalName(f[1], c.target.name) || !Id(f[2], f[3], c.target.id) || !File(f, 4, temp) ||
        !File(f, 7, backup) || !temp || !backup) {
        return why_.empty() ? Unknown() : false;
    }
    c.temp = *temp;
    c.backup = *backup;
    if (claimed_.count(c.target.name) == 0 || !Once(finals_, c.target.name) || !Recorded(c.temp) ||
        !Recorded(c.backup) || !Once(used_, c.temp.name) || !Once(used_, c.backup.name)) {
        return why_.empty() ? Refuse(msg::JournalBadName(c.target.name)) : false;
    }
    journal_.copies.push_back(std::move(c));
    return true;
}

bool Reader::Done() const {
    // Not even its header: a journal being written when its run died, which did nothing yet.
    return stage_ >= Stage::Primary;
}

} // namespace

std::string JournalName(const std::string& id) {
    return std::string(kRunFilePrefix) + id + kJournalSuffix;
}

std::string JournalIdOf(std::string_view name) {
    return IdWithSuffix(name, kJournalSuffix);
}

std::string UnbornJournalName(const std::string& id) {
    return std::string(kRunFilePrefix) + id + kUnbornSuffix;
}

std::string UnbornIdOf(std::string_view name) {
    return IdWithSuffix(name, kUnbornSuffix);
}

std::string TempPrefix(const std::string& id) {
    return std::string(kRunFilePrefix) + id + "-";
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        name.find('/') != std::string_view::npos) {
        return false;
    }
#if defined(_WIN32)
    if (name.find('\\') != std::string_view::npos) {
        return false;
    }
#endif
    return true;
}

std::string FormatJournalHead(const JournalText& head) {
    std::string text = std::string(kMagic) + "\nhost " + Escape(head.host) + "\npid " +
                       std::to_string(head.pid) + "\nfolder " + IdField(head.folder) + "\n";
    if (head.primary) {
        text += "primary " + RefFields(*head.primary) + "\n";
    }
    for (const std::string& name : head.claims) {
        text += "claim " + Escape(name) + "\n";
    }
    return text;
}

std::string FormatSecondary(const FolderRef& folder) {
    return "secondary " + RefFields(folder) + "\n";
}

std::string FormatTemp(const NamedFile& temp) {
    return "temp " + Named(temp) + "\n";
}

std::string FormatCommit(const std::vector<CommitEntry>& entries, const std::vector<CopyEntry>& copies,
                         const std::vector<MoveEntry>& moves) {
    std::string text;
    for (const CommitEntry& e : entries) {
        text += "entry " + Escape(e.name) + " " + Named(e.temp) + " " + Named(e.aside) + "\n";
    }
    for (const CopyEntry& c : copies) {
        text += "copy " + Escape(c.target.name) + " " + IdField(c.target.id) + " " + Named(c.temp) + " " +
                Named(c.backup) + "\n";
    }
    for (const MoveEntry& m : moves) {
        text += "move " + Escape(m.from) + " " + Escape(m.to) + " " + IdField(m.id) + "\n";
    }
    return text + "begin\n";
}

bool ParseJournal(std::string_view text, const std::string& id, JournalText& journal, std::string& why) {
    journal = JournalText{};
    why.clear();
    if (!IsRunId(id)) {
        why = msg::kJournalUnrecognised;
        return false;
    }
    Reader reader(id, journal, why);
    std::string_view rest = text;
    for (;;) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) {
            break; // a line cut off by a crash, or nothing more
        }
        if (!reader.Line(rest.substr(0, nl))) {
            journal = JournalText{};
            return false;
        }
        rest.remove_prefix(nl + 1);
    }
    if (!reader.Done()) {
        journal = JournalText{};
        why = msg::kJournalUnrecognised;
        return false;
    }
    return true;
}

} // namespace quellmar
