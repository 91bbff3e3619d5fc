// The names an operation gives the files it makes, checked before it writes anything: a name the
// system cannot take is refused with its reason, instead of failing at the last rename after all
// the data was written (or, on Windows, making a file of another name, a device or a stream).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

// The name the system gives a file created as `name` (a plain name): on Windows without its
// trailing dots and blanks, elsewhere `name` itself.
std::string StoredName(std::string_view name);
// `path` with its last component as StoredName() gives it, so that messages and results name the
// file that is really there.
std::string StoredPath(std::string_view path);

// Checks the names of new files in one folder.
class NewNames {
public:
    explicit NewNames(std::string folder);

    // Why no file named `name` (a plain name, as StoredName() gives it) can be made in the folder;
    // "" when one can. Everywhere: its length, in the units the system counts, against the
    // folder's limit. On Windows also: the characters and the device names Windows refuses, and
    // two names in the folder that Windows takes for this one (they differ in case only: a folder
    // of a Linux file system seen through Wine, a case-sensitive folder), of which a replace or an
    // undo could reach the wrong one.
    std::string Problem(const std::string& name);

private:
    std::string folder_;
    std::size_t max_;
    bool listed_ = false;
    std::vector<std::string> listing_;
};

} // namespace quellmar
