// Names written as one field of a line in the engine's own text files (the journal, the rename
// history): any byte but NUL may be in a name, so blanks, control bytes and "%" are written as
// %XX (upper-case hex digits) and a line holds exactly its fields.
#pragma once

#include <string>
#include <string_view>

namespace quellmar {

std::string EscapeField(std::string_view text);

// A field back into its text; false for a field these files never hold (a raw blank or control
// byte, a "%" not followed by two upper-case hex digits).
bool UnescapeField(std::string_view field, std::string& out);

} // namespace quellmar
