// Fields that hold a path: what the user pastes or drops into them stays on one line.
#pragma once

class QLineEdit;

namespace quellmar {

// Removes the line breaks that an edit of the user (typing, pasting, dropping text) puts into
// `edit`, so that a second line pasted with a path never becomes part of it. Texts the program
// sets are left as they are (a chosen file's name may hold any character).
void KeepOnOneLine(QLineEdit* edit);

} // namespace quellmar
