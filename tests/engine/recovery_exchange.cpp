// Recovery files exchanged between builds: the Linux build (ISA-L) and the Windows build (the
// portable code, under Wine) must write the same bytes, and each must rebuild members from the
// other's recovery files.
//   recovery_exchange write DIR   splits a table of deterministic sources into DIR/<set>/ with
//                                 recovery files beside each set
//   recovery_exchange check DIR   checks sets another build wrote there: its recovery files are
//                                 byte for byte the ones this build writes, and with members lost
//                                 (and a recovery file damaged) each set is rebuilt, byte for byte
//   recovery_exchange roundtrip   both, in a scratch folder of its own
// Exit status 0 when everything holds, 1 otherwise (what differs is printed).
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/platform/sysfile.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/planner.h"
#include "testfiles.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quellmar;
using namespace quellmar::recovery;
using test::Bytes;
namespace fs = std::filesystem;

struct ExchangeSet {
    const char* name;
    std::uint64_t length;
    std::uint64_t unit;
    std::uint32_t count;
    std::uint32_t seed;
    std::vector<std::uint32_t> lose;      // members removed before the rebuild
    std::vector<std::uint32_t> damageRec; // recovery files damaged before the rebuild
};

const std::vector<ExchangeSet>& Sets() {
    static const std::vector<ExchangeSet> sets = {
        {"one", 1000, 1000, 1, 4, {0}, {}},
        {"ten", 10 * 4096 - 100, 4096, 3, 1, {0, 5}, {0}},
        {"most", 254 * 64 - 5, 64, 2, 2, {1, 253}, {}},
        {"limit", 250 * 33, 33, 6, 3, {0, 40, 80, 120, 160, 249}, {}},
        {"chunks", 2 * kMaxBufSize + 17, kMaxBufSize / 2 + 3, 2, 5, {0, 4}, {}},
    };
    return sets;
}

int failures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

std::string SourceName(const ExchangeSet& s) {
    return std::string(s.name) + ".bin";
}

// The set's members and recovery files in `folder`, made by this build.
bool Write(const fs::path& root, const ExchangeSet& s) {
    const fs::path folder = root / s.name;
    fs::create_directories(folder);
    const Bytes source = test::RandomBytes(static_cast<std::size_t>(s.length), s.seed);
    fs::create_directories(root / (std::string("source-") + s.name));
    const fs::path src = root / (std::string("source-") + s.name) / SourceName(s);
    test::WriteFile(src, source);
    TCFGFILEOP op;
    if (op.Tarvosk(src.string().c_str(), folder.string().c_str(), static_cast<std::int64_t>(s.unit)) != 0) {
        Fail(std::string(s.name) + ": split: " + op.LastError());
        return false;
    }
    fs::remove_all(src.parent_path());
    sys::Folder dir;
    if (dir.Open(folder.string()) != 0) {
        Fail(std::string(s.name) + ": cannot open the folder");
        return false;
    }
    std::vector<sys::File> files(s.count);
    std::vector<sys::File*> pointers;
    for (std::uint32_t r = 0; r < s.count; ++r) {
        dir.Remove(SourceName(s) + RecoverySuffix(r));
        if (dir.Create(SourceName(s) + RecoverySuffix(r), files[r]) != 0) {
            Fail(std::string(s.name) + ": cannot create a recovery file");
            return false;
        }
        pointers.push_back(&files[r]);
    }
    RecoveryWriter writer;
    if (writer.Start(*SetShape::Of(s.length, s.unit), SourceName(s), pointers) != 0 ||
        writer.Add(source.data(), source.size()) != 0 || writer.Finish() != 0) {
        Fail(std::string(s.name) + ": writing the recovery files failed");
        return false;
    }
    for (sys::File& f : files) {
        if (f.Close() != 0) {
            Fail(std::string(s.name) + ": closing a recovery file failed");
            return false;
        }
    }
    return true;
}

