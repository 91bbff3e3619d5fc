// The batch rename window: choosing the files, the replace and suffix tools on real files (what
// is renamed, what is skipped, where a run stops, that no existing file is ever replaced), the
// messages it shows, and the list it keeps between showings.
#include "windowtest.h"

#include "app/startup.h"
#include "engine/platform/sysfile.h"
#include "engine/rename/renamehistory.h"
#include "engine/text/messages.h"
#include "engine/transaction/journal.h"
#include "gui/TW_Main.h"
#include "gui/Tw_rename.h"
#include "gui/dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

using quellmar::Dialogs;

const QString kDone = QStringLiteral("文件更名完成！");
const QString kFailed = QStringLiteral("更改文件名时发生错误！");
const QString kRefused = QStringLiteral("预览中有冲突，没有更改任何文件名！");
const QString kUndone = QStringLiteral("已恢复上次更名前的文件名！");

// Looks the file list up by its object name "LB_FILES" on every call rather than keeping a
// pointer, so each helper sees the list of whichever window it is given.
QListWidget* List(Tw_rename* window) {
    return window->findChild<QListWidget*>("LB_FILES");
}

// Reads each row's display text, which holds only the path as chosen; the preview line lives in a
// separate item role, so these paths can be compared directly with Under(dir, chosen).
QStringList Listed(Tw_rename* window) {
    QStringList paths;
    for (int row = 0; row < List(window)->count(); ++row) {
        paths.append(List(window)->item(row)->text());
    }
    return paths;
}

// Sends a real left mouse click through QTest, so the button's clicked signal runs as it would for
// a user, and a disabled button does nothing.
void Click(Tw_rename* window, const char* button) {
    QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
}

// Sets the whole text at once, so the field reports a single change; preview() types key by key
// instead, where the order of edits matters.
void SetText(Tw_rename* window, const char* edit, const QString& text) {
    window->findChild<QLineEdit*>(edit)->setText(text);
}

// Chooses `paths` with the select button, the file dialog answered by the script.
void Choose(Tw_rename* window, const QStringList& paths) {
    // The answer must be queued before the click, because the click opens the file dialog through
    // the seam and that takes the next queued answer; an empty list is answered as Cancel.
    Dialogs::QueueFiles(paths);
    Click(window, "E_SEL");
}

// The records of the dialog seam as text, "Kind: text", oldest first.
QStringList Shown() {
    // The records are taken, not copied: a second call sees only what was shown after the first,
    // which is why tests call Shown() just to drain the records before the step they check.
    QStringList shown;
    for (const Dialogs::Record& record : Dialogs::TakeRecords()) {
        shown.append(quellmar::KindName(record.kind) + QStringLiteral(": ") + record.text);
    }
    return shown;
}

// Builds the form Shown() gives a plain message, e.g. kDone becomes "Message: 文件更名完成！", so tables
// can list bare texts and still compare with the records.
QStringList Messages(const QStringList& texts) {
    QStringList shown;
    for (const QString& text : texts) {
        shown.append(QStringLiteral("Message: ") + text);
    }
    return shown;
}

// Creates the entries `names` below `dir`: a name ending in "/" is a directory, any other a file
// whose content is its own name, so that the content tells where a file came from.
bool Create(const quellmar::test::TempDir& dir, const QStringList& names) {
    // Names are created in the order given, so a directory must be listed before any file meant to
    // lie in it only when its own entry matters; files create their parents anyway.
    for (const QString& name : names) {
        // A trailing "/" marks a directory entry, e.g. "p.gif/" makes an empty folder next to
        // "p.jpg/a.png".
        if (name.endsWith('/')) {
            if (dir.MakeDir(name).isEmpty()) {
                return false;
            }
            continue;
        }
        // Creates the file's parent folders first, so a nested name such as "假期/海边 001.jpg" works
        // without a separate directory entry; for a top-level name the parent is the temporary
        // folder itself.
        QDir().mkpath(QFileInfo(dir.Path(name)).path());
        QFile file(dir.Path(name));
        const QByteArray content = name.toUtf8();
        // NewOnly makes the open fail when the file already exists, so a name given twice returns
        // false instead of silently rewriting the first file.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(content) != content.size() ||
            !file.flush()) {
            return false;
        }
    }
    return true;
}

// Everything below `dir`, sorted: directories as "name/", files as "name<-content".
QStringList Contents(const quellmar::test::TempDir& dir) {
    QStringList entries;
    // Hidden and system entries are included so that a leftover dot-file, such as a journal named
    // ".quellmar-….journal", shows up in the comparison; the walk descends into every subfolder.
    QDirIterator it(dir.Path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(dir.Path());
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths are made relative to the test folder, so "p.jpg/a.jpg" reads the same whatever the
        // temporary folder is called.
        const QString name = root.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            entries.append(name + '/');
            continue;
        }
        QFile file(path);
        // A file that cannot be read still appears, with a placeholder, so the comparison fails
        // with a visible entry instead of a missing one.
        entries.append(name + QStringLiteral("<-") +
                       (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                       : QStringLiteral("(unreadable)")));
    }
    // The walk's order is not fixed, so entries are sorted; tables list them in this order, e.g.
    // "b.bak<-b.bak" comes before "b<-b" because '.' sorts before '<'.
    entries.sort();
    return entries;
}

// Answers every real message box that shows while it lives with OK, noting what it showed, so
// that a box too many is seen rather than left waiting; any other modal window is closed.
class MessageBoxAnswerer : public QObject {
public:
    // What one box showed: the main text, the informative text as the detail, the window title,
    // and the parent, which tests check is the rename window.
    struct Box {
        QString text;
        QString detail;
        QString title;
        QWidget* owner = nullptr;
    };

    // Polls every 10 ms; the timer only fires while an event loop runs, which the message box's
    // own exec provides, so Poll runs inside the box's loop and the click that opened it returns
    // once OK is pressed.
    MessageBoxAnswerer() {
        connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::Poll);
        timer_.start(10);
    }

    QList<Box> boxes;

