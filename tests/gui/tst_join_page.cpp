// The join page: choosing a member and the joined file, the proposed name, the join through the
// real engine (a damaged set refused before anything is written) and its failure messages with
// their reasons, the read-back before the members may be deleted, deleting exactly the members of
// the set (and the checksum file the data was checked against), the commands locked while the
// worker runs, and a split and join end to end through the window.
#include "pagetest.h"
#include "windowtest.h"

#include "app/startup.h"
#include "engine/ops/cfgfileop.h"
#include "engine/progress.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/dialogs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;
using Kind = Dialogs::Kind;
using Records = QList<Dialogs::Record>;

const QString kAskDelete = "文件合并成功!是否删除源单元文件！";
const QString kAskDeleteWithChecksum = "文件合并成功!是否删除源单元文件和校验和文件！";
const QString kJoinFailed = "文件合并失败!";
const QString kMemberMissing = "文件合并失败！合并目录下单元文件丢失！";

QLineEdit* Edit(TW_Main* main, const QString& name) {
    return Find<QLineEdit>(main, name);
}

Dialogs::Record Msg(const QString& text, const QString& detail = QString()) {
    return {Kind::Message, text, detail};
}

Dialogs::Record Ask(const QString& text) {
    return {Kind::Question, text, QString()};
}

// What the user was told of a failure of the engine: the page's text with the engine's reason.
Dialogs::Record Failure(TW_Main* main, const QString& text) {
    return Msg(text, QString::fromStdString(main->FileOps().LastError()));
}

// Names in `dir`, hidden ones too, sorted.
QStringList Listing(const QString& dir) {
    return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
}

// The temporary file a join in `dir` writes into; "" when there is none.
QString TemporaryOutput(const QString& dir) {
    QDirIterator it(dir, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(".quellmar-") && it.fileName().endsWith("-j")) {
            return path;
        }
    }
    return QString();
}

} // namespace

class TestJoinPage : public PageTest {
    Q_OBJECT

private slots:
    void init() { OpenWindows(1); }
    void cleanup() { CloseWindows(); }

    // ---- choosing the member and the joined file ----

