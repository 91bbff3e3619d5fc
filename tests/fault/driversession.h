// The session of the fault drivers (fault_driver session, fault_window_driver session): one
// process that runs one operation after another, each with the injection library armed anew, so
// that a walk through the calls of a family does not start a program for every call. The test
// side (faultrun.h, DriverSession) writes one command a line on the driver's stdin:
//   FAMILY<TAB>N<TAB>ERROR<TAB>STICKY<TAB>ARG...
// FAMILY "-" (N, ERROR and STICKY then ignored) for a run that only counts; the arguments are the
// driver's one-shot command line after the program's name. The driver runs it with state of that
// run's own, prints what the one-shot run prints, then the line kEndOfRun followed by the status
// the one-shot run would have exited with, and waits for the next line. EOF ends the session.
// Neither the arguments nor the texts may hold a tab or a line break.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace quellmar::fault::session {

// Begins the line that ends a run's output, followed by its status. The record separator never
// begins a line a driver prints otherwise.
inline constexpr const char* kEndOfRun = "\x1e"
                                         "status ";

// The fault a run arms: `family` empty for a run that only counts.
struct Armed {
    std::string family;
    unsigned long n = 0;
    std::string error;
    bool sticky = false;
};

struct Command {
    Armed fault;
    std::vector<std::string> args;
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

// The command line for one run.
inline std::string Format(const std::optional<Armed>& fault, const std::vector<std::string>& args) {
    std::string line = fault ? fault->family + "\t" + std::to_string(fault->n) + "\t" + fault->error + "\t" +
                                   (fault->sticky ? "1" : "0")
                             : std::string("-\t0\t-\t0");
    for (const std::string& arg : args) {
        line += "\t" + arg;
    }
    return line + "\n";
}

// The next command from stdin; nothing at EOF. A line that is not a command ends the driver with
// status 2, as a wrong command line does.
inline std::optional<Command> Next(const char* program) {
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    const std::vector<std::string> fields = SplitTabs(line);
    Command command;
    bool valid = fields.size() >= 5;
    if (valid && fields[0] != "-") {
        char* end = nullptr;
        command.fault.n = std::strtoul(fields[1].c_str(), &end, 10);
        valid = command.fault.n != 0 && *end == '\0';
    }
    if (!valid) {
        std::fprintf(stderr, "%s: not a session command: %s\n", program, line.c_str());
        std::exit(2);
    }
    if (fields[0] != "-") {
        command.fault.family = fields[0];
        command.fault.error = fields[2];
        command.fault.sticky = fields[3] == "1";
    }
    command.args.assign(fields.begin() + 4, fields.end());
    return command;
}

// Resets the injection library's counts, report and log and arms `fault`: from here on calls
// count. Ends the driver with status 3 when the library is not there to arm.
inline void Arm(const char* program, const Armed& fault) {
    using ArmFn = void (*)(const char*, unsigned long, const char*, int);
    const auto arm = reinterpret_cast<ArmFn>(::dlsym(RTLD_DEFAULT, "faultshim_arm"));
    if (arm == nullptr) {
        std::fprintf(stderr, "%s: a session needs the injection library preloaded (no faultshim_arm)\n",
                     program);
        std::exit(3);
    }
    arm(fault.family.empty() ? nullptr : fault.family.c_str(), fault.n, fault.error.c_str(),
        fault.sticky ? 1 : 0);
}

// Stops the library counting until the next run arms it: what the driver does between runs is not
// part of any run.
inline void Hold() {
    using HoldFn = void (*)();
    if (const auto hold = reinterpret_cast<HoldFn>(::dlsym(RTLD_DEFAULT, "faultshim_hold"));
        hold != nullptr) {
        hold();
    }
}

// Ends a run's output with its status. A stdout that cannot be written ends the driver with
// status 4, as in a one-shot run.
inline void EndRun(int status) {
    std::printf("%s%d\n", kEndOfRun, status);
    if (std::fflush(stdout) != 0) {
        std::exit(4);
    }
}

} // namespace quellmar::fault::session