private:
    // Nothing is done while no modal widget is visible, so polls between boxes are harmless.
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        // A modal that is not a message box is closed rather than recorded, so a stray dialog
        // cannot stall the test.
        if (box == nullptr) {
            modal->close();
            return;
        }
        // The box is recorded before OK is clicked, because the click ends the box's exec and its
        // texts should be read while it is still up.
        boxes.append({box->text(), box->informativeText(), box->windowTitle(), box->parentWidget()});
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }

    QTimer timer_;
};

// Keeps the order of `names`, so comparing the list with this result also checks that rows stay in
// the order chosen.
QStringList Under(const quellmar::test::TempDir& dir, const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
        paths.append(dir.Path(name));
    }
    return paths;
}

} // namespace

// Qt Test runs init before and cleanup after every test function and every data row, so each row
// gets new windows and an empty record of batches.
class TestRename : public QObject {
    Q_OBJECT

private slots:
    // Without the history file the undo button starts disabled and no earlier batch can be undone
    // by mistake.
    void init() {
        // Each test starts without a record of earlier batches.
        QFile::remove(QString::fromStdString(quellmar::UserConfigFolder()) + '/' +
                      QString::fromLatin1(quellmar::kRenameHistoryName));
        // A new AppWindows per test means no list, text field or tool choice carries over from the
        // previous test.
        windows_ = std::make_unique<quellmar::AppWindows>();
        QVERIFY(windows_->Rename() != nullptr);
    }
    void cleanup() {
        // The windows are destroyed before the visibility check, so any window they left open
        // would have to belong to something else to fail it.
        windows_.reset();
        // Scripting is switched off so the next test starts with real dialogs unless it scripts
        // them itself.
        Dialogs::SetScripted(false);
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    // A run of the replace tool ("replace") or the suffix tool ("suffix") over the files chosen,
    // `runs` times over, with `removed` deleted between the runs: the messages shown, what is in
    // the directory afterwards and whether the list was kept as chosen or emptied.
    void tools_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("suffix");
        // How many times the tool's button is clicked; rows with 2 check that a refused batch can
        // be run again.
        QTest::addColumn<int>("runs");
        // A file deleted before every run after the first, to remove the obstacle behind a
        // refusal.
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("after");
        // True when the list is expected to still hold the chosen paths: a refused batch, or one
        // that did nothing, keeps them; a completed batch empties the list.
        QTest::addColumn<bool>("listKept");

        const QStringList abc{"a.jpg", "b.png", "c.jpg"};
        // Only names containing ".jpg" change: a.jpg becomes a.gif but still holds "a.jpg"; b.png
        // has no match, is left alone, and the batch still counts as completed.
        QTest::newRow("replace: .jpg files become .gif, b.png is skipped")
            << abc << abc << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kDone}
            << QStringList{"a.gif<-a.jpg", "b.png<-b.png", "c.gif<-c.jpg"} << false;
        // "x.jpg.jpg" becomes "x.gif.jpg": only the first ".jpg" is replaced.
        QTest::newRow("replace: only the first occurrence")
            << QStringList{"x.jpg.jpg"} << QStringList{"x.jpg.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kDone} << QStringList{"x.gif.jpg<-x.jpg.jpg"} << false;
        QTest::newRow("replace: the search is case-sensitive")
            << QStringList{"A.JPG", "b.jpg"} << QStringList{"A.JPG", "b.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kDone} << QStringList{"A.JPG<-A.JPG", "b.gif<-b.jpg"} << false;
        QTest::newRow("suffix: .bak is appended to every file")
            << QStringList{"a.txt", "b"} << QStringList{"a.txt", "b"} << "suffix"
            << ""
            << ""
            << ".bak" << 1 << "" << QStringList{kDone} << QStringList{"a.txt.bak<-a.txt", "b.bak<-b"}
            << false;
        // With nothing chosen, Choose is skipped and the click still reports completion; the list
        // is empty before and after.
        QTest::newRow("replace: an empty list completes at once")
            << QStringList{"a.jpg"} << QStringList{} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kDone} << QStringList{"a.jpg<-a.jpg"} << false;
        QTest::newRow("suffix: an empty list completes at once")
            << QStringList{"a.jpg"} << QStringList{} << "suffix"
            << ""
            << ""
            << ".bak" << 1 << "" << QStringList{kDone} << QStringList{"a.jpg<-a.jpg"} << false;
        // A batch with a conflict is refused whole, and stays refused while the conflict lasts:
        // the first run renames nothing, the second (the obstacle gone) renames all.
        QTest::newRow("replace: a conflict refuses the whole batch until it is gone")
            << QStringList{"a.jpg", "b.jpg", "b.gif", "c.jpg"} << QStringList{"a.jpg", "b.jpg", "c.jpg"}
            << "replace"
            << ".jpg"
            << ".gif"
            << "" << 2 << "b.gif" << QStringList{kRefused, kDone}
            << QStringList{"a.gif<-a.jpg", "b.gif<-b.jpg", "c.gif<-c.jpg"} << false;
        // b would become b.bak, which exists and is not itself chosen, so nothing is renamed and
        // the list is kept.
        QTest::newRow("suffix: a conflict refuses the whole batch")
            << QStringList{"a", "b", "b.bak", "c"} << QStringList{"a", "b", "c"} << "suffix"
            << ""
            << ""
            << ".bak" << 1 << "" << QStringList{kRefused}
            << QStringList{"a<-a", "b.bak<-b.bak", "b<-b", "c<-c"} << true;
        QTest::newRow("replace: an existing target is never overwritten")
            << QStringList{"a.jpg", "a.gif"} << QStringList{"a.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kRefused} << QStringList{"a.gif<-a.gif", "a.jpg<-a.jpg"} << true;
        // a becomes a.bak while a.bak becomes a.bak.bak; the target a.bak is free because its
        // holder is renamed too, and the contents show a.bak.bak holds "a.bak" and a.bak holds
        // "a".
        QTest::newRow("suffix: a name taken before it is given up is free in a batch")
            << QStringList{"a", "a.bak"} << QStringList{"a", "a.bak"} << "suffix"
            << ""
            << ""
            << ".bak" << 1 << "" << QStringList{kDone} << QStringList{"a.bak.bak<-a.bak", "a.bak<-a"}
            << false;
        // The search runs over the whole path, so the first ".jpg" is in the folder "p.jpg" and
        // the new path would be "p.gif/a.jpg", a different folder, which is refused.
        QTest::newRow("replace: a match in a folder's name is refused")
            << QStringList{"p.jpg/a.jpg"} << QStringList{"p.jpg/a.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kRefused} << QStringList{"p.jpg/", "p.jpg/a.jpg<-p.jpg/a.jpg"}
            << true;
        // The suffix "/b" would make "a.txt/b", a path below the file, so the batch is refused and
        // a.txt is untouched.
        QTest::newRow("suffix: a path below the file is refused")
            << QStringList{"a.txt"} << QStringList{"a.txt"} << "suffix"
            << ""
            << ""
            << "/b" << 1 << "" << QStringList{kRefused} << QStringList{"a.txt<-a.txt"} << true;
        // The first ".jpg" is again in the folder name; "p.jpg/a.png" would become "p.gif/a.png"
        // inside the existing folder p.gif, and the batch is refused rather than moving the file.
        QTest::newRow("replace: a file is never moved into another folder")
            << QStringList{"p.jpg/a.png", "p.gif/"} << QStringList{"p.jpg/a.png"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kRefused}
            << QStringList{"p.gif/", "p.jpg/", "p.jpg/a.png<-p.jpg/a.png"} << true;
        // Replacing ".jpg" by ".jpg" leaves the name as it is; the batch still completes and the
        // list is emptied.
        QTest::newRow("replace: a text by itself changes nothing")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "replace"
            << ".jpg"
            << ".jpg"
            << "" << 1 << "" << QStringList{kDone} << QStringList{"a.jpg<-a.jpg"} << false;
        QTest::newRow("replace: Chinese names")
            << QStringList{"假期/海边 001.jpg", "假期/海边 002.jpg"}
            << QStringList{"假期/海边 001.jpg", "假期/海边 002.jpg"} << "replace"
            << "海边"
            << "沙滩"
            << "" << 1 << "" << QStringList{kDone}
            << QStringList{"假期/", "假期/沙滩 001.jpg<-假期/海边 001.jpg",
                           "假期/沙滩 002.jpg<-假期/海边 002.jpg"}
            << false;
        QTest::newRow("suffix: a Chinese suffix")
            << QStringList{"文档.txt"} << QStringList{"文档.txt"} << "suffix"
            << ""
            << ""
            << ".旧" << 1 << "" << QStringList{kDone} << QStringList{"文档.txt.旧<-文档.txt"} << false;
        // An empty search or replacement makes the click do nothing at all: no message and the
        // list kept.
        QTest::newRow("replace: an empty search text does nothing")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "replace"
            << ""
            << ".gif"
            << "" << 1 << "" << QStringList{} << QStringList{"a.jpg<-a.jpg"} << true;
        QTest::newRow("replace: an empty replacement does nothing")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "replace"
            << ".jpg"
            << ""
            << "" << 1 << "" << QStringList{} << QStringList{"a.jpg<-a.jpg"} << true;
        // The suffix tool ignores the replace fields: they are filled here, the suffix is empty,
        // and nothing happens.
        QTest::newRow("suffix: an empty suffix does nothing")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "suffix"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{} << QStringList{"a.jpg<-a.jpg"} << true;
    }
    // Creates the files, chooses them, fills all three fields, clicks the tool's button `runs`
    // times, then checks messages, folder contents and list.
    void tools() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, chosen);
        QFETCH(QString, tool);
        QFETCH(QString, search);
        QFETCH(QString, replacement);
        QFETCH(QString, suffix);
        QFETCH(int, runs);
        QFETCH(QString, removed);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, after);
        QFETCH(bool, listKept);

