// fault_driver: runs one split, join or check of a set of the engine, with its default options,
// and reports its exact result, for tests that run it in a child process under the
// fault-injection library.
//   fault_driver split SOURCE DESTDIR UNITSIZE
//   fault_driver join MEMBER OUTPUT
//   fault_driver verify MEMBER
// Prints "result R" (the engine's result), then the engine's reason on failure (else an empty
// line), then for verify the SHA-256 of the set's data when it was computed (else an empty line).
// Exit status: 0 when R >= 0, 1 for ERR_FAIL, 3 for ERR_UNIT_MISSING, 2 for a wrong command line,
// 4 when the result could not be written out.
#include "engine/ops/cfgfileop.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fputs("usage: fault_driver split SOURCE DESTDIR UNITSIZE | join MEMBER OUTPUT | verify MEMBER\n",
                   stderr);
        return 2;
    }
    const std::string command = argv[1];
    quellmar::TCFGFILEOP op;
    int result = 0;
    if (command == "split" && argc == 5) {
        char* end = nullptr;
        const long long unit = std::strtoll(argv[4], &end, 10);
        if (end == argv[4] || *end != '\0') {
            return 2;
        }
        result = op.Tarvosk(argv[2], argv[3], unit);
    } else if (command == "join" && argc == 4) {
        result = op.FileJoin(argv[2], argv[3]);
    } else if (command == "verify" && argc == 3) {
        result = op.VerifySet(argv[2], nullptr);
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