void Check(const fs::path& root, const ExchangeSet& s) {
    const fs::path theirs = root / s.name;
    // This build's own files of the same set, beside them.
    test::ScratchDir scratch("quellmar-exchange-");
    if (!Write(scratch.Path(), s)) {
        return;
    }
    const fs::path mine = scratch.Path() / s.name;
    const std::uint32_t n = SetShape::Of(s.length, s.unit)->Members();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string member = SourceName(s) + MemberSuffix(i);
        if (test::ReadFile(theirs / member) != test::ReadFile(mine / member)) {
            Fail(std::string(s.name) + ": member " + member + " differs");
        }
    }
    for (std::uint32_t r = 0; r < s.count; ++r) {
        const std::string name = SourceName(s) + RecoverySuffix(r);
        const Bytes a = test::ReadFile(theirs / name);
        if (a.empty() || a != test::ReadFile(mine / name)) {
            Fail(std::string(s.name) + ": recovery file " + name + " is not the one this build writes");
        }
    }
    // Lose members of the other build's set (in a copy) and rebuild them from its recovery files.
    const fs::path work = scratch.Path() / "rebuild";
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(theirs)) {
        fs::copy_file(entry.path(), work / entry.path().filename());
    }
    const std::string base = sys::InFolder(work.string(), SourceName(s));
    std::vector<std::pair<std::string, Bytes>> originals;
    for (const std::uint32_t i : s.lose) {
        originals.emplace_back("m" + std::to_string(i), test::ReadFile(base + MemberSuffix(i)));
        fs::remove(base + MemberSuffix(i));
    }
    for (const std::uint32_t r : s.damageRec) {
        Bytes bytes = test::ReadFile(base + RecoverySuffix(r));
        originals.emplace_back("r" + std::to_string(r), bytes);
        bytes.back() ^= 1;
        test::WriteFile(base + RecoverySuffix(r), bytes);
    }
    SetPlan plan;
    std::string error;
    if (PlanSet(base, plan, error) != 0 || !plan.Rebuildable()) {
        Fail(std::string(s.name) + ": the plan cannot rebuild: " + error + plan.LostNames());
        return;
    }
    const fs::path out = scratch.Path() / "out";
    fs::create_directories(out);
    sys::Folder outDir;
    outDir.Open(out.string());
    std::vector<sys::File> files(originals.size());
    std::vector<RebuildTarget> targets;
    for (std::size_t k = 0; k < originals.size(); ++k) {
        outDir.Create(originals[k].first, files[k]);
        const bool recovery = originals[k].first[0] == 'r';
        targets.push_back(RebuildTarget{
            recovery, static_cast<std::uint32_t>(std::stoul(originals[k].first.substr(1))), &files[k]});
    }
    const int result = RebuildFromPlan(plan, targets, error);
    for (sys::File& f : files) {
        f.Close();
    }
    if (result != 0) {
        Fail(std::string(s.name) + ": rebuild: " + error);
        return;
    }
    for (const auto& [name, bytes] : originals) {
        if (test::ReadFile(out / name) != bytes) {
            Fail(std::string(s.name) + ": rebuilt " + name + " differs from the other build's file");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "roundtrip" && argc == 2) {
        test::ScratchDir dir("quellmar-exchange-");
        for (const ExchangeSet& s : Sets()) {
            if (Write(dir.Path(), s)) {
                Check(dir.Path(), s);
            }
        }
    } else if ((command == "write" || command == "check") && argc == 3) {
        for (const ExchangeSet& s : Sets()) {
            if (command == "write") {
                Write(argv[2], s);
            } else {
                Check(argv[2], s);
            }
        }
    } else {
        std::fprintf(stderr, "usage: recovery_exchange write DIR | check DIR | roundtrip\n");
        return 2;
    }
    std::printf("%s: %d failures (%s code)\n", command.c_str(), failures, EngineName(DefaultEngine()));
    return failures == 0 ? 0 : 1;
}
