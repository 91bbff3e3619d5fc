#include "engine/ops/cfgfileop.h"

#include "engine/ops/opsupport.h"
#include "engine/text/inifile.h"
#include "engine/text/messages.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace quellmar {

namespace {

// Marks the object busy for the life of one operation, however it ends; a second operation
// started meanwhile (from another thread) is refused.
class BusyScope {
public:
    explicit BusyScope(std::atomic<bool>& flag)
        : flag_(flag) {
        acquired_ = !flag_.exchange(true);
    }
    ~BusyScope() {
        if (acquired_) {
            flag_.store(false);
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    bool Acquired() const { return acquired_; }

private:
    std::atomic<bool>& flag_;
    bool acquired_ = false;
};

} // namespace

TCFGFILEOP::TCFGFILEOP() = default;

TCFGFILEOP::~TCFGFILEOP() {
    CloseFile();
}

template <typename Operation>
int TCFGFILEOP::RunExclusive(Operation&& operation) {
    const BusyScope busy(busy_);
    if (!busy.Acquired()) {
        // The running operation owns the object's state (its error text included): nothing is
        // touched.
        return ERR_FAIL;
    }
    error_.clear();
    verifyFailed_ = false;
    notes_.clear();
    // Memory that runs out does not leave the operation as an exception: the run's transaction
    // undoes what it wrote as the run unwinds, and the caller gets a failure with its reason. (What
    // the caller's own progress display throws is the caller's, and goes back to it.)
    int result = ERR_FAIL;
    try {
        result = operation();
    } catch (const std::bad_alloc&) {
        result = Fail(msg::OperationAborted(msg::ErrorReason(ENOMEM)));
    }
    // A folder is looked at more than once in a run (before it is read, and when names are
    // claimed): what is still there the second time is said once.
    std::vector<std::string> once;
    for (std::string& note : notes_) {
        if (std::find(once.begin(), once.end(), note) == once.end()) {
            once.push_back(std::move(note));
        }
    }
    notes_ = std::move(once);
    return result;
}

int TCFGFILEOP::Fail(std::string message) {
    error_ = std::move(message);
    return ERR_FAIL;
}

int TCFGFILEOP::FailVerify(std::string message) {
    verifyFailed_ = true;
    return Fail(std::move(message));
}

std::int64_t TCFGFILEOP::GetFileLen(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    sys::File file;
    sys::FileInfo info;
    if (sys::OpenRegularForReading(name, file, info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.size);
}

int TCFGFILEOP::Tarvosk(const char* src, const char* destDir, std::int64_t unitSize) {
    return RunExclusive([&] { return SplitFiles(src, destDir, unitSize); });
}

int TCFGFILEOP::FileJoin(const char* unitPath, const char* outPath) {
    return RunExclusive([&] { return JoinFiles(unitPath, outPath); });
}

int TCFGFILEOP::VerifySet(const char* unitPath, const char* original) {
    return RunExclusive([&] { return VerifyFiles(unitPath, original); });
}

int TCFGFILEOP::RepairSet(const char* path) {
    return RunExclusive([&] { return RepairFiles(path); });
}

int TCFGFILEOP::OpenFile(const char* name) {
    if (name == nullptr || *name == '\0') {
        return ERR_FAIL;
    }
    CfgName = name;
    // A stream that is already open stays open, on the name it was opened with.
    if (!CfgStream.IsOpen() && sys::OpenForReading(name, CfgStream) != 0) {
        return ERR_FAIL;
    }
    return 0;
}

int TCFGFILEOP::CloseFile() {
    CfgStream.Close();
    return 0;
}

int TCFGFILEOP::ByteRead(std::int64_t offset, void* buf, std::int64_t len) {
    if (!CfgStream.IsOpen() || buf == nullptr || len <= 0) {
        return ERR_FAIL;
    }
    // Opened for reading and writing on purpose: a file that cannot be written is refused.
    sys::File file;
    if (offset < 0 || sys::OpenExistingForReadWrite(CfgName, file) != 0 ||
        sys::Seek(file, static_cast<std::uint64_t>(offset)) != 0) {
        return ERR_FAIL;
    }
    std::size_t got = 0;
    if (sys::ReadFull(file, buf, static_cast<std::size_t>(len), got) != 0) {
        return ERR_FAIL;
    }
    return got > 0 ? 0 : ERR_FAIL;
}

int TCFGFILEOP::ByteWrite(std::int64_t offset, const void* buf, std::int64_t len) {
    if (!CfgStream.IsOpen() || buf == nullptr || len <= 0) {
        return ERR_FAIL;
    }
    sys::File file;
    if (offset < 0 || sys::OpenExistingForReadWrite(CfgName, file) != 0 ||
        sys::Seek(file, static_cast<std::uint64_t>(offset)) != 0) {
        return ERR_FAIL;
    }
    // Success means every byte was written and the file closed cleanly.
    if (sys::WriteAll(file, buf, static_cast<std::size_t>(len)) != 0 || file.Close() != 0) {
        return ERR_FAIL;
    }
    return 0;
}

std::string TCFGFILEOP::ReadCfgFile(const char* section, const char* key) {
    if (section == nullptr || key == nullptr || *section == '\0' || *key == '\0' || CfgName.empty()) {
        return {};
    }
    return ini::ReadValue(CfgName, section, key).value_or(std::string{});
}

int TCFGFILEOP::WriteCfgFile(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr || value == nullptr || *section == '\0' || *key == '\0' ||
        CfgName.empty()) {
        return ERR_FAIL;
    }
    if (int err = ini::WriteValue(CfgName, section, key, value)) {
        return Fail(msg::CannotWriteSettings(CfgName, err));
    }
    return 0;
}

int TCFGFILEOP::WriteCfgFile(const char* text, const char* mode) {
    CloseFile();
    const char* streamMode = (mode == nullptr || *mode == '\0') ? "a" : mode;
    if (text == nullptr || CfgName.empty()) {
        return ERR_FAIL;
    }
    // Success means the whole text was written and the file closed cleanly.
    return sys::WriteWithStreamMode(CfgName, streamMode, text) == 0 ? 0 : ERR_FAIL;
}

} // namespace quellmar
