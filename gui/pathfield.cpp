/*
 * Strips line breaks from a line edit's text after each user edit, keeping the cursor beside the
 * same remaining characters.
 */
#include "gui/pathfield.h"

#include <QLineEdit>

namespace quellmar {

namespace {

bool IsLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

void KeepOnOneLine(QLineEdit* edit) {
    // textEdited fires for user edits only, so the setText below does not re-enter this handler.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        QString kept;
        kept.reserve(text.size());
        int cursor = edit->cursorPosition();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!IsLineBreak(text[i])) {
                kept.append(text[i]);
            } else if (i < edit->cursorPosition()) {
                --cursor;
            }
        }
        if (kept.size() != text.size()) {
            edit->setText(kept);
            edit->setCursorPosition(cursor);
        }
    });
}

} // namespace quellmar
