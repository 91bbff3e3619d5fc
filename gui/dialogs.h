// Every file dialog and message box of the program goes through here, so that tests can answer
// them without a person: when scripted, nothing is shown, each call takes the next queued answer
// and is recorded.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace quellmar {

// Title of every message box.
inline constexpr char kAppTitle[] = "Quellmar";

// File-dialog filter that admits the members of a set (extensions beginning with "fs").
inline const QString kUnitFileFilter = QStringLiteral("单元文件 (*.fs*)");

class Dialogs {
public:
    // The file dialogs start in the folder where the user last chose a file with the dialog of
    // the same `place` (a key of settings.h), also in an earlier run, and remember the folder of
    // the file chosen now; "" remembers nothing.

    // The chosen file, "" when cancelled. `filter` "" shows all files. A typed name need not
    // exist. `caption` "" is the dialog's usual title.
    static QString OpenFile(QWidget* parent, const QString& place, const QString& filter,
                            const QString& caption = QString());
    // Several existing files; empty when cancelled.
    static QStringList OpenFiles(QWidget* parent, const QString& place, const QString& filter);
    // The chosen file, "" when cancelled. Choosing an existing file is not questioned.
    static QString SaveFile(QWidget* parent, const QString& place, const QString& filter);

    // A plain message with an OK button; `detail` (the reason, for a failure) shows below the
    // text as the box's informative text.
    static void Message(QWidget* parent, const QString& text, const QString& detail = QString());
    // What the repair of a folder's journals told (one line each), under the text that says what
    // they are; nothing when there is nothing to tell.
    static void Notes(QWidget* parent, const std::vector<std::string>& notes);
    // OK and Cancel, Cancel the default button. True only for an OK the user gave: closing the
    // box, Esc, or a box that could not be shown count as Cancel. Input that was waiting before
    // the box appeared (keys typed while an operation ran) never answers it.
    static bool Question(QWidget* parent, const QString& text);
    // A whole number from `lowest` to `highest`, `value` offered first; none when cancelled.
    static std::optional<int> Number(QWidget* parent, const QString& text, int value, int lowest,
                                     int highest);
    // The error dialog for a failure that escaped a command.
    static void Error(QWidget* parent, const QString& text);

    // ---- for tests ----
    enum class Kind { Message, Question, Error, OpenFile, OpenFiles, SaveFile, Number };
    struct Record {
        Kind kind;
        QString text;   // the message or the number's question, or the file dialog's filter
        QString detail; // a message's informative text; for a number "<value> <lowest>…<highest>"
        friend bool operator==(const Record&, const Record&) = default;
    };

    // Scripted or real dialogs; switching clears the queues and the records.
    static void SetScripted(bool scripted);
    static bool Scripted();
    // The answer of the next file dialog; an empty list is Cancel. A single-file dialog takes
    // the first name. A scripted answer is remembered for its place as a chosen one is.
    static void QueueFiles(const QStringList& files);
    // The answer of the next question.
    static void QueueAnswer(bool ok);
    // The answer of the next number dialog, none for Cancel. The dialog keeps a number within its
    // range, and so does a scripted answer.
    static void QueueNumber(std::optional<int> number);
    // Answers queued but not yet taken.
    static qsizetype PendingAnswers();
    // The calls made while scripted, oldest first; clears the record.
    static QList<Record> TakeRecords();
};

QString KindName(Dialogs::Kind kind);

// Makes `box` show its texts as plain text and whole: at least as wide as its title needs in a title
// bar and as its text's longest line, and `detail` (set as the informative text, selectable) on
// lines of their own width, up to the width of the screen, where a longer one is broken.
void FitMessageBox(QMessageBox& box, const QString& detail);

} // namespace quellmar
