// fault_driver: runs one split, join or check of a set of the engine, with its default options,
// and reports its exact result, for tests that run it in a child process under the
// fault-injection library.
//   fault_driver split SOURCE DESTDIR UNITSIZE
//   fault_driver join MEMBER OUTPUT
//   fault_driver verify MEMBER
//   fault_driver session
// Prints "result R" (the engine's result), then the engine's reason on failure (else an empty
// line), then for verify the SHA-256 of the set's data when it was computed (else an empty line).
// Exit status: 0 when R >= 0, 1 for ERR_FAIL, 3 for ERR_UNIT_MISSING, 2 for a wrong command line,
// 4 when the result could not be written out.
// "session" runs one such command after another, each read from stdin with the fault to arm
// (driversession.h), each with an engine object of its own, and ends each run's output with the
// status the one-shot run exits with.
#include "driversession.h"
#include "engine/ops/cfgfileop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One command (`args` without the program's name); its exit status.
int RunOnce(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 4) {
        std::fputs("usage: fault_driver split SOURCE DESTDIR UNITSIZE | join MEMBER OUTPUT | verify MEMBER\n"
                   "       fault_driver session\n",
                   stderr);
        return 2;
    }
    const std::string& command = args[0];
    quellmar::TCFGFILEOP op;
    int result = 0;
    if (command == "split" && args.size() == 4) {
        char* end = nullptr;
        const long long unit = std::strtoll(args[3].c_str(), &end, 10);
        if (end == args[3].c_str() || *end != '\0') {
            return 2;
        }
        result = op.Tarvosk(args[1].c_str(), args[2].c_str(), unit);
    } else if (command == "join" && args.size() == 3) {
        result = op.FileJoin(args[1].c_str(), args[2].c_str());
    } else if (command == "verify" && args.size() == 2) {
        result = op.VerifySet(args[1].c_str(), nullptr);
    } else {
        return 2;
    }

    std::printf("result %d\n%s\n", result, op.LastError().c_str());
    if (command == "verify") {
        const auto& digest = op.LastVerify().digest;
        std::printf("%s\n", digest ? quellmar::ToHex(*digest).c_str() : "");
    }
    if (std::fflush(stdout) != 0) {
        return 4;
    }
    if (result == quellmar::ERR_UNIT_MISSING) {
        return 3;
    }
    return result < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    namespace session = quellmar::fault::session;
    if (argc == 2 && std::string(argv[1]) == "session") {
        while (const auto command = session::Next("fault_driver")) {
            session::Arm("fault_driver", command->fault);
            const int status = RunOnce(command->args);
            session::Hold();
            session::EndRun(status);
        }
        return 0;
    }
    return RunOnce(std::vector<std::string>(argv + 1, argv + argc));
}
