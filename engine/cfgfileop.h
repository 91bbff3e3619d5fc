// TCFGFILEOP: the file-operation object. It splits a source into a set of unit files, joins a
// set back, measures files, and offers a few settings-file and byte-access operations on one
// remembered file. It reports failure only through its results (and LastError()); it never
// throws, shows a message or ends the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quellmar {

class IProgress;

inline constexpr int ERR_FAIL = -1;
inline constexpr int ERR_UNIT_MISSING = -33;

class TCFGFILEOP {
public:
    TCFGFILEOP();
    virtual ~TCFGFILEOP();
    TCFGFILEOP(const TCFGFILEOP&) = delete;
    TCFGFILEOP& operator=(const TCFGFILEOP&) = delete;

    // Where splits and joins report their progress; none by default. Not owned.
    void SetProgress(IProgress* progress) { progress_ = progress; }

    // Size in bytes of the regular file `name`; -1 when it cannot be opened for reading or
    // is not a regular file.
    std::int64_t GetFileLen(const char* name);

    // Splits `src` into unit files named destDir + separator + file name + ".fs0" + index,
    // `unitSize` payload bytes each (the last takes the rest). 0 when the whole set was
    // written, ERR_FAIL otherwise. Members written before a failure stay on disk.
    int Tarvosk(const char* src, const char* destDir, std::int64_t unitSize);

    // Joins the set that `unitPath` belongs to into `outPath`. The last index of the set on
    // success, ERR_UNIT_MISSING when a member cannot be opened, ERR_FAIL on any other failure.
    // `outPath` is only replaced when the whole set was joined.
    int FileJoin(const char* unitPath, const char* outPath);

    // Remembers `name` and opens it as a text stream for reading unless a stream is open.
    int OpenFile(const char* name);
    int CloseFile();
    // Read or write bytes at `offset` of the remembered file, opening and closing it on every
    // call. They need a successful OpenFile first.
    int ByteRead(std::int64_t offset, void* buf, std::int64_t len);
    int ByteWrite(std::int64_t offset, const void* buf, std::int64_t len);
    // The value of `key` in `section` of the remembered INI file; "" when missing.
    std::string ReadCfgFile(const char* section, const char* key);
    // Stores key=value in `section` of the remembered INI file.
    int WriteCfgFile(const char* section, const char* key, const char* value);
    // Writes `text` to the remembered file through a stream opened with `mode` ("a" when "").
    int WriteCfgFile(const char* text, const char* mode);

    // After a split that returned 0: how many members it wrote (LastIndex + 1). The caller
    // names them with SplitBasePath and MemberPath from the texts it passed.
    std::uint64_t SplitMembers() const { return LastIndex + 1; }

    // Why the last failed operation failed: the operation, the path and the system's reason.
    const std::string& LastError() const { return error_; }

private:
    int Fail(std::string message);
    int SplitFiles(const char* src, const char* destDir, std::int64_t unitSize);
    int JoinFiles(const char* unitPath, const char* outPath);

    std::FILE* CfgStream = nullptr;
    std::string CfgName;
    std::uint64_t SrcLen = 0;
    std::int64_t UnitSize = 0;
    std::uint64_t LastIndex = 0;
    std::uint64_t BufSize = 0;

    IProgress* progress_ = nullptr;
    bool busy_ = false;
    std::string error_;
};

} // namespace quellmar
