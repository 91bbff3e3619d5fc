// The batch rename window: choosing the files, the replace and suffix tools on real files (what
// is renamed, what is skipped, where a run stops, that no existing file is ever replaced), the
// messages it shows, and the list it keeps between showings.
#include "windowtest.h"

#include "app/startup.h"
#include "windows/TW_Main.h"
#include "windows/Tw_rename.h"
#include "windows/dialogs.h"
#include "windows/globals.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

using quellmar::Dialogs;

// The exact texts shown on completion and on failure; every expected message list is built from
// these two.
const QString kDone = QStringLiteral("文件更名完成！");
const QString kFailed = QStringLiteral("更改文件名时发生错误！");

// Looked up by object name on each call instead of being kept, since init creates the windows anew
// for each test.
QListWidget* List() {
    return w_rename->findChild<QListWidget*>("LB_FILES");
}

// The item texts of the list, top row first.
QStringList Listed() {
    QStringList paths;
    for (int row = 0; row < List()->count(); ++row) {
        paths.append(List()->item(row)->text());
    }
    return paths;
}

// A real mouse click, so the button's clicked signal runs just as it would for the user.
void Click(const char* button) {
    QTest::mouseClick(w_rename->findChild<QPushButton*>(button), Qt::LeftButton);
}

// setText does not emit textEdited, so this sets a field without counting as the user typing in
// it.
void SetText(const char* edit, const QString& text) {
    w_rename->findChild<QLineEdit*>(edit)->setText(text);
}

// Chooses `paths` with the select button, the file dialog answered by the script.
void Choose(const QStringList& paths) {
    // The answer is queued before the click, because the select button opens the file dialog
    // during the click and the script answers it at once.
    Dialogs::QueueFiles(paths);
    Click("E_SEL");
}

// The records of the dialog seam as text, "Kind: text", oldest first.
QStringList Shown() {
    QStringList shown;
    // Within one test, Shown is called after choosing and again after the runs, and each call is
    // expected to return only the records made since the previous call.
    for (const Dialogs::Record& record : Dialogs::TakeRecords()) {
        shown.append(quellmar::KindName(record.kind) + QStringLiteral(": ") + record.text);
    }
    return shown;
}

// Formats expected message texts the same way Shown formats recorded ones, so the two lists can be
// compared directly.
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
    for (const QString& name : names) {
        // A trailing slash marks a directory; MakeDir returning an empty path counts as failure.
        if (name.endsWith('/')) {
            if (dir.MakeDir(name).isEmpty()) {
                return false;
            }
            continue;
        }
        // The parent folders are made first, so a nested name such as "假期/海边 001.jpg" needs no
        // separate directory entry.
        QDir().mkpath(QFileInfo(dir.Path(name)).path());
        QFile file(dir.Path(name));
        const QByteArray content = name.toUtf8();
        // NewOnly makes open fail on an existing file, so a duplicate name makes Create return
        // false instead of overwriting the file.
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
    // Hidden and system entries are included and subdirectories are walked, so nothing a rename
    // produced can be missed.
    QDirIterator it(dir.Path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(dir.Path());
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths are relative to the temporary folder, so expectations do not depend on where that
        // folder is.
        const QString name = root.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            entries.append(name + '/');
            continue;
        }
        QFile file(path);
        entries.append(name + QStringLiteral("<-") +
                       (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                       : QStringLiteral("(unreadable)")));
    }
    // Sorted so that the order of the directory walk does not matter; for example "a.gif<-a.gif"
    // comes before "a.jpg<-a.jpg".
    entries.sort();
    return entries;
}

// Answers every real message box that shows while it lives with OK, noting what it showed, so
// that a box too many is seen rather than left waiting; any other modal window is closed.
class MessageBoxAnswerer : public QObject {
public:
    struct Box {
        QString text;
        QString detail;
        QString title;
        QWidget* owner = nullptr;
    };

    // Polls every 10 ms; a message box runs its own event loop while it is open, so the timer
    // still fires while the click that opened it is blocked.
    MessageBoxAnswerer() {
        connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::Poll);
        timer_.start(10);
    }

    QList<Box> boxes;

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // Nothing modal is open, or it is not yet visible: try again on the next tick.
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            // A modal window that is not a message box is closed instead of recorded, so it cannot
            // leave the test waiting.
            modal->close();
            return;
        }
        // The box's text, informative text, title and parent are recorded before it is answered,
        // since clicking OK closes it.
        boxes.append({box->text(), box->informativeText(), box->windowTitle(), box->parentWidget()});
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }

    QTimer timer_;
};

