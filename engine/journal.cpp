#include "engine/journal.h"

#include "engine/messages.h"

#include <cerrno>
#include <charconv>
#include <sstream>
#include <utility>

namespace quellmar {

namespace {

constexpr char kMagic[] = "quellmar-journal 1";
constexpr char kJournalSuffix[] = ".journal";
constexpr std::size_t kIdLength = 10;

// Names may hold any byte but "/" and NUL: blanks, control bytes and "%" are written as %XX so
// that a line holds exactly its fields. An empty field is "-", a name that is "-" itself "%2D".
std::string Escape(const std::string& field) {
    if (field.empty()) {
        return "-";
    }
    if (field == "-") {
        return "%2D";
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || byte == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool Unescape(std::string_view field, std::string& out) {
    out.clear();
    if (field == "-") {
        return true;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size()) {
            return false;
        }
        const int high = HexDigit(field[i + 1]);
        const int low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return !out.empty();
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    return fields;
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

// The run id of a journal's name, or "" when `name` is no journal.
std::string JournalId(const std::string& name) {
    const std::string_view prefix = kRunFilePrefix;
    const std::string_view suffix = kJournalSuffix;
    if (name.size() != prefix.size() + kIdLength + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    const std::string id = name.substr(prefix.size(), kIdLength);
    return IsRunId(id) ? id : std::string();
}

std::string TempPrefix(const std::string& id) {
    return std::string(kRunFilePrefix) + id + "-";
}

// Removes the temporaries of run `id` still in the folder.
void RemoveTemporaries(sys::Folder& folder, const std::string& id) {
    std::vector<std::string> names;
    folder.List(names);
    const std::string prefix = TempPrefix(id);
    for (const std::string& name : names) {
        if (name.rfind(prefix, 0) == 0) {
            folder.Remove(name);
        }
    }
}

// Deals with the journal `name` found in the folder; a line for `notes` when there is something to
// say.
void Repair(sys::Folder& folder, const std::string& name, const std::string& id,
            std::vector<std::string>& notes) {
    sys::File file;
    if (folder.OpenExisting(name, file) != 0) {
        return; // gone meanwhile, or not ours to open
    }
    const int locked = sys::Lock(file, false);
    if (locked == EWOULDBLOCK) {
        notes.push_back("文件夹中有另一个正在进行的操作（" + name + "），未作处理");
        return;
    }
    sys::FileInfo info;
    if (locked != 0 || sys::Stat(file, info) != 0 || info.links == 0) {
        return; // another run repaired it just now
    }
    std::string text;
    if (sys::ReadToEnd(file, text) != 0) {
        return;
    }
    if (text.empty()) {
        // A run that died, or one being born that has not written its journal yet: a run makes
        // nothing before it has, and starts again with a new journal when this one goes. After a
        // power cut the journal's first lines may be lost while its temporaries stayed: they go too.
        RemoveTemporaries(folder, id);
        folder.Remove(name);
        return;
    }
    JournalText journal;
    if (!ParseJournal(text, journal)) {
        notes.push_back("无法识别的日志文件 " + name + "，未作处理");
        return;
    }
    if (journal.host != sys::HostName()) {
        notes.push_back("另一台计算机（" + journal.host + "）上的操作留下的 " + name + "，未作处理");
        return;
    }
    if (journal.committed) {
        if (!FinishCommit(folder, journal.entries)) {
            notes.push_back("无法删除一次中断的操作留下的旧文件（" + name + "），未作处理");
            return;
        }
    } else if (journal.begun) {
        // An older file that cannot go back to its name keeps its aside name, and the journal
        // stays with it: nothing here may remove it as a temporary.
        if (const std::vector<std::string> kept = UndoCommit(folder, journal.entries); !kept.empty()) {
            notes.push_back(msg::UndoKeptAside(name, kept));
            return;
        }
    }
    RemoveTemporaries(folder, id);
    folder.Remove(name);
    folder.Sync();
    notes.push_back(std::string(journal.committed ? "已完成" : "已撤销") + "一次中断的操作（进程 " +
                    std::to_string(journal.pid) + "）在此文件夹中留下的更改");
}

} // namespace

std::string FormatJournalHeader(const std::string& host, std::uint64_t pid) {
    return std::string(kMagic) + "\nhost " + Escape(host) + "\npid " + std::to_string(pid) + "\n";
}

std::string FormatJournalEntries(const std::vector<CommitEntry>& entries) {
    std::string text;
    for (const CommitEntry& e : entries) {
        text += "entry " + Escape(e.name) + " " + Escape(e.temp) + " " + Escape(e.aside) + "\n";
    }
    text += "begin\n";
    return text;
}

bool ParseJournal(const std::string& text, JournalText& journal) {
    journal = JournalText{};
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) {
            break; // cut off by a crash
        }
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        if (first) {
            if (line != kMagic) {
                return false;
            }
            first = false;
            continue;
        }
        const std::vector<std::string_view> f = Fields(line);
        if (f.empty()) {
            return false;
        }
        if (f[0] == "host" && f.size() == 2) {
            if (!Unescape(f[1], journal.host)) {
                return false;
            }
        } else if (f[0] == "pid" && f.size() == 2) {
            std::from_chars(f[1].data(), f[1].data() + f[1].size(), journal.pid);
        } else if (f[0] == "entry" && f.size() == 4 && !journal.begun) {
            CommitEntry e;
            if (!Unescape(f[1], e.name) || e.name.empty()) {
                return false;
            }
            Unescape(f[2], e.temp);
            Unescape(f[3], e.aside);
            journal.entries.push_back(std::move(e));
        } else if (f[0] == "begin" && f.size() == 1) {
            journal.begun = true;
        } else if (f[0] == "committed" && f.size() == 1 && journal.begun) {
            journal.committed = true;
        } else {
            return false;
        }
    }
    return !first;
}

int ApplyCommit(sys::Folder& folder, const std::vector<CommitEntry>& entries, std::string& error,
                std::vector<std::string>* kept) {
    for (const CommitEntry& e : entries) {
        int err = 0;
        if (!e.aside.empty()) {
            err = folder.RenameNoReplace(e.name, e.aside);
        }
        if (err == 0 && !e.temp.empty()) {
            err = folder.RenameNoReplace(e.temp, e.name);
        }
        if (err != 0) {
            error = e.name;
            std::vector<std::string> left = UndoCommit(folder, entries);
            if (kept != nullptr) {
                *kept = std::move(left);
            }
            return err;
        }
    }
    return 0;
}

std::vector<std::string> UndoCommit(sys::Folder& folder, const std::vector<CommitEntry>& entries) {
    std::vector<std::string> kept;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const CommitEntry& e = *it;
        if (!e.temp.empty()) {
            // The temporary name goes only by the move into the final name: while it is there the
            // name still holds what it held before. Once it is gone the name holds the new file,
            // unless an undo cut short before (a crash during a repair) already put the older file
            // back: its aside name is gone then, and the name is the older file's again.
            if (folder.Exists(e.temp)) {
                folder.Remove(e.temp);
            } else if (e.aside.empty() || folder.Exists(e.aside)) {
                folder.Remove(e.name);
            }
        }
        // Never over a file: a name that another file took meanwhile keeps it (on Windows also a
        // name that differs from it in case only, as a folder of a Linux file system seen through
        // Wine can hold both), and the older file stays under its aside name. Only when the move
        // that never replaces fails for another reason (an I/O error, a call the file system
        // refuses) is the plain move tried, onto a name that is free.
        if (!e.aside.empty() && folder.Exists(e.aside)) {
            int err = folder.RenameNoReplace(e.aside, e.name);
            if (err != 0 && err != EEXIST && !folder.Exists(e.name)) {
                err = folder.Rename(e.aside, e.name);
            }
            if (err != 0) {
                kept.push_back(e.aside);
            }
        }
    }
    folder.Sync();
    return kept;
}

bool FinishCommit(sys::Folder& folder, const std::vector<CommitEntry>& entries, int* syncError) {
    bool all = true;
    for (const CommitEntry& e : entries) {
        if (!e.aside.empty() && folder.Exists(e.aside) && folder.Remove(e.aside) != 0) {
            all = false;
        }
    }
    const int err = folder.Sync();
    if (syncError != nullptr) {
        *syncError = err;
    }
    return all;
}

RunLock::~RunLock() {
    Release();
}

int RunLock::Acquire(const std::string& folder, std::vector<std::string>& notes) {
    Release();
    if (int err = folder_.Open(folder)) {
        return err;
    }
    std::vector<std::string> names;
    if (int err = folder_.List(names)) {
        return err;
    }
    for (const std::string& name : names) {
        if (const std::string id = JournalId(name); !id.empty()) {
            Repair(folder_, name, id, notes);
        }
    }
    // A repair by another run may remove a journal between its creation and its lock; such a
    // journal is made again under a new name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string id = sys::RandomToken(kIdLength);
        const std::string name = std::string(kRunFilePrefix) + id + kJournalSuffix;
        sys::File file;
        if (int err = folder_.Create(name, file)) {
            if (err == EEXIST) {
                continue;
            }
            return err;
        }
        if (int err = sys::Lock(file, true)) {
            file.Close();
            folder_.Remove(name);
            return err;
        }
        sys::FileInfo info;
        if (int err = sys::Stat(file, info)) {
            return err;
        }
        if (info.links == 0) {
            continue;
        }
        id_ = id;
        journalName_ = name;
        journal_ = std::move(file);
        if (int err = Append(FormatJournalHeader(sys::HostName(), sys::ProcessId()))) {
            Release();
            return err;
        }
        return 0;
    }
    return EEXIST;
}

std::string RunLock::TempName(const std::string& role) const {
    return TempPrefix(id_) + role;
}

int RunLock::Append(const std::string& text) {
    return sys::WriteAll(journal_, text.data(), text.size());
}

int RunLock::BeginCommit(const std::vector<CommitEntry>& entries) {
    if (int err = Append(FormatJournalEntries(entries))) {
        return err;
    }
    return sys::Sync(journal_);
}

int RunLock::MarkCommitted() {
    if (int err = Append("committed\n")) {
        return err;
    }
    return sys::Sync(journal_);
}

void RunLock::Release() {
    if (!journal_.IsOpen()) {
        return;
    }
    // Removed while still locked: a repair that opened it meanwhile finds it gone once it gets
    // the lock.
    folder_.Remove(journalName_);
    journal_.Close();
    journalName_.clear();
    id_.clear();
}

void RunLock::Keep() {
    journal_.Close();
    journalName_.clear();
    id_.clear();
}

} // namespace quellmar
