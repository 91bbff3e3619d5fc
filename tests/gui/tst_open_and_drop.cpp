// Files handed to the program from outside: named on its command line (what a file manager's
// "Open with" does) and dropped on the split page, the join page and the rename list. What each
// is taken for, the fields it fills as a choice in the window would, the note naming those that
// cannot be opened and why, and the drops that are refused (the drag is ignored, so the cursor
// shows no-drop) without changing anything, also while an operation runs.
#include "pagetest.h"
#include "windowtest.h"

#include "app/startup.h"
#include "engine/format/unitfile.h"
#include "gui/TW_Main.h"
#include "gui/Tw_rename.h"
#include "gui/openfiles.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

#include <sys/stat.h>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;
using Target = quellmar::OpenPlan::Target;

// The files every test starts with: a set of three members, a member of another set, a member
// renamed to a name no member has, a file named like a member without a header, plain files and a
// folder.
void MakeFiles(const TempDir& temp) {
    auto member = [&temp](const QString& name, std::uint8_t last, std::uint8_t index) {
        const auto header = quellmar::UnitHeader{last, index}.Encode();
        QByteArray bytes(reinterpret_cast<const char*>(header.data()), static_cast<qsizetype>(header.size()));
        bytes.append(QByteArray(100, static_cast<char>('a' + index)));
        QVERIFY(WriteAll(temp.Path(name), bytes));
    };
    member("movie.avi.fs00", 2, 0);
    member("movie.avi.fs01", 2, 1);
    member("movie.avi.fs02", 2, 2);
    member("other.fs00", 1, 0);
    member("renamed.bin", 2, 1);
    // Greek, Japanese and a character beyond the Basic Multilingual Plane: no ANSI code page holds
    // them all, so this name reaches the engine only as UTF-8.
    member(QString::fromUtf8("Ωμέγα 日本 \xF0\x9F\x98\x80.fs00"), 0, 0);
    QVERIFY(WriteAll(temp.Path("fake.fs01"), "no header here"));
    QVERIFY(WriteAll(temp.Path("plain.txt"), "0123456789"));
    QVERIFY(WriteAll(temp.Path("more.txt"), "abc"));
    QVERIFY(WriteAll(temp.Path("empty"), QByteArray()));
    QVERIFY(!temp.MakeDir("folder").isEmpty());
}

// `names` below `temp`; a name with "://" is taken as it is.
QStringList Under(const TempDir& temp, const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
        paths.append(name.contains("://") ? name : temp.Path(name));
    }
    return paths;
}

// What the windows show that a handed file can change.
QMap<QString, QString> Fields(TW_Main* main) {
    QMap<QString, QString> fields;
    for (const char* name : {"E_F_SRCDIR", "E_F_SAVEDIR", "E_H_FILEDIR", "E_H_SAVEDIR"}) {
        fields[name] = Find<QLineEdit>(main, name)->text();
    }
    fields["Label8"] = Find<QLabel>(main, "Label8")->text();
    QStringList listed;
    auto* list = main->RenameWindow()->findChild<QListWidget*>("LB_FILES");
    for (int row = 0; row < list->count(); ++row) {
        listed.append(list->item(row)->text());
    }
    fields["LB_FILES"] = listed.join('|');
    return fields;
}

// Fields that say what they held before anything was handed over.
void FillBefore(TW_Main* main) {
    Find<QLineEdit>(main, "E_F_SRCDIR")->setText("/before/source");
    Find<QLineEdit>(main, "E_F_SAVEDIR")->setText("/before/dest");
    Find<QLineEdit>(main, "E_H_FILEDIR")->setText("/before/member.fs00");
    Find<QLineEdit>(main, "E_H_SAVEDIR")->setText("/before/joined");
    main->RenameWindow()->SetFiles({"/before/listed"});
}

// The widget a drop on `target` lands on.
QWidget* DropTarget(TW_Main* main, const QString& target) {
    if (target == "LB_FILES") {
        return main->RenameWindow()->findChild<QListWidget*>("LB_FILES")->viewport();
    }
    return Find<QWidget>(main, target);
}

// Drags `urls` onto `widget` and lets go: whether the drag was taken (on entering, and when
// dropped).
bool DragAndDrop(QWidget* widget, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    data.setText(QStringLiteral("dragged text"));
    const QPoint at = widget->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    const bool entered = enter.isAccepted();
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    if (entered != drop.isAccepted()) {
        qWarning("the drag was %s on entering but %s when dropped", entered ? "taken" : "refused",
                 drop.isAccepted() ? "taken" : "refused");
        return false;
    }
    return entered;
}