    void choosingAMemberProposesTheJoinedFile_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("a member") << "/data/out/movie.avi.fs03"
                                  << "/data/out/movie.avi";
        QTest::newRow("index 10 and more") << "/data/a.tar.gz.fs010"
                                           << "/data/a.tar.gz";
        QTest::newRow("a source without extension") << "/data/v1.2/data.fs00"
                                                    << "/data/v1.2/data";
        QTest::newRow("Chinese names in a dotted directory") << "/数据.d/视频 第1集.mp4.fs01"
                                                             << "/数据.d/视频 第1集.mp4";
        // Never a name cut at a "." of a directory.
        QTest::newRow("no dot in the file name") << "/data/v1.2/part"
                                                 << "/data/v1.2/part";
    }
    void choosingAMemberProposesTheJoinedFile() {
        QFETCH(QString, member);
        QFETCH(QString, proposed);
        Dialogs::QueueFiles({member});
        Click("B_H_OPEN");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, quellmar::kUnitFileFilter, ""}}));
        QCOMPARE(Edit(Main(), "E_H_FILEDIR")->text(), member);
        QCOMPARE(Edit(Main(), "E_H_SAVEDIR")->text(), proposed);
    }

    void cancellingTheDialogsChangesNothing() {
        Edit(Main(), "E_H_FILEDIR")->setText("/a/b.fs00");
        Edit(Main(), "E_H_SAVEDIR")->setText("/a/c");
        Dialogs::QueueFiles({});
        Click("B_H_OPEN");
        Dialogs::QueueFiles({});
        Click("B_H_SAVE");
        QCOMPARE(Dialogs::TakeRecords(),
                 (Records{{Kind::OpenFile, quellmar::kUnitFileFilter, ""}, {Kind::SaveFile, "", ""}}));
        QCOMPARE(Edit(Main(), "E_H_FILEDIR")->text(), QString("/a/b.fs00"));
        QCOMPARE(Edit(Main(), "E_H_SAVEDIR")->text(), QString("/a/c"));
    }

    void theSaveDialogSetsTheJoinedFile() {
        Dialogs::QueueFiles({"/data/合并.bin"});
        Click("B_H_SAVE");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::SaveFile, "", ""}}));
        QCOMPARE(Edit(Main(), "E_H_SAVEDIR")->text(), QString("/data/合并.bin"));
        QCOMPARE(Edit(Main(), "E_H_FILEDIR")->text(), QString());
    }

    // ---- joins ----

    // Every failure is told with its reason, asks no question whatever the delete box says, and
    // writes nothing: a damaged set is refused before the first byte is joined.
    void failures_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("engineReached");
        QTest::addColumn<QString>("named"); // what the reason names, relative to the directory
        const QString conditions = "文件合并条件不符!";
        QTest::newRow("no member") << "no member" << conditions << false << "";
        QTest::newRow("no joined file") << "no joined file" << conditions << false << "";
        QTest::newRow("the member names nothing") << "nothing" << kJoinFailed << true << "b.bin.fs00";
        QTest::newRow("not a unit file") << "not a unit" << kJoinFailed << true << "a.bin.fs01";
        QTest::newRow("the joined file is a member")
            << "onto a member" << kJoinFailed << true << "a.bin.fs00";
        QTest::newRow("a member is missing") << "missing" << kMemberMissing << true << "a.bin.fs02";
        QTest::newRow("a member cut short") << "cut short" << kJoinFailed << true << "a.bin.fs01";
        QTest::newRow("two members swapped") << "swapped" << kJoinFailed << true << "a.bin.fs00";
        QTest::newRow("a member of another set in its place")
            << "other set" << kJoinFailed << true << "a.bin.fs01";
        QTest::newRow("a checksum file that disagrees")
            << "checksum" << kJoinFailed << true << "a.bin.sha256";
    }
    void failures() {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(bool, engineReached);
        QFETCH(QString, named);
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        QString member = temp_->Path("a.bin.fs01");
        QString joined = temp_->Path("joined.bin");
        if (failure == "no member") {
            member.clear();
        } else if (failure == "no joined file") {
            joined.clear();
        } else if (failure == "nothing") {
            member = temp_->Path("b.bin.fs00");
        } else if (failure == "not a unit") {
            QVERIFY(WriteAll(temp_->Path("a.bin.fs01"), "no header here"));
        } else if (failure == "onto a member") {
            // The page asks before replacing what is there; the engine refuses all the same.
            joined = temp_->Path("a.bin.fs00");
            Dialogs::QueueAnswer(true);
        } else if (failure == "missing") {
            QVERIFY(QFile::remove(temp_->Path("a.bin.fs02")));
        } else if (failure == "cut short") {
            // An interrupted copy to a stick.
            QVERIFY(QFile::resize(temp_->Path("a.bin.fs01"), 50000));
        } else if (failure == "swapped") {
            QVERIFY(QFile::rename(temp_->Path("a.bin.fs00"), temp_->Path("x")));
            QVERIFY(QFile::rename(temp_->Path("a.bin.fs01"), temp_->Path("a.bin.fs00")));
            QVERIFY(QFile::rename(temp_->Path("x"), temp_->Path("a.bin.fs01")));
        } else if (failure == "other set") {
            // Member 1 of a set of two: it names another last index.
            QVERIFY(!MakeSet("other/a.bin", 200000, 102400).isEmpty());
            QVERIFY(QFile::remove(temp_->Path("a.bin.fs01")));
            QVERIFY(QFile::copy(temp_->Path("other/a.bin.fs01"), temp_->Path("a.bin.fs01")));
            QVERIFY(QDir(temp_->Path("other")).removeRecursively());
        } else if (failure == "checksum") {
            QVERIFY(WriteAll(temp_->Path("a.bin.sha256"), QByteArray(64, '0') + "  a.bin\n"));
        }
        const auto before = FolderPicture(temp_->Path());
        Edit(Main(), "E_H_FILEDIR")->setText(member);
        Edit(Main(), "E_H_SAVEDIR")->setText(joined);
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        Click("B_ADD");
        const Records records = Dialogs::TakeRecords();
        Records expected{engineReached ? Failure(Main(), message) : Msg(message)};
        if (failure == "onto a member") {
            expected.prepend(Ask("目标文件已存在，是否替换？"));
        }
        QCOMPARE(records, expected);
        if (!named.isEmpty()) {
            QVERIFY2(records.back().detail.contains(temp_->Path(named)), qPrintable(records.back().detail));
        }
        QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
        QCOMPARE(runs_, engineReached ? 1 : 0);
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // Whatever holds the joined file's name (a file chosen with 打开, the original still beside
    // its set under the proposed name) is replaced only after an OK, asked before anything is
    // written; Cancel (the default) writes nothing. A replaced file keeps its permissions. A free
    // name asks nothing.
    void anExistingJoinedFileIsReplacedOnlyAfterAnOk_data() {
        QTest::addColumn<QString>("how");   // how the joined file's name was chosen
        QTest::addColumn<bool>("exists");   // something is there under that name
        QTest::addColumn<int>("answer");    // -1 none queued (the question cannot be asked), 0 Cancel, 1 OK
        QTest::addColumn<bool>("replaced"); // the joined data is there afterwards
        QTest::newRow("a file chosen with 打开, OK") << "save dialog" << true << 1 << true;
        QTest::newRow("a file chosen with 打开, Cancel") << "save dialog" << true << 0 << false;
        QTest::newRow("the original under the proposed name, OK") << "proposed" << true << 1 << true;
        QTest::newRow("the original under the proposed name, Cancel") << "proposed" << true << 0 << false;
        QTest::newRow("an unanswered question") << "proposed" << true << -1 << false;
        QTest::newRow("a free name") << "save dialog" << false << -1 << true;
    }
    void anExistingJoinedFileIsReplacedOnlyAfterAnOk() {
        QFETCH(QString, how);
        QFETCH(bool, exists);
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        const QByteArray original = MakeSet("a.bin", 300000, 102400);
        QVERIFY(!original.isEmpty());
        const QString joined = how == "proposed" ? temp_->Path("a.bin") : temp_->Path("unrelated.txt");
        const auto permissions =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
        if (exists) {
            QVERIFY(WriteAll(joined, "older data"));
            QVERIFY(QFile::setPermissions(joined, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        Dialogs::QueueFiles({temp_->Path("a.bin.fs01")});
        Click("B_H_OPEN");
        if (how == "save dialog") {
            Dialogs::QueueFiles({joined});
            Click("B_H_SAVE");
        }
        QCOMPARE(Edit(Main(), "E_H_SAVEDIR")->text(), joined);
        Dialogs::TakeRecords();
        const auto before = FolderPicture(temp_->Path());
        if (answer >= 0) {
            Dialogs::QueueAnswer(answer == 1);
        }
        Click("B_ADD");
        // Asked once, by the page: the save dialog asks nothing of its own.
        QCOMPARE(Dialogs::TakeRecords(), exists ? Records{Ask("目标文件已存在，是否替换？")} : Records{});
        QCOMPARE(Dialogs::PendingAnswers(), 0);
        if (!replaced) {
            QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
            QCOMPARE(runs_, 0);
            return;
        }
        QVERIFY(ReadAll(joined) == original);
        if (exists) {
            QCOMPARE(QFile::permissions(joined), permissions);
        }
        QStringList expected{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02", QFileInfo(joined).fileName()};
        expected.sort();
        QCOMPARE(Listing(temp_->Path()), expected);
        QCOMPARE(runs_, 1);
    }

    // With the delete box ticked the joined file is read back from storage before the question;
    // only an OK the user gave deletes, and then exactly the members of the set and the checksum
    // file the data was checked against.
    void deletingTheMembers_data() {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("answer");    // -1 none queued (the question cannot be asked), 0 Cancel, 1 OK
        QTest::addColumn<bool>("checksum"); // a checksum file beside the set
        QTest::addColumn<Records>("records");
        QTest::addColumn<bool>("membersStay");
        QTest::newRow("not asked to delete") << false << -1 << false << Records{} << true;
        QTest::newRow("OK deletes exactly the members")
            << true << 1 << false << Records{Ask(kAskDelete)} << false;
        // The question says that the checksum file goes too.
        QTest::newRow("OK deletes the checksum file too")
            << true << 1 << true << Records{Ask(kAskDeleteWithChecksum)} << false;
        QTest::newRow("Cancel keeps them")
            << true << 0 << true << Records{Ask(kAskDeleteWithChecksum)} << true;
        QTest::newRow("an unanswered question keeps them")
            << true << -1 << false << Records{Ask(kAskDelete)} << true;
    }
    void deletingTheMembers() {
        QFETCH(bool, checked);
        QFETCH(int, answer);
        QFETCH(bool, checksum);
        QFETCH(Records, records);
        QFETCH(bool, membersStay);
        const QByteArray original = MakeSet("movie.avi", 300000, 102400, checksum);
        QVERIFY(!original.isEmpty());
        // Files with names like the members' that are not members of this set.
        const QStringList bystanders{"movie.avi.fs03",  "movie.avi.fs0", "movie.avi.fs",  "movie.avi.bak",
                                     "movie.avib.fs00", "movie.fs00",    "other.avi.fs00"};
        for (const QString& name : bystanders) {
            QVERIFY(WriteAll(temp_->Path(name), "bystander"));
        }
        QStringList set{"movie.avi.fs00", "movie.avi.fs01", "movie.avi.fs02"};
        if (checksum) {
            set.append("movie.avi.sha256");
        }
        Dialogs::QueueFiles({temp_->Path("movie.avi.fs01")});
        Click("B_H_OPEN");
        Find<QCheckBox>("CB_H_DEL")->setChecked(checked);
        if (answer >= 0) {
            Dialogs::QueueAnswer(answer == 1);
        }
        Dialogs::TakeRecords();
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(), records);
        QVERIFY(ReadAll(temp_->Path("movie.avi")) == original);
        // The finished join says what it wrote, and whether the members went, on the page and in
        // the status bar.
        const QString said = Find<QLabel>("Label9")->toolTip();
        QCOMPARE(said,
                 "合并完成：已写入 " + temp_->Path("movie.avi") + (membersStay ? "" : "；单元文件已删除"));
        QCOMPARE(windows_->Main()->statusBar()->currentMessage(), said);
        QStringList expected = bystanders + QStringList{"movie.avi"};
        if (membersStay) {
            expected += set;
        }
        expected.sort();
        QCOMPARE(Listing(temp_->Path()), expected);
        using quellmar::Phase;
        QCOMPARE(progress_->Phases(), checked
                                          ? (std::vector<Phase>{Phase::Copy, Phase::Flush, Phase::ReadBack})
                                          : std::vector<Phase>{Phase::Copy});
        QCOMPARE(runs_, 1);
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // A joined file that reads back other than it was written (a device that keeps a byte wrong):
    // the join is undone, nothing is asked, and the user is told where.
    void aJoinThatReadsBackWrongIsUndone() {
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        Dialogs::QueueFiles({temp_->Path("a.bin.fs00")});
        Click("B_H_OPEN");
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        Dialogs::TakeRecords();
        const auto before = FolderPicture(temp_->Path());
        bool spoilt = false;
        progress_->onReport = [&](const Report& report) {
            if (report.what == Report::What::Phase && report.phase == quellmar::Phase::ReadBack) {
                QFile file(TemporaryOutput(temp_->Path()));
                char byte = 0;
                spoilt = file.open(QIODevice::ReadWrite) && file.seek(123456) && file.getChar(&byte) &&
                         file.seek(123456) && file.putChar(static_cast<char>(~byte)) && file.flush();
            }
        };
        Click("B_ADD");
        QVERIFY(spoilt);
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records, Records{Failure(Main(), "校验失败，未删除任何文件!")});
        QVERIFY2(records[0].detail.contains("123456"), qPrintable(records[0].detail));
        QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
    }

    // A unit file whose name has no extension, in a directory whose name has a dot: the members
    // are named from the whole file name, never from the text before the directory's dot.
    void deletionNeverCutsAtADirectoryDot() {
        const QString dir = temp_->MakeDir("set.v2");
        const QByteArray original = MakeSet("set.v2/part", 300000, 102400);
        QVERIFY(!original.isEmpty());
        // Member 2 under a second name without an extension.
        QCOMPARE(::link(QFile::encodeName(dir + "/part.fs02").constData(),
                        QFile::encodeName(dir + "/part").constData()),
                 0);
        const QStringList victims{"set.fs00", "set.fs01", "set.fs02"};
        for (const QString& name : victims) {
            QVERIFY(WriteAll(temp_->Path(name), "not a member"));
        }
        // Typed by hand, which works like choosing it.
        Edit(Main(), "E_H_FILEDIR")->setFocus();
        QTest::keyClicks(Edit(Main(), "E_H_FILEDIR"), dir + "/part");
        QTest::keyClicks(Edit(Main(), "E_H_SAVEDIR"), temp_->Path("joined"));
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        Dialogs::QueueAnswer(true);
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(), (Records{Ask(kAskDelete)}));
        QVERIFY(ReadAll(temp_->Path("joined")) == original);
        QCOMPARE(Listing(dir), QStringList{"part"});
        for (const QString& name : victims) {
            QCOMPARE(ReadAll(temp_->Path(name)), QByteArray("not a member"));
        }
    }

    // The joined file is gone when it is to be flushed: the members are the only copy left.
    void nothingIsDeletedWhenTheJoinedFileCannotBeFlushed() {
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        Dialogs::QueueFiles({temp_->Path("a.bin.fs00")});
        Click("B_H_OPEN");
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        progress_->onReport = [this](const Report& report) {
            if (report.what == Report::What::End) {
                QFile::remove(temp_->Path("a.bin"));
            }
        };
        Dialogs::QueueAnswer(true);
        Dialogs::TakeRecords();
        Click("B_ADD");
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0], Ask(kAskDelete));
        QCOMPARE(records[1].text, QString("合并后的文件未能写入磁盘，单元文件没有删除!"));
        QVERIFY2(records[1].detail.contains(temp_->Path("a.bin")), qPrintable(records[1].detail));
        QCOMPARE(Listing(temp_->Path()), (QStringList{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02"}));
    }

    // The first member was replaced by a directory after it was read: it is no longer the file
    // that was joined and stays, the others go, and the user is told.
    void aChangedMemberIsNotDeleted() {
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        Dialogs::QueueFiles({temp_->Path("a.bin.fs00")});
        Click("B_H_OPEN");
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        progress_->onReport = [this](const Report& report) {
            if (report.what == Report::What::End) {
                QFile::remove(temp_->Path("a.bin.fs00"));
                QDir().mkdir(temp_->Path("a.bin.fs00"));
            }
        };
        Dialogs::QueueAnswer(true);
        Dialogs::TakeRecords();
        Click("B_ADD");
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0], Ask(kAskDelete));
        QCOMPARE(records[1].text, QString("部分单元文件删除失败!"));
        QVERIFY2(records[1].detail.contains(temp_->Path("a.bin.fs00")), qPrintable(records[1].detail));
        QCOMPARE(Listing(temp_->Path()), (QStringList{"a.bin", "a.bin.fs00"}));
        QVERIFY(QFileInfo(temp_->Path("a.bin.fs00")).isDir());
    }

    void commandsAreLockedWhileTheWorkerRuns_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("a join that succeeds") << "success";
        QTest::newRow("a join that fails") << "failure";
        QTest::newRow("an exception out of the engine") << "exception";
    }
    void commandsAreLockedWhileTheWorkerRuns() {
        QFETCH(QString, ending);
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        Dialogs::QueueFiles({temp_->Path("a.bin.fs00")});
        Click("B_H_OPEN");
        Dialogs::TakeRecords();
        QStringList notLocked{"not looked at"};
        progress_->HoldAt(quellmar::Phase::Copy);
        progress_->onReport = [&](const Report& report) {
            if (ending == "exception" && report.what == Report::What::Advance) {
                throw std::runtime_error("progress display went away");
            }
        };
        WhenHeld look(*progress_, [&] {
            notLocked = CommandsNot(false);
            if (ending == "failure") {
                // The last member loses its end while the set is joined.
                QVERIFY(QFile::resize(temp_->Path("a.bin.fs02"), 1000));
            }
        });
        if (ending == "exception") {
            progress_->HoldWhen({});
        }
        Click("B_ADD");
        const Records records = Dialogs::TakeRecords();
        if (ending == "success") {
            QCOMPARE(records, Records{});
            QVERIFY(QFile::exists(temp_->Path("a.bin")));
        } else if (ending == "failure") {
            QCOMPARE(records, Records{Failure(Main(), kJoinFailed)});
            QVERIFY(!QFile::exists(temp_->Path("a.bin")));
        } else {
            QCOMPARE(records, (Records{{Kind::Error, "progress display went away", ""}}));
            QVERIFY(!QFile::exists(temp_->Path("a.bin")));
        }
        if (ending != "exception") {
            QVERIFY(look.Done());
            QVERIFY2(notLocked.isEmpty(), qPrintable("enabled while running: " + notLocked.join(", ")));
        }
        QCOMPARE(Listing(temp_->Path()).filter(".quellmar-"), QStringList());
        QCOMPARE(CommandsNot(true), QStringList());
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // ---- end to end ----

    // A user splits a file with a Chinese name into a directory whose name has a dot, deleting
    // the source, and joins the set back from one of its members, deleting the set: what is left
    // is the file, as it was.
    void splitAndJoinThroughTheWindow() {
        const QString source = temp_->WriteFile("资料.v1.2/视频 第1集.mp4", 1048576 + 4321);
        const QByteArray original = ReadAll(source);
        QVERIFY(!original.isEmpty());
        const QString out = temp_->MakeDir("资料.v1.2/单元.d");
        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(0);

        Dialogs::QueueFiles({source});
        Click("B_F_OPEN");
        QCOMPARE(Find<QLabel>("Label8")->text(), QString("大小：1052897 字节"));
        QCOMPARE(Edit(Main(), "E_F_SAVEDIR")->text(), temp_->Path("资料.v1.2"));
        quellmar::test::ModalHelper chooser([&](QWidget* modal) {
            if (modal == windows_->DirChooser()) {
                windows_->DirChooser()->ShowDirectory(out);
                QTest::mouseClick(windows_->DirChooser()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            } else {
                modal->close();
            }
        });
        Click("B_F_SAVE");
        QVERIFY(chooser.Done());
        QCOMPARE(Edit(Main(), "E_F_SAVEDIR")->text(), out);
        QVERIFY(ChooseSize(" 500 KB"));
        QTest::mouseClick(Find<QCheckBox>("CB_SPLIT_DEL"), Qt::LeftButton);
        QVERIFY(Find<QCheckBox>("CB_SPLIT_DEL")->isChecked());
        Dialogs::QueueAnswer(true);
        Click("B_SPLIT");
        // The source went: the page says so, and no longer offers it.
        QVERIFY(Find<QLabel>("Label7")->toolTip().startsWith("分割完成：3 个单元文件已写入 " + out));
        QVERIFY(Find<QLabel>("Label7")->toolTip().endsWith("；源文件已删除"));
        QCOMPARE(Find<QLineEdit>("E_F_SRCDIR")->text(), QString());
        QCOMPARE(Find<QLabel>("Label8")->text(), QString());
        QVERIFY(!QFile::exists(source));
        QCOMPARE(Listing(out), (QStringList{"视频 第1集.mp4.fs00", "视频 第1集.mp4.fs01",
                                            "视频 第1集.mp4.fs02", "视频 第1集.mp4.sha256"}));

        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(1);
        Dialogs::QueueFiles({out + "/视频 第1集.mp4.fs02"});
        Click("B_H_OPEN");
        QCOMPARE(Edit(Main(), "E_H_SAVEDIR")->text(), out + "/视频 第1集.mp4");
        QTest::mouseClick(Find<QCheckBox>("CB_H_DEL"), Qt::LeftButton);
        Dialogs::QueueAnswer(true);
        Click("B_ADD");

        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, "", ""},
                                                  Ask("文件分割成功!是否删除源文件！"),
                                                  {Kind::OpenFile, quellmar::kUnitFileFilter, ""},
                                                  Ask(kAskDeleteWithChecksum)}));
        QCOMPARE(Listing(out), QStringList{"视频 第1集.mp4"});
        QVERIFY(ReadAll(out + "/视频 第1集.mp4") == original);
        QCOMPARE(runs_, 2);
        QVERIFY(!windows_->Progress()->isVisible());
    }

private:
    // Splits a new file `name` (relative to the temporary directory) of `size` bytes into a set
    // beside it with the engine (with its checksum file when asked), removes the source and
    // returns its bytes.
    QByteArray MakeSet(const QString& name, qsizetype size, std::int64_t unit, bool checksum = false) {
        const QString path = temp_->WriteFile(name, static_cast<std::uint64_t>(size));
        const QByteArray bytes = ReadAll(path);
        if (bytes.size() != size) {
            return {};
        }
        quellmar::TCFGFILEOP op;
        op.SetSplitOptions({.replace = true, .verify = false, .checksum = checksum});
        const int result = op.Tarvosk(QFile::encodeName(path).constData(),
                                      QFile::encodeName(QFileInfo(path).path()).constData(), unit);
        QFile::remove(path);
        return result == 0 ? bytes : QByteArray();
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestJoinPage)
#include "tst_join_page.moc"
