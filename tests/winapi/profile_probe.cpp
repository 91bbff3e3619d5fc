// Runs every row of profile_cases.h through the Windows private-profile functions
// (GetPrivateProfileStringA with a 100-byte buffer, WritePrivateProfileStringA) on real files in
// a temporary folder, and compares what they give with the row's expected result; runs the same
// row through the engine's reader and writer (engine/text/inifile.h) on a file of its own and compares
// the engine with the platform directly. Prints each mismatch and exits with status 1 when there
// is any; rows marked as differing under Wine are run and their result shown, but only the
// engine's result counts there (it must be the documented one).
//
// A Windows console program: built with a compiler for Windows (mingw-w64 on Linux) and run
// there or under Wine.
#include "engine/text/inifile.h"
#include "profile_cases.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using quellmar::profile::Case;
using quellmar::profile::kCases;
using quellmar::profile::Op;

// The default passed to GetPrivateProfileStringA: what a read of a missing key gives.
constexpr const char* kAbsent = "(absent)";

// Bytes as a C string literal would show them, so that line breaks and marks stay visible.
std::string Shown(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(b));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool WriteBytes(const std::string& path, std::string_view bytes) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return CloseHandle(file) && ok && written == bytes.size();
}

bool ReadBytes(const std::string& path, std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bytes.clear();
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
        bytes.append(buffer, got);
    }
    return CloseHandle(file) && ok;
}

// Runs one row on the file `path`; `result` is what the platform gave.
bool Run(const Case& row, const std::string& path, std::string& result) {
    if (!WriteBytes(path, row.file)) {
        result = "(cannot write the file, error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (row.op == Op::Read) {
        char value[100];
        const DWORD n =
            GetPrivateProfileStringA(row.section, row.key, kAbsent, value, sizeof value, path.c_str());
        result.assign(value, n);
        return true;
    }
    if (!WritePrivateProfileStringA(row.section, row.key, row.value, path.c_str())) {
        result = "(WritePrivateProfileStringA failed, error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Null names write any cached copy of the file out, so the file holds what the call did.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    if (!ReadBytes(path, result)) {
        result = "(cannot read the file back, error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

// Runs one row through the engine on the file `path`; `result` is what it gave.
bool RunEngine(const Case& row, const std::string& path, std::string& result) {
    if (!WriteBytes(path, row.file)) {
        result = "(cannot write the file, error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (row.op == Op::Read) {
        result = quellmar::ini::ReadValue(path, row.section, row.key).value_or(kAbsent);
        return true;
    }
    if (const int err = quellmar::ini::WriteValue(path, row.section, row.key, row.value)) {
        result = "(the engine's write failed, error " + std::to_string(err) + ")";
        return false;
    }
    if (!ReadBytes(path, result)) {
        result = "(cannot read the file back, error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

} // namespace

int main() {
    char temp[MAX_PATH];
    const DWORD tempLength = GetTempPathA(MAX_PATH, temp);
    if (tempLength == 0 || tempLength >= MAX_PATH) {
        std::printf("profile_probe: no temporary folder (error %lu)\n", GetLastError());
        return 2;
    }
    const std::string folder =
        std::string(temp) + "quellmar-profile-probe-" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(folder.c_str(), nullptr)) {
        std::printf("profile_probe: cannot create %s (error %lu)\n", folder.c_str(), GetLastError());
        return 2;
    }

    int compared = 0;
    int mismatches = 0;
    int engineMismatches = 0;
    int notCounted = 0;
    int index = 0;
    for (const Case& row : kCases) {
        // A file of its own per row: the platform keeps the files it has read in a cache.
        const std::string path = folder + "\\row" + std::to_string(index++) + ".ini";
        std::string result;
        const bool ran = Run(row, path, result);
        const std::string expected = row.op == Op::Read && row.expected == nullptr ? kAbsent : row.expected;
        const char* what = row.op == Op::Read ? "read" : "file after the write";
        const std::string enginePath = path + ".engine.ini";
        std::string engineResult;
        const bool engineRan = RunEngine(row, enginePath, engineResult);
        DeleteFileA(enginePath.c_str());
        // Where Wine is not the reference, the engine is held to the documented result.
        const std::string& reference = row.wineDiffers != nullptr ? expected : result;
        if (!engineRan || engineResult != reference) {
            ++engineMismatches;
            std::printf("ENGINE       %s: %s %s, expected %s\n", row.label, what, Shown(engineResult).c_str(),
                        Shown(reference).c_str());
        }
        if (row.wineDiffers != nullptr) {
            ++notCounted;
            std::printf("not counted  %s: %s %s, documented %s (%s)\n", row.label, what,
                        Shown(result).c_str(), Shown(expected).c_str(), row.wineDiffers);
        } else if (!ran || result != expected) {
            ++mismatches;
            std::printf("MISMATCH     %s: %s %s, expected %s\n", row.label, what, Shown(result).c_str(),
                        Shown(expected).c_str());
        } else {
            ++compared;
        }
        DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
    std::printf("profile_probe: %d rows agree, %d differ, %d not counted; the engine differs in %d\n",
                compared, mismatches, notCounted, engineMismatches);
    return mismatches == 0 && engineMismatches == 0 ? 0 : 1;
}