QList<QUrl> Urls(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.append(path.contains("://") ? QUrl(path) : QUrl::fromLocalFile(path));
    }
    return urls;
}

} // namespace

class TestOpenAndDrop : public PageTest {
    Q_OBJECT

private slots:
    void init() {
        OpenWindows(0);
        MakeFiles(*temp_);
    }
    void cleanup() { CloseWindows(); }

    // Where files named on the command line go.
    void planOpen_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<Target>("target");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("a member") << QStringList{"movie.avi.fs01"} << Target::Join
                                  << QStringList{"movie.avi.fs01"};
        QTest::newRow("a member is told by its header, not its name")
            << QStringList{"renamed.bin"} << Target::Join << QStringList{"renamed.bin"};
        QTest::newRow("a member named outside any ANSI code page")
            << QStringList{QString::fromUtf8("Ωμέγα 日本 \xF0\x9F\x98\x80.fs00")} << Target::Join
            << QStringList{QString::fromUtf8("Ωμέγα 日本 \xF0\x9F\x98\x80.fs00")};
        QTest::newRow("a member's name without a header is a plain file")
            << QStringList{"fake.fs01"} << Target::Split << QStringList{"fake.fs01"};
        QTest::newRow("a plain file")
            << QStringList{"plain.txt"} << Target::Split << QStringList{"plain.txt"};
        QTest::newRow("an empty file") << QStringList{"empty"} << Target::Split << QStringList{"empty"};
        QTest::newRow("several members of one set: the first")
            << QStringList{"movie.avi.fs02", "movie.avi.fs00", "movie.avi.fs01"} << Target::Join
            << QStringList{"movie.avi.fs02"};
        QTest::newRow("members of two sets") << QStringList{"movie.avi.fs00", "other.fs00"} << Target::Rename
                                             << QStringList{"movie.avi.fs00", "other.fs00"};
        QTest::newRow("a member and a plain file")
            << QStringList{"movie.avi.fs00", "plain.txt"} << Target::Rename
            << QStringList{"movie.avi.fs00", "plain.txt"};
        QTest::newRow("several plain files")
            << QStringList{"more.txt", "plain.txt", "empty"} << Target::Rename
            << QStringList{"more.txt", "plain.txt", "empty"};
        QTest::newRow("a folder") << QStringList{"folder"} << Target::Nothing << QStringList{};
        QTest::newRow("nothing there") << QStringList{"missing"} << Target::Nothing << QStringList{};
        QTest::newRow("nothing at all") << QStringList{} << Target::Nothing << QStringList{};
        QTest::newRow("folders and missing files are passed over")
            << QStringList{"folder", "plain.txt", "missing"} << Target::Split << QStringList{"plain.txt"};
    }
    void planOpen() {
        QFETCH(QStringList, names);
        QFETCH(Target, target);
        QFETCH(QStringList, files);
        const quellmar::OpenPlan plan = quellmar::PlanOpen(Under(*temp_, names));
        QCOMPARE(plan.target, target);
        QCOMPARE(plan.files, Under(*temp_, files));
    }

    // The files passed over are named with why, in the user's words; the others still go where
    // they belong. Started so, the program says so over its window instead of leaving an empty page.
    void filesThatCannotBeOpenedAreNoted_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("page");          // the page that shows
        QTest::addColumn<QString>("source");    // the split page's source field, "@name" below the folder
        QTest::addColumn<QStringList>("notes"); // "name：reason"
        QTest::newRow("a folder") << QStringList{"folder"} << 0 << ""
                                  << QStringList{"folder：这是一个文件夹"};
        QTest::newRow("a missing file")
            << QStringList{"missing"} << 0 << "" << QStringList{"missing：文件或文件夹不存在"};
        QTest::newRow("a name below a file")
            << QStringList{"plain.txt/x"} << 0 << "" << QStringList{"plain.txt/x：路径中有一部分不是文件夹"};
        QTest::newRow("a pipe") << QStringList{"pipe"} << 0 << ""
                                << QStringList{"pipe：不是普通文件（设备、管道或套接字）"};
        QTest::newRow("a folder and a missing file beside a plain file")
            << QStringList{"folder", "plain.txt", "missing"} << 0 << "@plain.txt"
            << QStringList{"folder：这是一个文件夹", "missing：文件或文件夹不存在"};
    }
    void filesThatCannotBeOpenedAreNoted() {
        QFETCH(QStringList, names);
        QFETCH(int, page);
        QFETCH(QString, source);
        QFETCH(QStringList, notes);
        QCOMPARE(mkfifo(QFile::encodeName(temp_->Path("pipe")).constData(), 0600), 0);
        const QStringList expected = Under(*temp_, notes);

        const quellmar::OpenPlan plan = quellmar::PlanOpen(Under(*temp_, names));
        QCOMPARE(plan.refused.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // The system's own text may follow in brackets.
            const QRegularExpression note("^" + QRegularExpression::escape(expected[i]) + "(（[^）]+）)?$");
            QVERIFY2(note.match(plan.refused[i]).hasMatch(), qPrintable(plan.refused[i]));
        }

        // The program makes its own windows.
        windows_.reset();
        Dialogs::TakeRecords();
        QList<Dialogs::Record> said;
        QMap<QString, QString> seen;
        int seenPage = -1;
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        connect(&poll, &QTimer::timeout, [&] {
            said.append(Dialogs::TakeRecords());
            if (said.isEmpty() && clock.elapsed() < 5000) {
                return;
            }
            poll.stop();
            TW_Main* main = RunningMain();
            seen = Fields(main);
            seenPage = quellmar::test::Find<QTabWidget>(main, "suiPageControl1")->currentIndex();
            main->close();
        });
        poll.start(10);
        QCOMPARE(quellmar::StartUp(*qApp, Under(*temp_, names)), 0);
        QCOMPARE(said, (QList<Dialogs::Record>{
                           {Dialogs::Kind::Message, "以下文件无法打开：", plan.refused.join('\n')}}));
        QCOMPARE(seenPage, page);
        QCOMPARE(seen.value("E_F_SRCDIR"), source.isEmpty() ? QString() : temp_->Path(source.mid(1)));
    }

    // A relative name when the current folder is gone cannot be told: it is named with why, not
    // taken for a file of another folder.
    void aRelativeNameWithoutACurrentFolderIsNoted() {
        const QString start = QDir::currentPath();
        const auto back = qScopeGuard([&start] { QDir::setCurrent(start); });
        const QString gone = temp_->MakeDir("gone");
        QVERIFY(QDir::setCurrent(gone));
        QVERIFY(QDir().rmdir(gone));
        const quellmar::OpenPlan plan = quellmar::PlanOpen({"plain.txt"});
        QCOMPARE(plan.target, Target::Nothing);
        QCOMPARE(plan.refused, QStringList{"plain.txt：相对路径无法确定（当前文件夹已不存在）"});
    }

    void aRelativeNameIsTakenFromTheCurrentFolder() {
        const QString start = QDir::currentPath();
        QVERIFY(QDir::setCurrent(temp_->Path()));
        const quellmar::OpenPlan plan = quellmar::PlanOpen({"movie.avi.fs01"});
        QDir::setCurrent(start);
        QCOMPARE(plan.target, Target::Join);
        QCOMPARE(plan.files, QStringList{temp_->Path("movie.avi.fs01")});
    }

    void argumentsAfterTheProgramsNameAreFiles() {
        QCOMPARE(quellmar::FilesFromArguments({"quellmar", "a", "-b"}), (QStringList{"a", "-b"}));
        QCOMPARE(quellmar::FilesFromArguments({"quellmar", "--", "--", "-b"}), (QStringList{"--", "-b"}));
        QCOMPARE(quellmar::FilesFromArguments({"quellmar"}), QStringList{});
    }

    // The program started with files on its command line: the page or window they go to shows
    // them as a choice there would.
    void startingWithFilesFillsTheirWindow_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("fields"); // "control=value", values below the folder as "@name"
        QTest::addColumn<QStringList>("listed"); // the rename window's list, when it opens
        QTest::newRow("quellmar movie.avi.fs01")
            << QStringList{"movie.avi.fs01"} << 1
            << QStringList{"E_H_FILEDIR=@movie.avi.fs01", "E_H_SAVEDIR=@movie.avi", "E_F_SRCDIR="}
            << QStringList{};
        QTest::newRow("quellmar plain.txt")
            << QStringList{"plain.txt"} << 0
            << QStringList{"E_F_SRCDIR=@plain.txt", "E_F_SAVEDIR=@", "Label8=大小：10 字节", "E_H_FILEDIR="}
            << QStringList{};
        QTest::newRow("quellmar plain.txt more.txt")
            << QStringList{"plain.txt", "more.txt"} << 0 << QStringList{"E_F_SRCDIR=", "E_H_FILEDIR="}
            << QStringList{"plain.txt", "more.txt"};
        QTest::newRow("quellmar folder")
            << QStringList{"folder"} << 0 << QStringList{"E_F_SRCDIR=", "E_H_FILEDIR="} << QStringList{};
    }
    void startingWithFilesFillsTheirWindow() {
        QFETCH(QStringList, names);
        QFETCH(int, page);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, listed);
        // The program makes its own windows.
        windows_.reset();
        QMap<QString, QString> seen;
        int seenPage = -1;
        QStringList seenList;
        bool renameShown = false;
        QTimer::singleShot(0, [&] {
            TW_Main* main = RunningMain();
            seen = Fields(main);
            seenPage = quellmar::test::Find<QTabWidget>(main, "suiPageControl1")->currentIndex();
            if (listed.isEmpty()) {
                main->close();
                return;
            }
            // The rename window comes up over the main window once the program runs.
            auto* helper = new ModalHelper([&, main](QWidget* modal) {
                renameShown = modal == main->RenameWindow();
                auto* list = main->RenameWindow()->findChild<QListWidget*>("LB_FILES");
                for (int row = 0; row < list->count(); ++row) {
                    seenList.append(list->item(row)->text());
                }
                modal->close();
                QTimer::singleShot(0, main, &QWidget::close);
            });
            helper->setParent(main);
        });
        QCOMPARE(quellmar::StartUp(*qApp, Under(*temp_, names)), 0);
        QCOMPARE(seenPage, page);
        for (const QString& field : fields) {
            const QString name = field.section('=', 0, 0);
            QString value = field.section('=', 1);
            if (value.startsWith('@')) {
                value = value == "@" ? temp_->Path() : temp_->Path(value.mid(1));
            }
            QCOMPARE(seen.value(name), value);
        }
        if (!listed.isEmpty()) {
            QVERIFY(renameShown);
            QCOMPARE(seenList, Under(*temp_, listed));
        }
    }

    // A drop on each target: whether it is taken, and what it changes (everything else stays).
    void drops_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("changes"); // "control=value", "@name" below the folder
        const QStringList none;
        const QStringList plainOnSplit{"E_F_SRCDIR=@plain.txt", "E_F_SAVEDIR=@", "Label8=大小：10 字节"};
        const QStringList memberOnJoin{"E_H_FILEDIR=@movie.avi.fs01", "E_H_SAVEDIR=@movie.avi"};

        QTest::newRow("split page: a file")
            << "suiTabSheet1" << 0 << QStringList{"plain.txt"} << plainOnSplit;
        QTest::newRow("split page: a file on the source field")
            << "E_F_SRCDIR" << 0 << QStringList{"plain.txt"} << plainOnSplit;
        QTest::newRow("split page: a file on the destination field")
            << "E_F_SAVEDIR" << 0 << QStringList{"plain.txt"} << plainOnSplit;
        QTest::newRow("split page: a member is a file too")
            << "suiTabSheet1" << 0 << QStringList{"movie.avi.fs01"}
            << QStringList{"E_F_SRCDIR=@movie.avi.fs01", "E_F_SAVEDIR=@", "Label8=大小：104 字节"};
        QTest::newRow("split page: a folder") << "suiTabSheet1" << 0 << QStringList{"folder"} << none;
        QTest::newRow("split page: a folder on a field")
            << "E_F_SRCDIR" << 0 << QStringList{"folder"} << none;
        QTest::newRow("split page: two files")
            << "suiTabSheet1" << 0 << QStringList{"plain.txt", "more.txt"} << none;
        QTest::newRow("split page: nothing there") << "suiTabSheet1" << 0 << QStringList{"missing"} << none;
        QTest::newRow("split page: a web address")
            << "E_F_SRCDIR" << 0 << QStringList{"https://example.org/a.bin"} << none;

        QTest::newRow("join page: a member")
            << "suiTabSheet2" << 1 << QStringList{"movie.avi.fs01"} << memberOnJoin;
        QTest::newRow("join page: a member on the member field")
            << "E_H_FILEDIR" << 1 << QStringList{"movie.avi.fs01"} << memberOnJoin;
        QTest::newRow("join page: a member on the joined file's field")
            << "E_H_SAVEDIR" << 1 << QStringList{"movie.avi.fs01"} << memberOnJoin;
        QTest::newRow("join page: a plain file") << "suiTabSheet2" << 1 << QStringList{"plain.txt"} << none;
        QTest::newRow("join page: a member's name without a header")
            << "E_H_FILEDIR" << 1 << QStringList{"fake.fs01"} << none;
        QTest::newRow("join page: two members")
            << "suiTabSheet2" << 1 << QStringList{"movie.avi.fs00", "movie.avi.fs01"} << none;
        QTest::newRow("join page: a folder") << "suiTabSheet2" << 1 << QStringList{"folder"} << none;

        QTest::newRow("rename list: files replace the list")
            << "LB_FILES" << 0 << QStringList{"plain.txt", "movie.avi.fs00", "fake.fs01"}
            << QStringList{"LB_FILES=@plain.txt|@movie.avi.fs00|@fake.fs01"};
        QTest::newRow("rename list: one file")
            << "LB_FILES" << 0 << QStringList{"more.txt"} << QStringList{"LB_FILES=@more.txt"};
        QTest::newRow("rename list: a file and a folder")
            << "LB_FILES" << 0 << QStringList{"plain.txt", "folder"} << none;
        QTest::newRow("rename list: a file and nothing")
            << "LB_FILES" << 0 << QStringList{"plain.txt", "missing"} << none;
        QTest::newRow("rename list: a web address")
            << "LB_FILES" << 0 << QStringList{"plain.txt", "https://example.org/a.bin"} << none;
    }
    void drops() {
        QFETCH(QString, target);
        QFETCH(int, page);
        QFETCH(QStringList, names);
        QFETCH(QStringList, changes);
        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(page);
        FillBefore(Main());
        QMap<QString, QString> expected = Fields(Main());
        for (const QString& change : changes) {
            QStringList values;
            for (const QString& value : change.section('=', 1).split('|')) {
                values.append(value == "@"            ? temp_->Path()
                              : value.startsWith('@') ? temp_->Path(value.mid(1))
                                                      : value);
            }
            expected[change.section('=', 0, 0)] = values.join('|');
        }
        QCOMPARE(DragAndDrop(DropTarget(Main(), target), Urls(Under(*temp_, names))), !changes.isEmpty());
        QCOMPARE(Fields(Main()), expected);
        QCOMPARE(Dialogs::TakeRecords(), QList<Dialogs::Record>());
    }

    // Every item of the list shows its file's icon, also for a drop.
    void droppedFilesHaveIcons() {
        QVERIFY(DragAndDrop(DropTarget(Main(), "LB_FILES"),
                            Urls(Under(*temp_, {"plain.txt", "movie.avi.fs00"}))));
        auto* list = windows_->Rename()->findChild<QListWidget*>("LB_FILES");
        QCOMPARE(list->count(), 2);
        for (int row = 0; row < list->count(); ++row) {
            QVERIFY2(!list->item(row)->icon().isNull(), qPrintable(list->item(row)->text()));
        }
    }

    // While a split runs, no drop is taken and nothing opens: the fields still name what the
    // operation works on.
    void nothingIsTakenWhileAnOperationRuns() {
        const QString source = temp_->WriteFile("big.bin", 3 * 1048576);
        Dialogs::QueueFiles({source});
        Click("B_F_OPEN");
        QVERIFY(ChooseSize(" 1 MB"));
        QMap<QString, QString> during;
        QMap<QString, QString> before;
        QList<bool> taken;
        bool opened = true;
        progress_->HoldAt(quellmar::Phase::Copy, 1);
        WhenHeld held(*progress_, [&] {
            before = Fields(Main());
            const QList<std::pair<QString, QString>> drops{{"suiTabSheet1", "plain.txt"},
                                                           {"E_F_SRCDIR", "plain.txt"},
                                                           {"suiTabSheet2", "movie.avi.fs01"},
                                                           {"E_H_FILEDIR", "movie.avi.fs01"}};
            for (const auto& [target, name] : drops) {
                taken.append(DragAndDrop(DropTarget(Main(), target), Urls({temp_->Path(name)})));
            }
            opened = windows_->Main()->OpenFiles({temp_->Path("plain.txt")}) ||
                     windows_->Main()->OpenFiles({temp_->Path("movie.avi.fs01")}) ||
                     windows_->Main()->OpenFiles(Under(*temp_, {"plain.txt", "more.txt"}));
            during = Fields(Main());
        });
        Click("B_SPLIT");
        QVERIFY(held.Done());
        QCOMPARE(taken, (QList<bool>{false, false, false, false}));
        QVERIFY(!opened);
        QCOMPARE(during, before);
        QCOMPARE(Find<QLineEdit>("E_F_SRCDIR")->text(), source);
        Dialogs::TakeRecords();
        // Afterwards drops are taken again.
        QVERIFY(DragAndDrop(DropTarget(Main(), "suiTabSheet1"), Urls({temp_->Path("plain.txt")})));
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestOpenAndDrop)
#include "tst_open_and_drop.moc"