// Turns names relative to the temporary folder into full paths, in the same order.
QStringList Under(const quellmar::test::TempDir& dir, const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
        paths.append(dir.Path(name));
    }
    return paths;
}

} // namespace

class TestRename : public QObject {
    Q_OBJECT

private slots:
    // Each test gets new windows, so the list the rename window keeps between showings starts
    // empty.
    void init() {
        windows_ = std::make_unique<quellmar::AppWindows>();
        QVERIFY(w_rename != nullptr);
    }
    void cleanup() {
        windows_.reset();
        // Returns the dialog seam to unscripted mode, so the next test does not start with a
        // script.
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
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("listKept");

        const QStringList abc{"a.jpg", "b.png", "c.jpg"};
        // .jpg becomes .gif for a and c; b.png has no match and keeps its name, which does not
        // count as a failure, so the run completes and the list is emptied.
        QTest::newRow("replace: .jpg files become .gif, b.png is skipped")
            << abc << abc << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kDone}
            << QStringList{"a.gif<-a.jpg", "b.png<-b.png", "c.gif<-c.jpg"} << false;
        // Only the first match in the path is replaced: x.jpg.jpg becomes x.gif.jpg.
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
        // With nothing chosen, the run still reports completion and the file on disk is untouched.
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
        // The obstacle is gone before the second run: had it gone on past the missing a.jpg, it
        // would now rename b.jpg and c.jpg.
        QTest::newRow("replace: a failure stops the run, and a repeat fails at the first file")
            << QStringList{"a.jpg", "b.jpg", "b.gif", "c.jpg"} << QStringList{"a.jpg", "b.jpg", "c.jpg"}
            << "replace"
            << ".jpg"
            << ".gif"
            << "" << 2 << "b.gif" << QStringList{kFailed, kFailed}
            << QStringList{"a.gif<-a.jpg", "b.jpg<-b.jpg", "c.jpg<-c.jpg"} << true;
        // The first run renames a to a.bak, fails at b because b.bak exists, and never reaches c.
        // The list is kept, so the second run, after b.bak is removed, starts at a, which is gone,
        // and fails again before b or c.
        QTest::newRow("suffix: a failure stops the run, and a repeat fails at the first file")
            << QStringList{"a", "b", "b.bak", "c"} << QStringList{"a", "b", "c"} << "suffix"
            << ""
            << ""
            << ".bak" << 2 << "b.bak" << QStringList{kFailed, kFailed}
            << QStringList{"a.bak<-a", "b<-b", "c<-c"} << true;
        // a.gif already exists, so the rename fails; the contents show that both files still hold
        // their own names.
        QTest::newRow("replace: an existing target is never overwritten")
            << QStringList{"a.jpg", "a.gif"} << QStringList{"a.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kFailed} << QStringList{"a.gif<-a.gif", "a.jpg<-a.jpg"} << true;
        QTest::newRow("suffix: an existing target is never overwritten")
            << QStringList{"a.txt", "a.txt.bak"} << QStringList{"a.txt"} << "suffix"
            << ""
            << ""
            << ".bak" << 1 << "" << QStringList{kFailed}
            << QStringList{"a.txt.bak<-a.txt.bak", "a.txt<-a.txt"} << true;
        // The search runs over the whole path, so its first match is the folder p.jpg; the target
        // p.gif/a.jpg lies in a folder that does not exist, so the rename fails.
        QTest::newRow("replace: a directory that is not there fails")
            << QStringList{"p.jpg/a.jpg"} << QStringList{"p.jpg/a.jpg"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kFailed} << QStringList{"p.jpg/", "p.jpg/a.jpg<-p.jpg/a.jpg"}
            << true;
        // The suffix "/b" turns a.txt into a.txt/b, a path below a file, which cannot be created.
        QTest::newRow("suffix: a path below a file fails")
            << QStringList{"a.txt"} << QStringList{"a.txt"} << "suffix"
            << ""
            << ""
            << "/b" << 1 << "" << QStringList{kFailed} << QStringList{"a.txt<-a.txt"} << true;
        // The match in the folder name moves a.png from p.jpg into the existing p.gif, leaving
        // p.jpg empty, and the run counts as completed.
        QTest::newRow("replace: a match in a directory name moves the file there")
            << QStringList{"p.jpg/a.png", "p.gif/"} << QStringList{"p.jpg/a.png"} << "replace"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{kDone}
            << QStringList{"p.gif/", "p.gif/a.png<-p.jpg/a.png", "p.jpg/"} << false;
        // Replacing .jpg with .jpg gives the same path, which counts as an existing target, so the
        // run fails.
        QTest::newRow("replace: a text by itself fails, nothing changes")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "replace"
            << ".jpg"
            << ".jpg"
            << "" << 1 << "" << QStringList{kFailed} << QStringList{"a.jpg<-a.jpg"} << true;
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
        // An empty search shows no message at all, renames nothing and keeps the list.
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
        // The suffix tool ignores the search and replacement texts: with an empty suffix it does
        // nothing, even though .jpg and .gif are filled in.
        QTest::newRow("suffix: an empty suffix does nothing")
            << QStringList{"a.jpg"} << QStringList{"a.jpg"} << "suffix"
            << ".jpg"
            << ".gif"
            << "" << 1 << "" << QStringList{} << QStringList{"a.jpg<-a.jpg"} << true;
    }
    // Files are created, chosen through the scripted dialog, the three fields are set, and the
    // tool's button is clicked `runs` times; then messages, disk contents and the list are
    // compared.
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
        QVERIFY(Create(dir, files));
        quellmar::test::ScriptedDialogs scripted;
        w_rename->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_rename));

        // With nothing chosen the dialog is not opened, so no OpenFiles record is expected.
        if (!chosen.isEmpty()) {
            Choose(Under(dir, chosen));
        }
        QCOMPARE(Listed(), Under(dir, chosen));
        QCOMPARE(Shown(), chosen.isEmpty() ? QStringList() : QStringList{"OpenFiles: "});
        SetText("E_SRC", search);
        SetText("E_DEST", replacement);
        SetText("E_HZ", suffix);
        for (int run = 0; run < runs; ++run) {
            // The removal happens only between runs, never before the first one.
            if (run > 0 && !removed.isEmpty()) {
                QVERIFY(QFile::remove(dir.Path(removed)));
            }
            // E_REP runs the replace tool and B_ADDN runs the suffix tool.
            Click(tool == "replace" ? "E_REP" : "B_ADDN");
        }

        QCOMPARE(Shown(), Messages(messages));
        QCOMPARE(Contents(dir), after);
        // The list is emptied after a completed run and kept after a failure or when nothing
        // happened.
        QCOMPARE(Listed(), listKept ? Under(dir, chosen) : QStringList());
        w_rename->hide();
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

        // Each row shows the target after an arrow, "不变" for a file without a match, and only the
        // first .jpg of x.jpg.jpg replaced.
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
        // 甲乙.txt becomes 乙乙.txt; 乙甲.txt also becomes 乙乙.txt, since only its first 甲 is replaced,
        // so the second file conflicts with the target of the file before it.
        QTest::newRow("conflict: two files, one target")
            << QStringList{"甲乙.txt", "乙甲.txt"} << QStringList{"甲乙.txt", "乙甲.txt"} << "replace"
            << "甲"
            << "乙"
            << "" << QStringList{"→ 乙乙.txt", "冲突：与前面的文件同名 → 乙乙.txt"} << "RC";
        // The target is shown as a full path, so "@" is replaced with the folder's path in the
        // check.
        QTest::newRow("conflict: the target's folder does not exist")
            << QStringList{"目录甲/f.txt"} << QStringList{"目录甲/f.txt"} << "replace"
            << "甲"
            << "乙"
            << "" << QStringList{"冲突：目标文件夹不存在 → @目录乙/f.txt"} << "C";
        // b.jpg is chosen but never created, so its row reports it as missing while a.jpg still
        // previews normally.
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
        // a.bak comes first and moves to a.bak.bak, which frees the name a.bak before a is
        // checked, so both rows rename.
        QTest::newRow("suffix: a name an earlier file gives up is free")
            << QStringList{"a", "a.bak"} << QStringList{"a.bak", "a"} << "suffix"
            << ""
            << ""
            << ".bak" << QStringList{"→ a.bak.bak", "→ a.bak"} << "RR";
        // In this order a is checked while a.bak still holds its name, so a conflicts; the preview
        // checks files in list order, as a run would.
        QTest::newRow("suffix: a name taken before it is given up")
            << QStringList{"a", "a.bak"} << QStringList{"a", "a.bak"} << "suffix"
            << ""
            << ""
            << ".bak" << QStringList{"冲突：已有同名文件 → a.bak", "→ a.bak.bak"} << "CR";
    }
    // The texts are typed key by key and each row's preview text and state are read from the
    // item's data roles; the files on disk must stay as they were.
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
        // Neither text may occur in the temporary folder's path, where it would match before the
        // file name.
        for (const QString& text : {search, replacement}) {
            QVERIFY(text.isEmpty() || !dir.Path().contains(text));
        }
        QVERIFY(Create(dir, files));
        quellmar::test::ScriptedDialogs scripted;
        w_rename->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_rename));
        Choose(Under(dir, chosen));
        // A snapshot of the disk taken before any typing, to prove afterwards that the preview
        // renamed nothing.
        const QStringList before = Contents(dir);
        // Typed key by key, the tool used last being the one the preview follows.
        auto type = [](const char* edit, const QString& text) {
            auto* line = w_rename->findChild<QLineEdit*>(edit);
            line->clear();
            for (const QChar c : text) {
                QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        };
        // The other tool's field is typed in first, so the preview must switch to the tool typed
        // in last.
        if (tool == "replace") {
            type("E_HZ", ".x");
            type("E_SRC", search);
            type("E_DEST", replacement);
        } else {
            type("E_SRC", ".x");
            type("E_HZ", suffix);
        }
        QStringList shown;
        QString seenStates;
        for (int row = 0; row < List()->count(); ++row) {
            const QListWidgetItem* item = List()->item(row);
            shown.append(item->data(Tw_rename::kPreviewRole).toString());
            const auto state =
                static_cast<Tw_rename::PreviewState>(item->data(Tw_rename::kStateRole).toInt());
            seenStates.append(state == Tw_rename::PreviewState::Renamed     ? 'R'
                              : state == Tw_rename::PreviewState::Unchanged ? 'U'
                                                                            : 'C');
            // Shown in the list, as a second line under the path.
            QVERIFY(List()->visualItemRect(item).height() >= 2 * List()->fontMetrics().height());
        }
        QStringList expected;
        for (const QString& line : lines) {
            // "@" in an expected line stands for the folder's path followed by a slash.
            expected.append(QString(line).replace("@", dir.Path() + "/"));
        }
        QCOMPARE(shown, expected);
        QCOMPARE(seenStates, states);
        QCOMPARE(Listed(), Under(dir, chosen)); // the paths themselves are as chosen
        QCOMPARE(Contents(dir), before);        // a preview renames nothing
        // Previewing shows no messages; the only record is the one from choosing.
        QCOMPARE(Shown(), QStringList{"OpenFiles: "});
        w_rename->hide();
    }

    // The preview follows the tool last edited or entered.
    void thePreviewFollowsTheToolInUse() {
        quellmar::test::TempDir dir;
        QVERIFY(Create(dir, {"a.jpg"}));
        quellmar::test::ScriptedDialogs scripted;
        w_rename->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_rename));
        // The window must be active so that setFocus below delivers focus-in events to the fields.
        QApplication::setActiveWindow(w_rename);
        QVERIFY(QTest::qWaitForWindowActive(w_rename));
        // The texts are set before choosing, and the first preview after the choice already shows
        // the replace result, a.gif.
        SetText("E_SRC", ".jpg");
        SetText("E_DEST", ".gif");
        Choose({dir.Path("a.jpg")});
        auto preview = [] {
            return List()->item(0)->data(Tw_rename::kPreviewRole).toString();
        };
        QCOMPARE(preview(), QString("→ a.gif"));
        // Typing k in the suffix field switches the preview to the suffix tool; a.jpg.jpgk means
        // that field held .jpg before the k.
        QTest::keyClicks(w_rename->findChild<QLineEdit*>("E_HZ"), "k");
        QCOMPARE(preview(), QString("→ a.jpg.jpgk"));
        // Moving focus alone, without any edit, switches the preview back to the replace tool.
        w_rename->findChild<QLineEdit*>("E_SRC")->setFocus(Qt::TabFocusReason);
        QCOMPARE(preview(), QString("→ a.gif"));
        w_rename->findChild<QLineEdit*>("E_HZ")->setFocus(Qt::TabFocusReason);
        QCOMPARE(preview(), QString("→ a.jpg.jpgk"));
        // Collects the OpenFiles record so that it is not left over when the test ends.
        Shown();
        w_rename->hide();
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
        // The empty second answer is Cancel, which leaves the first choice in the list.
        QTest::newRow("cancel keeps the list")
            << QList<QStringList>{{"/d/a.jpg", "/d/b.jpg"}, {}} << QStringList{"/d/a.jpg", "/d/b.jpg"};
        QTest::newRow("cancel on an empty list") << QList<QStringList>{{}} << QStringList{};
    }
    void selection() {
        QFETCH(QList<QStringList>, answers);
        QFETCH(QStringList, listed);
        quellmar::test::ScriptedDialogs scripted;
        w_rename->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_rename));
        for (const QStringList& answer : answers) {
            Choose(answer);
        }
        QCOMPARE(Listed(), listed);
        // Several files at once, all kinds of file.
        QStringList expected;
        for (qsizetype i = 0; i < answers.size(); ++i) {
            expected.append(QStringLiteral("OpenFiles: "));
        }
        QCOMPARE(Shown(), expected);
        // Every queued answer must have been used by a dialog.
        QCOMPARE(Dialogs::PendingAnswers(), 0);
        w_rename->hide();
    }

    void listSurvivesBetweenShowings() {
        quellmar::test::ScriptedDialogs scripted;
        const QStringList paths{"/d/b.jpg", "/d/a.jpg"};
        // The helper's callback runs for each modal window that opens: while the rename window is
        // open the files are chosen, then any modal is closed so that exec returns.
        quellmar::test::ModalHelper first([&](QWidget* modal) {
            if (modal == w_rename) {
                Choose(paths);
            }
            modal->close();
        });
        // Blocks until the helper closes the window.
        w_rename->exec();
        QVERIFY(first.Done() && !first.TimedOut());
        QCOMPARE(first.Seen(), static_cast<QWidget*>(w_rename));

        QStringList seen;
        quellmar::test::ModalHelper second([&](QWidget* modal) {
            if (modal == w_rename) {
                seen = Listed();
            }
            modal->close();
        });
        // A second modal showing of the same window; the list read while it is open must still be
        // the one chosen during the first.
        w_rename->exec();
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
        // On completion there is no informative text below the message.
        QTest::newRow("completed") << QStringList{"a.jpg"} << QStringList{"a.jpg"} << kDone << QString()
                                   << QStringList{"a.gif<-a.jpg"};
        // The detail names the file and its target, gives the reason, and on a second line says
        // that no file was renamed.
        QTest::newRow("failed at the first file")
            << QStringList{"a.jpg", "a.gif"} << QStringList{"a.jpg"} << kFailed
            << QString("“@/a.jpg”无法改名为“@/a.gif”：%1\n没有文件被改名").arg("文件已存在（File exists）")
            << QStringList{"a.gif<-a.gif", "a.jpg<-a.jpg"};
        // a and b are renamed before c.gif blocks c.jpg, so the detail counts 2 earlier renames.
        QTest::newRow("failed after two files")
            << QStringList{"a.jpg", "b.jpg", "c.jpg", "c.gif"} << QStringList{"a.jpg", "b.jpg", "c.jpg"}
            << kFailed
            << QString("“@/c.jpg”无法改名为“@/c.gif”：%1\n在此之前已有 2 个文件改名，其余文件未改动")
                   .arg("文件已存在（File exists）")
            << QStringList{"a.gif<-a.jpg", "b.gif<-b.jpg", "c.gif<-c.gif", "c.jpg<-c.jpg"};
    }
    void messageBoxShowsTheText() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, chosen);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QStringList, after);
        quellmar::test::TempDir dir;
        QVERIFY(dir.IsValid());
        // The folder's path must not contain .jpg, or the replace would match there first.
        QVERIFY(!dir.Path().contains(".jpg"));
        QVERIFY(Create(dir, files));
        w_rename->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_rename));
        {
            // The script answers only the choice; it ends when this block closes, so the message
            // box shown after the run is a real one.
            quellmar::test::ScriptedDialogs scripted;
            Choose(Under(dir, chosen));
        }
        // The replace fields already hold .jpg and .gif when the window is first shown, so the run
        // uses them without setting any text.
        QCOMPARE(w_rename->findChild<QLineEdit*>("E_SRC")->text(), QString(".jpg"));
        QCOMPARE(w_rename->findChild<QLineEdit*>("E_DEST")->text(), QString(".gif"));

        MessageBoxAnswerer answerer;
        Click("E_REP");
        // Exactly one box, so a second message for the same run would also fail here.
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].text, text);
        // "@" in the detail is replaced with the folder's path alone, since the detail already
        // writes "@/".
        QCOMPARE(answerer.boxes[0].detail, QString(detail).replace('@', dir.Path()));
        QCOMPARE(answerer.boxes[0].title, QString(quellmar::kAppTitle));
        QCOMPARE(answerer.boxes[0].owner, static_cast<QWidget*>(w_rename));
        QCOMPARE(Contents(dir), after);
        w_rename->hide();
    }

private:
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestRename)
#include "tst_rename.moc"