        quellmar::test::TempDir dir;
        QVERIFY(dir.IsValid());
        // The search covers the whole path: the directory's own name must not match.
        QVERIFY(search.isEmpty() || !dir.Path().contains(search));
        // Create fails if any entry cannot be made or a name repeats, so later comparisons never
        // run on a half-built folder.
        QVERIFY(Create(dir, files));
        // The scripted dialogs answer the file dialog and capture the messages; they stay in force
        // for the whole test.
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));

        if (!chosen.isEmpty()) {
            Choose(windows_->Rename(), Under(dir, chosen));
        }
        // Checked even when nothing is chosen, so an empty row starts from an empty list.
        QCOMPARE(Listed(windows_->Rename()), Under(dir, chosen));
        // Choosing leaves one record of kind OpenFiles with no text; with nothing chosen the
        // dialog was never opened.
        QCOMPARE(Shown(), chosen.isEmpty() ? QStringList() : QStringList{"OpenFiles: "});
        SetText(windows_->Rename(), "E_SRC", search);
        SetText(windows_->Rename(), "E_DEST", replacement);
        SetText(windows_->Rename(), "E_HZ", suffix);
        for (int run = 0; run < runs; ++run) {
            // The file is deleted only between runs, never before the first, so the first run
            // meets the conflict.
            if (run > 0 && !removed.isEmpty()) {
                QVERIFY(QFile::remove(dir.Path(removed)));
            }
            // E_REP runs the replace tool and B_ADDN the suffix tool; the row's tool text chooses
            // which is clicked.
            Click(windows_->Rename(), tool == "replace" ? "E_REP" : "B_ADDN");
        }

        // All runs' messages in order, e.g. kRefused then kDone for the two-run conflict row.
        QCOMPARE(Shown(), Messages(messages));
        QCOMPARE(Contents(dir), after);
        QCOMPARE(Listed(windows_->Rename()), listKept ? Under(dir, chosen) : QStringList());
        windows_->Rename()->hide();
    }

    // What each listed file shows under its path while the tools' texts are typed: its new name,
    // "不变" when it keeps its name, or the conflict a run would meet, before anything is renamed.
    // A line starting with "@" shows a path below the test's folder.
    void preview_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("states"); // per file: R renamed, U unchanged, C conflict

        // a.jpg becomes a.gif (R), b.png has no match (U), and x.jpg.jpg becomes x.gif.jpg because
        // only the first match changes (R).
        QTest::newRow("a match, no match, the first occurrence only")
            << QStringList{"a.jpg", "b.png", "x.jpg.jpg"} << QStringList{"a.jpg", "b.png", "x.jpg.jpg"}
            << "replace"
            << ".jpg"
            << ".gif"
            << "" << QStringList{"→ a.gif", "不变", "→ x.gif.jpg"} << "RUR";
        QTest::newRow("conflict: the target exists")
            << QStringList{"c.jpg", "c.gif"} << QStringList{"c.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << QStringList{"冲突：已有同名文件 → c.gif"} << "C";
        // The first 甲 is replaced in each name: "甲乙.txt" and "乙甲.txt" both become "乙乙.txt", so the
        // second file conflicts with the one before it.
        QTest::newRow("conflict: two files, one target")
            << QStringList{"甲乙.txt", "乙甲.txt"} << QStringList{"甲乙.txt", "乙甲.txt"} << "replace"
            << "甲"
            << "乙"
            << "" << QStringList{"→ 乙乙.txt", "冲突：与前面的文件同名 → 乙乙.txt"} << "RC";
        // The first 甲 is in the folder name, so the new path lies in a different folder; that line
        // shows the full path, written with "@".
        QTest::newRow("conflict: the new name lies in another folder")
            << QStringList{"目录甲/f.txt"} << QStringList{"目录甲/f.txt"} << "replace"
            << "甲"
            << "乙"
            << "" << QStringList{"冲突：会移到其他文件夹 → @目录乙/f.txt"} << "C";
        // ":" is accepted in the new name "a:.gif" but marked with a warning, which gives the W
        // state rather than a conflict.
        QTest::newRow("warning: a name Windows cannot hold")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "replace"
            << ".jpg"
            << ":.gif"
            << ""
            << QStringList{"→ a:.gif　注意：Windows 或 U 盘（FAT）不能用此名称：含 < > : \" \\ | ? * 之一"}
            << "W";
        // b.jpg is chosen but never created, so its row is a conflict while a.jpg is planned
        // normally.
        QTest::newRow("conflict: the file is gone since it was chosen")
            << QStringList{"a.jpg"} << QStringList{"a.jpg", "b.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << QStringList{"→ a.gif", "冲突：文件已不存在"} << "RC";
        QTest::newRow("an empty replacement renames nothing")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "replace"
            << ".jpg"
            << ""
            << "" << QStringList{"不变"} << "U";
        // The chosen order is a.bak then a; the name a.bak is free for a because a.bak moves away
        // earlier in the list.
        QTest::newRow("suffix: a name an earlier file gives up is free")
            << QStringList{"a", "a.bak"} << QStringList{"a.bak", "a"} << "suffix"
            << ""
            << ""
            << ".bak" << QStringList{"→ a.bak.bak", "→ a.bak"} << "RR";
        // The same two files in the other order: a takes a.bak even though its holder is renamed
        // later in the list, and both rows are planned.
        QTest::newRow("suffix: a name taken before it is given up is free too")
            << QStringList{"a", "a.bak"} << QStringList{"a", "a.bak"} << "suffix"
            << ""
            << ""
            << ".bak" << QStringList{"→ a.bak", "→ a.bak.bak"} << "RR";
    }
    // Chooses the files, types into the fields key by key, then reads every row's preview and
    // state without clicking any tool.
    void preview() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, chosen);
        QFETCH(QString, tool);
        QFETCH(QString, search);
        QFETCH(QString, replacement);
        QFETCH(QString, suffix);
        QFETCH(QStringList, lines);
        QFETCH(QString, states);

        quellmar::test::TempDir dir;
        QVERIFY(dir.IsValid());
        // Both texts are checked, since the replacement could also appear in the expected full
        // paths written with "@".
        for (const QString& text : {search, replacement}) {
            QVERIFY(text.isEmpty() || !dir.Path().contains(text));
        }
        QVERIFY(Create(dir, files));
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        Choose(windows_->Rename(), Under(dir, chosen));
        // Taken after choosing but before typing, so the final comparison proves typing alone
        // renames nothing.
        const QStringList before = Contents(dir);
        // Typed key by key, the tool used last being the one the preview follows.
        auto type = [this](const char* edit, const QString& text) {
            auto* line = windows_->Rename()->findChild<QLineEdit*>(edit);
            line->clear();
            for (const QChar c : text) {
                QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        };
        if (tool == "replace") {
            // ".x" is typed into the other tool's field first, so that tool was used last before
            // the tested one; the expected lines only come out if the preview switches to the tool
            // edited last.
            type("E_HZ", ".x");
            type("E_SRC", search);
            type("E_DEST", replacement);
        } else {
            type("E_SRC", ".x");
            type("E_HZ", suffix);
        }
        QStringList shown;
        QString seenStates;
        for (int row = 0; row < List(windows_->Rename())->count(); ++row) {
            const QListWidgetItem* item = List(windows_->Rename())->item(row);
            shown.append(item->data(Tw_rename::kPreviewRole).toString());
            const auto state =
                static_cast<Tw_rename::PreviewState>(item->data(Tw_rename::kStateRole).toInt());
            // Every state other than the three named maps to 'C', so a new state would show up as
            // a conflict letter.
            seenStates.append(state == Tw_rename::PreviewState::Renamed     ? 'R'
                              : state == Tw_rename::PreviewState::Unchanged ? 'U'
                              : state == Tw_rename::PreviewState::Warning   ? 'W'
                                                                            : 'C');
            // Shown in the list, as a second line under the path.
            QVERIFY(List(windows_->Rename())->visualItemRect(item).height() >=
                    2 * List(windows_->Rename())->fontMetrics().height());
        }
        QStringList expected;
        for (const QString& line : lines) {
            // Each "@" becomes the test folder plus "/", e.g. "@目录乙/f.txt" becomes the absolute
            // path of that file.
            expected.append(QString(line).replace("@", dir.Path() + "/"));
        }
        QCOMPARE(shown, expected);
        QCOMPARE(seenStates, states);
        QCOMPARE(Listed(windows_->Rename()), Under(dir, chosen)); // the paths themselves are as chosen
        QCOMPARE(Contents(dir), before);                          // a preview renames nothing
        QCOMPARE(Shown(), QStringList{"OpenFiles: "});
        windows_->Rename()->hide();
    }

    // The preview follows the tool last edited or entered.
    void thePreviewFollowsTheToolInUse() {
        quellmar::test::TempDir dir;
        QVERIFY(Create(dir, {"a.jpg"}));
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        // The window must be active for the later setFocus calls to deliver focus events, which is
        // what switches the preview here.
        QApplication::setActiveWindow(windows_->Rename());
        QVERIFY(QTest::qWaitForWindowActive(windows_->Rename()));
        // The fields are filled before choosing, so the preview is built from them as soon as the
        // file is listed.
        SetText(windows_->Rename(), "E_SRC", ".jpg");
        SetText(windows_->Rename(), "E_DEST", ".gif");
        Choose(windows_->Rename(), {dir.Path("a.jpg")});
        auto preview = [this] {
            return List(windows_->Rename())->item(0)->data(Tw_rename::kPreviewRole).toString();
        };
        QCOMPARE(preview(), QString("→ a.gif"));
        QTest::keyClicks(windows_->Rename()->findChild<QLineEdit*>("E_HZ"), "k");
        // Typing in the suffix field makes the suffix tool the one in use; the result a.jpg.jpgk
        // shows the field now reads ".jpgk".
        QCOMPARE(preview(), QString("→ a.jpg.jpgk"));
        // Only focus moves here, no text changes, and that alone switches the preview back to the
        // replace tool.
        windows_->Rename()->findChild<QLineEdit*>("E_SRC")->setFocus(Qt::TabFocusReason);
        QCOMPARE(preview(), QString("→ a.gif"));
        windows_->Rename()->findChild<QLineEdit*>("E_HZ")->setFocus(Qt::TabFocusReason);
        QCOMPARE(preview(), QString("→ a.jpg.jpgk"));
        // Drains the file dialog record so nothing is left for a later test.
        Shown();
        windows_->Rename()->hide();
    }

    // Each answer of the file dialog in turn, an empty one being Cancel.
    void selection_data() {
        QTest::addColumn<QList<QStringList>>("answers");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("a choice is listed in the dialog's order")
            << QList<QStringList>{{"/d/c.jpg", "/d/a.jpg", "/d/b.jpg"}}
            << QStringList{"/d/c.jpg", "/d/a.jpg", "/d/b.jpg"};
        QTest::newRow("a new choice replaces the list")
            << QList<QStringList>{{"/d/a.jpg", "/d/b.jpg"}, {"/e/z.png", "/e/y.png"}}
            << QStringList{"/e/z.png", "/e/y.png"};
        QTest::newRow("cancel keeps the list")
            << QList<QStringList>{{"/d/a.jpg", "/d/b.jpg"}, {}} << QStringList{"/d/a.jpg", "/d/b.jpg"};
        // Cancel on an empty list leaves it empty and does not fail.
        QTest::newRow("cancel on an empty list") << QList<QStringList>{{}} << QStringList{};
    }
    void selection() {
        QFETCH(QList<QStringList>, answers);
        QFETCH(QStringList, listed);
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        for (const QStringList& answer : answers) {
            Choose(windows_->Rename(), answer);
        }
        QCOMPARE(Listed(windows_->Rename()), listed);
        // Several files at once, all kinds of file.
        QStringList expected;
        // One OpenFiles record per answer, cancels included, since the dialog opens on every
        // click.
        for (qsizetype i = 0; i < answers.size(); ++i) {
            expected.append(QStringLiteral("OpenFiles: "));
        }
        QCOMPARE(Shown(), expected);
        // Every queued answer was used, so no answer is left over for a later dialog.
        QCOMPARE(Dialogs::PendingAnswers(), 0);
        windows_->Rename()->hide();
    }

    // exec makes the window modal; the helper acts on it while it runs and closes it, which ends
    // exec.
    void listSurvivesBetweenShowings() {
        quellmar::test::ScriptedDialogs scripted;
        // These paths need not exist: listing takes the dialog's answer as it is.
        const QStringList paths{"/d/b.jpg", "/d/a.jpg"};
        quellmar::test::ModalHelper first([&](QWidget* modal) {
            // The helper may meet other modal widgets; only the rename window is acted on, but
            // every modal it meets is closed.
            if (modal == windows_->Rename()) {
                Choose(windows_->Rename(), paths);
            }
            modal->close();
        });
        windows_->Rename()->exec();
        QVERIFY(first.Done() && !first.TimedOut());
        QCOMPARE(first.Seen(), static_cast<QWidget*>(windows_->Rename()));

        QStringList seen;
        // A second exec of the same window object, so the list it reads is the one the first
        // showing left.
        quellmar::test::ModalHelper second([&](QWidget* modal) {
            if (modal == windows_->Rename()) {
                seen = Listed(windows_->Rename());
            }
            modal->close();
        });
        windows_->Rename()->exec();
        QVERIFY(second.Done() && !second.TimedOut());
        QCOMPARE(seen, paths);
    }

    // The real message box, as the user sees it over the window; a failure says below its text
    // which file could not take which name, why, and how many were renamed before it ("@" stands
    // for the test's folder).
    void messageBoxShowsTheText_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("completed") << QStringList{"a.jpg"} << QStringList{"a.jpg"} << kDone << QString()
                                   << QStringList{"a.gif<-a.jpg"};
        QTest::newRow("refused: the conflict is named")
            << QStringList{"a.jpg", "a.gif"} << QStringList{"a.jpg"} << kRefused
            << QString("“@/a.jpg”：冲突：已有同名文件 → a.gif")
            << QStringList{"a.gif<-a.gif", "a.jpg<-a.jpg"};
        // The detail names only the conflicting files, in list order: c.jpg before gone.jpg,
        // though b.jpg sits between them, one per line.
        QTest::newRow("refused: every conflict is named, nothing renamed")
            << QStringList{"a.jpg", "b.jpg", "c.jpg", "c.gif"}
            << QStringList{"a.jpg", "c.jpg", "b.jpg", "gone.jpg"} << kRefused
            << QString("“@/c.jpg”：冲突：已有同名文件 → c.gif\n“@/gone.jpg”：冲突：文件已不存在")
            << QStringList{"a.jpg<-a.jpg", "b.jpg<-b.jpg", "c.gif<-c.gif", "c.jpg<-c.jpg"};
    }
    // The file choice is scripted inside a block so the scripting ends before the click; the
    // message box is then real and shown over the window.
    void messageBoxShowsTheText() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, chosen);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QStringList, after);
        quellmar::test::TempDir dir;
        QVERIFY(dir.IsValid());
        // The detail is compared with the test folder's path put in for "@", so that path must not
        // itself contain the search text.
        QVERIFY(!dir.Path().contains(".jpg"));
        QVERIFY(Create(dir, files));
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        {
            quellmar::test::ScriptedDialogs scripted;
            Choose(windows_->Rename(), Under(dir, chosen));
        }
        // No field is set in this test, so it relies on the window starting with ".jpg" and ".gif"
        // in the replace fields.
        QCOMPARE(windows_->Rename()->findChild<QLineEdit*>("E_SRC")->text(), QString(".jpg"));
        QCOMPARE(windows_->Rename()->findChild<QLineEdit*>("E_DEST")->text(), QString(".gif"));

        // Must exist before the click: the click only returns once the answerer has pressed OK
        // inside the box.
        MessageBoxAnswerer answerer;
        Click(windows_->Rename(), "E_REP");
        // Exactly one box, so a second box after the first would fail here rather than hang.
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].text, text);
        QCOMPARE(answerer.boxes[0].detail, QString(detail).replace('@', dir.Path()));
        QCOMPARE(answerer.boxes[0].title, QString(quellmar::kAppTitle));
        QCOMPARE(answerer.boxes[0].owner, static_cast<QWidget*>(windows_->Rename()));
        QCOMPARE(Contents(dir), after);
        windows_->Rename()->hide();
    }

    // The Chinese text tools, chosen in CB_TEXTTOOL and run with 转 换: names they change, names
    // they leave alone, and a conflict that refuses the batch.
    void textTools_data() {
        // Each row is an index into CB_TEXTTOOL; row 3 is the only one expected to enable
        // CB_ENCODING.
        QTest::addColumn<int>("tool"); // the row of CB_TEXTTOOL
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("preview");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("to Traditional")
            << 0 << QStringList{"简体 文件.txt", "readme.txt", "繁體.txt"}
            << QStringList{"→ 簡體 文件.txt", "不变", "不变"} << kDone
            << QStringList{"readme.txt<-readme.txt", "簡體 文件.txt<-简体 文件.txt", "繁體.txt<-繁體.txt"};
        QTest::newRow("to Simplified")
            << 1 << QStringList{"繁體.txt", "简体.txt"} << QStringList{"→ 繁体.txt", "不变"} << kDone
            << QStringList{"简体.txt<-简体.txt", "繁体.txt<-繁體.txt"};
        // The converted name "繁体.txt" is already taken by a chosen file that itself stays
        // unchanged, so the batch is refused.
        QTest::newRow("to Simplified onto a name that is taken")
            << 1 << QStringList{"繁體.txt", "繁体.txt"}
            << QStringList{"冲突：已有同名文件 → 繁体.txt", "不变"} << kRefused
            << QStringList{"繁体.txt<-繁体.txt", "繁體.txt<-繁體.txt"};
        QTest::newRow("half-width") << 2 << QStringList{"ＡＢ１２！.txt", "中文。.txt"}
                                    << QStringList{"→ AB12!.txt", "不变"} << kDone
                                    << QStringList{"AB12!.txt<-ＡＢ１２！.txt", "中文。.txt<-中文。.txt"};
        QTest::newRow("garbled names") << 3 << QStringList{"ÖÐÎÄ.txt", "Café.txt"}
                                       << QStringList{"→ 中文.txt（GBK，曾被当作 Windows-1252 读出）", "不变"}
                                       << kDone << QStringList{"Café.txt<-Café.txt", "中文.txt<-ÖÐÎÄ.txt"};
    }
    void textTools() {
        QFETCH(int, tool);
        QFETCH(QStringList, files);
        QFETCH(QStringList, preview);
        QFETCH(QString, message);
        QFETCH(QStringList, after);
        quellmar::test::TempDir dir;
        QVERIFY(Create(dir, files));
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        Choose(windows_->Rename(), Under(dir, files));
        auto* box = windows_->Rename()->findChild<QComboBox*>("CB_TEXTTOOL");
        // Moving to another row first makes the next setCurrentIndex a real change, so the
        // window's change handling runs even when the wanted row is already selected.
        box->setCurrentIndex(tool == 0 ? 1 : 0); // so that choosing the row is a change
        box->setCurrentIndex(tool);
        QStringList shown;
        for (int row = 0; row < List(windows_->Rename())->count(); ++row) {
            shown.append(List(windows_->Rename())->item(row)->data(Tw_rename::kPreviewRole).toString());
        }
        QCOMPARE(shown, preview);
        QCOMPARE(windows_->Rename()->findChild<QComboBox*>("CB_ENCODING")->isEnabled(), tool == 3);
        Click(windows_->Rename(), "B_TEXT");
        // The file dialog's record comes first, then the batch's message.
        QCOMPARE(Shown(), (QStringList{"OpenFiles: ", "Message: " + message}));
        QCOMPARE(Contents(dir), after);
        windows_->Rename()->hide();
    }

    // The record of batches lies in the settings folder the window's own settings use, which the
    // command line finds by the platform's rule.
    void theRecordLiesInTheSettingsFolder() {
        // The history's folder must equal Qt's writable AppConfigLocation, the folder the window's
        // own settings use.
        QCOMPARE(QString::fromStdString(quellmar::UserConfigFolder()),
                 QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    }

    // A conflict in the preview is told on the status line under the list before any click.
    void theStatusLineTellsOfConflicts() {
        quellmar::test::TempDir dir;
        QVERIFY(Create(dir, {"a.jpg", "b.jpg", "b.gif"}));
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        Choose(windows_->Rename(), Under(dir, {"a.jpg", "b.jpg"}));
        // With b.gif present, only b.jpg conflicts, so the status counts 1.
        SetText(windows_->Rename(), "E_SRC", ".jpg");
        SetText(windows_->Rename(), "E_DEST", ".gif");
        auto* status = windows_->Rename()->findChild<QLabel*>("L_STATUS");
        QCOMPARE(status->text(), QString("有 1 个冲突，不能更名"));
        QVERIFY(QFile::remove(dir.Path("b.gif")));
        // Deleting the file changes nothing the window notices; setting a new replacement
        // recomputes the plan, which now renames both files.
        SetText(windows_->Rename(), "E_DEST", ".png");
        QCOMPARE(status->text(), QString("将更名 2 个文件"));
        Shown();
        windows_->Rename()->hide();
    }

    // 撤销上次更名 gives the last batch its old names back, then the one before it, also once the
    // windows were made anew (as after a restart); a file changed since is left alone and named.
    void undoThroughClicks() {
        quellmar::test::TempDir dir;
        // c.txt is created for the second batch; a.jpg and b.jpg go through both batches.
        QVERIFY(Create(dir, {"a.jpg", "b.jpg", "c.txt"}));
        quellmar::test::ScriptedDialogs scripted;
        auto* undo = windows_->Rename()->findChild<QPushButton*>("B_UNDO");
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        // init removed the history, so there is nothing to undo yet.
        QVERIFY(!undo->isEnabled());
        QCOMPARE(undo->text(), QString("撤销上次更名"));
        Choose(windows_->Rename(), Under(dir, {"a.jpg", "b.jpg"}));
        // The replace fields start as ".jpg" and ".gif", so this click renames a.jpg to a.gif and
        // b.jpg to b.gif and empties the list.
        Click(windows_->Rename(), "E_REP");
        // The second batch lists a.gif, the first batch's result, together with c.txt, and adds
        // ".bak" to both.
        Choose(windows_->Rename(), Under(dir, {"a.gif", "c.txt"}));
        SetText(windows_->Rename(), "E_HZ", ".bak");
        Click(windows_->Rename(), "B_ADDN");
        QCOMPARE(Contents(dir), (QStringList{"a.gif.bak<-a.jpg", "b.gif<-b.jpg", "c.txt.bak<-c.txt"}));
        QVERIFY(undo->isEnabled());
        {
            QFile changed(dir.Path("c.txt.bak"));
            // Appending "!" changes c.txt.bak after the batch, so undo must leave it alone and
            // name it.
            QVERIFY(changed.open(QIODevice::Append) && changed.write("!") == 1);
        }
        // Drains earlier records, so the last record taken after the click is the undo's box.
        Shown();
        Click(windows_->Rename(), "B_UNDO");
        // One file, a.gif.bak, gets its name back and one, c.txt.bak, is named as changed or
        // replaced.
        QCOMPARE(Dialogs::TakeRecords().last().detail,
                 QString("已恢复 1 个文件的原名\n以下 1 个文件未恢复原名：\n“%1”：已被修改或替换")
                     .arg(dir.Path("c.txt.bak")));
        QCOMPARE(Contents(dir), (QStringList{"a.gif<-a.jpg", "b.gif<-b.jpg", "c.txt.bak<-c.txt!"}));
        windows_->Rename()->hide();

        // The windows made anew: the record of the batch before is still there.
        windows_.reset();
        windows_ = std::make_unique<quellmar::AppWindows>();
        undo = windows_->Rename()->findChild<QPushButton*>("B_UNDO");
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        QVERIFY(undo->isEnabled());
        Click(windows_->Rename(), "B_UNDO");
        QCOMPARE(Shown(), QStringList{"Message: " + kUndone});
        // The first batch is undone: a.gif and b.gif go back to a.jpg and b.jpg; the changed
        // c.txt.bak stays as it was.
        QCOMPARE(Contents(dir), (QStringList{"a.jpg<-a.jpg", "b.jpg<-b.jpg", "c.txt.bak<-c.txt!"}));
        // After both batches are undone the button is disabled again.
        QVERIFY(!undo->isEnabled());
        windows_->Rename()->hide();
    }

    // A batch that a killed run left half done (it had renamed a.txt to b.txt) is put right as soon
    // as its files are listed: the preview plans the names as they are meant to be, and the window
    // says what it found there. Undone, the next batch goes ahead on the repaired names.
    void aKilledBatchIsPutRightBeforeThePreview() {
        quellmar::test::TempDir dir;
        QVERIFY(Create(dir, {"b.txt"}));
        quellmar::sys::FileInfo folder;
        quellmar::sys::FileInfo moved;
        // The folder's and file's ids go into the journal, so its claims describe this very folder
        // and this very b.txt.
        QCOMPARE(quellmar::sys::Stat(dir.Path().toStdString(), folder), 0);
        QCOMPARE(quellmar::sys::Lstat(dir.Path("b.txt").toStdString(), moved), 0);
        quellmar::JournalText journal;
        journal.host = quellmar::sys::HostName();
        journal.pid = 999999; // the journal is not locked: its run is dead whatever this number
        journal.folder = folder.id;
        // The journal claims both names the batch used, and the commit records a.txt moved to
        // b.txt with b.txt's id.
        journal.claims = {"a.txt", "b.txt"};
        const std::string text = quellmar::FormatJournalHead(journal) +
                                 quellmar::FormatCommit({}, {}, {{"a.txt", "b.txt", moved.id}});
        {
            // JournalName builds the file name from the given text; the detail later is checked to
            // contain that name.
            QFile planted(dir.Path(QString::fromStdString(quellmar::JournalName("abcdefghij"))));
            QVERIFY(planted.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QCOMPARE(planted.write(text.data(), static_cast<qint64>(text.size())),
                     static_cast<qint64>(text.size()));
        }
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        // The suffix is set before choosing, so the preview built after the repair uses the suffix
        // tool.
        SetText(windows_->Rename(), "E_HZ", ".bak");
        Choose(windows_->Rename(), Under(dir, {"a.txt"}));
        const QList<Dialogs::Record> records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 2); // the file dialog, then what the folder held
        QCOMPARE(records.last().text, QString::fromUtf8(quellmar::msg::kFolderNotes));
        QVERIFY2(records.last().detail.contains(".quellmar-abcdefghij.journal"),
                 qPrintable(records.last().detail));
        // The repair already happened while choosing: b.txt is back to a.txt and the journal file
        // is gone, since Contents includes hidden files.
        QCOMPARE(Contents(dir), QStringList{"a.txt<-b.txt"});
        QCOMPARE(List(windows_->Rename())->item(0)->data(Tw_rename::kPreviewRole).toString(),
                 QString("→ a.txt.bak"));
        // The batch runs on the repaired name a.txt and makes a.txt.bak, still holding the content
        // of the former b.txt.
        Click(windows_->Rename(), "B_ADDN");
        QCOMPARE(Shown(), QStringList{"Message: " + kDone});
        QCOMPARE(Contents(dir), QStringList{"a.txt.bak<-b.txt"});
        windows_->Rename()->hide();
    }

    // A journal that cannot be acted on (written in another folder) stays and is reported by every
    // repair of its folder: the window tells it when the files are chosen, not again after the
    // batch, whose own repair finds it once more.
    void aJournalLeftAloneIsToldOnce() {
        quellmar::test::TempDir dir;
        quellmar::test::TempDir elsewhere;
        QVERIFY(Create(dir, {"a.txt"}));
        quellmar::sys::FileInfo other;
        QCOMPARE(quellmar::sys::Stat(elsewhere.Path().toStdString(), other), 0);
        quellmar::JournalText journal;
        journal.host = quellmar::sys::HostName();
        journal.pid = 999999;
        // The folder id belongs to another temporary folder, so the journal does not describe this
        // folder and is left where it is.
        journal.folder = other.id;
        journal.claims = {"x"};
        const std::string text = quellmar::FormatJournalHead(journal);
        {
            QFile planted(dir.Path(QString::fromStdString(quellmar::JournalName("abcdefghij"))));
            QVERIFY(planted.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QCOMPARE(planted.write(text.data(), static_cast<qint64>(text.size())),
                     static_cast<qint64>(text.size()));
        }
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        SetText(windows_->Rename(), "E_HZ", ".bak");
        // Choosing triggers the repair, which reports the journal it leaves, once, with the file
        // dialog's record first.
        Choose(windows_->Rename(), Under(dir, {"a.txt"}));
        const QList<Dialogs::Record> chosen = Dialogs::TakeRecords();
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen.last().text, QString::fromUtf8(quellmar::msg::kFolderNotes));
        Click(windows_->Rename(), "B_ADDN");
        // After the batch only its own message is shown, not the journal again, though it is still
        // in the folder.
        QCOMPARE(Shown(), QStringList{"Message: " + kDone});
        QVERIFY(QFile::exists(dir.Path("a.txt.bak")));
        windows_->Rename()->hide();
    }

    // A list longer than the window plans at once fills in while the window keeps answering, and
    // shows the same plan in the end.
    void aLongListFillsIn() {
        quellmar::test::TempDir dir;
        QStringList names;
        // kLongList + 500 names are more than the window plans at once; the five-digit numbers
        // keep row i at "f" plus i padded to five digits, e.g. row 7 is f00007.jpg.
        for (int i = 0; i < Tw_rename::kLongList + 500; ++i) {
            names.append(QStringLiteral("f%1.jpg").arg(i, 5, 10, QChar('0')));
        }
        // f00007.gif is created to block row 7, then removed from the names so it is never chosen.
        names.append(QStringLiteral("f00007.gif"));
        QVERIFY(Create(dir, names));
        names.removeLast();
        quellmar::test::ScriptedDialogs scripted;
        windows_->Rename()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Rename()));
        SetText(windows_->Rename(), "E_SRC", ".jpg");
        SetText(windows_->Rename(), "E_DEST", ".gif");
        Choose(windows_->Rename(), Under(dir, names));
        // Right after choosing, the plan is still unfinished, which shows it is built in steps
        // rather than at once.
        QVERIFY(windows_->Rename()->PreviewPending());
        // QTRY keeps processing events while it waits up to 60 seconds, which is what lets the
        // remaining plan be built.
        QTRY_VERIFY_WITH_TIMEOUT(!windows_->Rename()->PreviewPending(), 60000);
        QCOMPARE(List(windows_->Rename())->count(), names.size());
        QCOMPARE(List(windows_->Rename())->item(0)->data(Tw_rename::kPreviewRole).toString(),
                 QString("→ f00000.gif"));
        QCOMPARE(List(windows_->Rename())->item(7)->data(Tw_rename::kPreviewRole).toString(),
                 QString("冲突：已有同名文件 → f00007.gif"));
        // The last row is planned like the first, e.g. f…jpg becomes f…gif, proving the whole list
        // was filled in.
        QCOMPARE(List(windows_->Rename())->item(names.size() - 1)->data(Tw_rename::kPreviewRole).toString(),
                 QString("→ %1").arg(QString(names.last()).replace(".jpg", ".gif")));
        QCOMPARE(windows_->Rename()->findChild<QLabel*>("L_STATUS")->text(),
                 QString("有 1 个冲突，不能更名"));
        Shown();
        windows_->Rename()->hide();
    }

private:
    // Owns all application windows for one test: made in init, remade in undoThroughClicks, and
    // destroyed in cleanup.
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestRename)
#include "tst_rename.moc"
