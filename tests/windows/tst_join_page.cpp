// The join page: choosing a member and the joined file, the proposed name, the join through the
// real engine and its failure messages, deleting exactly the members of the set afterwards, the
// commands locked while the engine runs, and a split and join end to end through the window.
#include "pagetest.h"
#include "windowtest.h"

#include "windows/TW_Main.h"
#include "windows/TW_Progress.h"
#include "windows/TfrmDir.h"
#include "engine/cfgfileop.h"
#include "windows/dialogs.h"
#include "windows/globals.h"
#include "engine/progress.h"
#include "app/startup.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;
using Kind = Dialogs::Kind;
using Records = QList<Dialogs::Record>;

// This question follows a successful join when CB_H_DEL is checked. The tests expect it only then.
const QString kAskDelete = "文件合并成功!是否删除源单元文件！";

QLineEdit* Edit(const QString& name) {
    return Find<QLineEdit>(name);
}

// Creates missing parent directories first. Returns true only when every byte was written.
bool Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Names in `dir`, sorted.
QStringList Listing(const QString& dir) {
    // Includes hidden entries and sorts them by name, so a result can be compared with a sorted
    // list of expected names.
    return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
}

} // namespace

// Every test starts on page 1, the join page. Cleanup fails a test that left a queued dialog
// answer unused.
class TestJoinPage : public PageTest {
    Q_OBJECT

private slots:
    void init() { OpenWindows(1); }
    void cleanup() { CloseWindows(); }

    // ---- choosing the member and the joined file ----

    void choosingAMemberProposesTheJoinedFile_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("proposed");
        // The proposal drops only the last extension of the file name. For example,
        // "movie.avi.fs03" becomes "movie.avi", and "a.tar.gz.fs010" becomes "a.tar.gz" even with
        // a three-digit index.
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
        // The queued path is what the open dialog returns. The records confirm that exactly one
        // open dialog was shown, with the unit-file filter.
        Dialogs::QueueFiles({member});
        Click("B_H_OPEN");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, quellmar::kUnitFileFilter}}));
        QCOMPARE(Edit("E_H_FILEDIR")->text(), member);
        QCOMPARE(Edit("E_H_SAVEDIR")->text(), proposed);
    }

    void cancellingTheDialogsChangesNothing() {
        Edit("E_H_FILEDIR")->setText("/a/b.fs00");
        Edit("E_H_SAVEDIR")->setText("/a/c");
        // An empty queue makes the dialog return nothing, as a cancel does. Both fields must keep
        // what was typed before.
        Dialogs::QueueFiles({});
        Click("B_H_OPEN");
        Dialogs::QueueFiles({});
        Click("B_H_SAVE");
        QCOMPARE(Dialogs::TakeRecords(),
                 (Records{{Kind::OpenFile, quellmar::kUnitFileFilter}, {Kind::SaveFile, ""}}));
        QCOMPARE(Edit("E_H_FILEDIR")->text(), QString("/a/b.fs00"));
        QCOMPARE(Edit("E_H_SAVEDIR")->text(), QString("/a/c"));
    }

    void theSaveDialogSetsTheJoinedFile() {
        Dialogs::QueueFiles({"/data/合并.bin"});
        Click("B_H_SAVE");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::SaveFile, ""}}));
        QCOMPARE(Edit("E_H_SAVEDIR")->text(), QString("/data/合并.bin"));
        // Choosing the joined file leaves the member field untouched.
        QCOMPARE(Edit("E_H_FILEDIR")->text(), QString());
    }

    // ---- joins ----

    void failures_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        // Tells whether the engine started at all. This is checked through probe_->shown being 1
        // or 0.
        QTest::addColumn<bool>("engineReached");
        const QString conditions = "文件合并条件不符!";
        QTest::newRow("no member") << "no member" << conditions << false;
        QTest::newRow("no joined file") << "no joined file" << conditions << false;
        QTest::newRow("the member names nothing") << "nothing"
                                                  << "文件合并失败!" << false;
        QTest::newRow("not a unit file") << "not a unit"
                                         << "文件合并失败!" << false;
        QTest::newRow("the joined file is a member") << "onto a member"
                                                     << "文件合并失败!" << true;
        QTest::newRow("a member is missing") << "missing"
                                             << "文件合并失败！合并目录下单元文件丢失！" << true;
    }
    void failures() {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(bool, engineReached);
        // With 300000 bytes in units of 102400, the set has three members: 102400, 102400 and
        // 95200 bytes, named a.bin.fs00 to a.bin.fs02.
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        QString member = temp_->Path("a.bin.fs01");
        QString joined = temp_->Path("joined.bin");
        // Each case spoils a valid set in one way. "nothing" names a member of a set that does not
        // exist. "not a unit" overwrites a member with headerless bytes. "onto a member" targets
        // an existing member. "missing" removes the last member.
        if (failure == "no member") {
            member.clear();
        } else if (failure == "no joined file") {
            joined.clear();
        } else if (failure == "nothing") {
            member = temp_->Path("b.bin.fs00");
        } else if (failure == "not a unit") {
            QVERIFY(Write(temp_->Path("a.bin.fs01"), "no header here"));
        } else if (failure == "onto a member") {
            joined = temp_->Path("a.bin.fs00");
        } else if (failure == "missing") {
            QVERIFY(QFile::remove(temp_->Path("a.bin.fs02")));
        }
        // The listing is taken after the setup, so any file the failed join creates or deletes
        // shows up as a difference.
        const QStringList before = Listing(temp_->Path());
        Edit("E_H_FILEDIR")->setText(member);
        Edit("E_H_SAVEDIR")->setText(joined);
        // Whatever the check box says, a failure asks no question.
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Message, message}}));
        QCOMPARE(Listing(temp_->Path()), before);
        QCOMPARE(probe_->shown, engineReached ? 1 : 0);
        QVERIFY(!W_Progress->isVisible());
    }

    void deletingTheMembers_data() {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("answer"); // -1 none queued, 0 Cancel, 1 OK
        QTest::addColumn<Records>("records");
        QTest::addColumn<bool>("membersStay");
        QTest::newRow("not asked to delete") << false << -1 << Records{} << true;
        QTest::newRow("OK deletes exactly the members")
            << true << 1 << Records{{Kind::Question, kAskDelete}} << false;
        QTest::newRow("Cancel keeps them") << true << 0 << Records{{Kind::Question, kAskDelete}} << true;
    }
    void deletingTheMembers() {
        QFETCH(bool, checked);
        QFETCH(int, answer);
        QFETCH(Records, records);
        QFETCH(bool, membersStay);
        // The source bytes are kept so the joined file can be compared with them byte for byte.
        const QByteArray original = MakeSet("movie.avi", 300000, 102400);
        QVERIFY(!original.isEmpty());
        // Files with names like the members' that are not members of this set.
        const QStringList bystanders{"movie.avi.fs03",  "movie.avi.fs0", "movie.avi.fs",  "movie.avi.bak",
                                     "movie.avib.fs00", "movie.fs00",    "other.avi.fs00"};
        for (const QString& name : bystanders) {
            QVERIFY(Write(temp_->Path(name), "bystander"));
        }
        const QStringList members{"movie.avi.fs00", "movie.avi.fs01", "movie.avi.fs02"};
        // A middle member is opened. The set must still be found in full from it.
        Dialogs::QueueFiles({temp_->Path("movie.avi.fs01")});
        Click("B_H_OPEN");
        Find<QCheckBox>("CB_H_DEL")->setChecked(checked);
        if (answer >= 0) {
            Dialogs::QueueAnswer(answer == 1);
        }
        // Discards the open dialog's record, so that only the join's dialogs are compared.
        Dialogs::TakeRecords();
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(), records);
        QVERIFY(ReadAll(temp_->Path("movie.avi")) == original);
        // Every bystander stays, and so does the joined file, which is named from the proposed
        // "movie.avi". The members stay too, unless the user answered OK.
        QStringList expected = bystanders + QStringList{"movie.avi"};
        if (membersStay) {
            expected += members;
        }
        expected.sort();
        QCOMPARE(Listing(temp_->Path()), expected);
        QCOMPARE(probe_->shown, 1);
        QVERIFY(probe_->progressSeen);
        QVERIFY(!W_Progress->isVisible());
    }

    // A unit file whose name has no extension, in a directory whose name has a dot: the members
    // are named from the whole file name, never from the text before the directory's dot.
    void deletionNeverCutsAtADirectoryDot() {
        // MakeSet splits set.v2/part into part.fs00 to part.fs02 and removes part. Copying the
        // last member back to "part" gives a valid unit file whose name has no extension.
        const QString dir = temp_->MakeDir("set.v2");
        const QByteArray original = MakeSet("set.v2/part", 300000, 102400);
        QVERIFY(!original.isEmpty());
        QVERIFY(QFile::copy(dir + "/part.fs02", dir + "/part"));
        // These are the names a cut at the directory's dot would produce: "set" taken from
        // "set.v2/part". They lie in the parent directory and must keep their content.
        const QStringList victims{"set.fs00", "set.fs01", "set.fs02"};
        for (const QString& name : victims) {
            QVERIFY(Write(temp_->Path(name), "not a member"));
        }
        // Typed by hand, which works like choosing it.
        Edit("E_H_FILEDIR")->setFocus();
        QTest::keyClicks(Edit("E_H_FILEDIR"), dir + "/part");
        QTest::keyClicks(Edit("E_H_SAVEDIR"), temp_->Path("joined"));
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        Dialogs::QueueAnswer(true);
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Question, kAskDelete}}));
        QVERIFY(ReadAll(temp_->Path("joined")) == original);
        // All three members are deleted. Only the copy named "part", which was typed as the
        // member, remains.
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
        // EndProgress runs after the join has written its output. Removing that output here makes
        // the flush fail. The expected records show the question asked, then the failure message,
        // and all three members kept.
        probe_->onEnd = [this] {
            QVERIFY(QFile::remove(temp_->Path("a.bin")));
        };
        Dialogs::QueueAnswer(true);
        Dialogs::TakeRecords();
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(),
                 (Records{{Kind::Question, kAskDelete},
                          {Kind::Message, "合并后的文件未能写入磁盘，单元文件没有删除!"}}));
        QCOMPARE(Listing(temp_->Path()), (QStringList{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02"}));
    }

    // The first member was replaced by a directory after it was read: it cannot be deleted, the
    // others are, and the user is told.
    void aFailedDeletionIsReported() {
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        Dialogs::QueueFiles({temp_->Path("a.bin.fs00")});
        Click("B_H_OPEN");
        Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        // One buffer per member: at the second, the first has been read and closed.
        probe_->onPump = [this](int pump) {
            if (pump == 2) {
                QVERIFY(QFile::remove(temp_->Path("a.bin.fs00")));
                QVERIFY(QDir().mkdir(temp_->Path("a.bin.fs00")));
            }
        };
        Dialogs::QueueAnswer(true);
        Dialogs::TakeRecords();
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(),
                 (Records{{Kind::Question, kAskDelete}, {Kind::Message, "部分单元文件删除失败!"}}));
        QCOMPARE(Listing(temp_->Path()), (QStringList{"a.bin", "a.bin.fs00"}));
        QVERIFY(QFileInfo(temp_->Path("a.bin.fs00")).isDir());
    }

    void commandsAreLockedWhileTheEngineRuns_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<Records>("records");
        QTest::newRow("a join that succeeds") << "success" << Records{};
        QTest::newRow("a join that fails")
            << "failure" << Records{{Kind::Message, "文件合并失败！合并目录下单元文件丢失！"}};
        QTest::newRow("an exception out of the engine")
            << "exception" << Records{{Kind::Error, "progress display went away"}};
    }
    void commandsAreLockedWhileTheEngineRuns() {
        QFETCH(QString, ending);
        QFETCH(Records, records);
        QVERIFY(!MakeSet("a.bin", 300000, 102400).isEmpty());
        if (ending == "failure") {
            QVERIFY(QFile::remove(temp_->Path("a.bin.fs02")));
        }
        Dialogs::QueueFiles({temp_->Path("a.bin.fs00")});
        Click("B_H_OPEN");
        QStringList notLocked;
        // Runs at every pump, so the locked commands are checked throughout the run and not just
        // once. Capturing by reference lets the lambda add to notLocked.
        probe_->onPump = [&](int pump) {
            notLocked += CommandsNot(false);
            if (ending == "exception" && pump == 1) {
                // The exception leaves the engine from inside the probe. The page must report it
                // as an error dialog carrying the exception's text and still unlock the commands.
                throw std::runtime_error("progress display went away");
            }
        };
        Dialogs::TakeRecords();
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(), records);
        QVERIFY(probe_->pumps > 0);
        QVERIFY2(notLocked.isEmpty(), qPrintable("enabled while running: " + notLocked.join(", ")));
        // Whether the join succeeds, fails or throws, every locked command must be enabled again
        // afterwards.
        QCOMPARE(CommandsNot(true), QStringList());
        QVERIFY(!W_Progress->isVisible());
    }

    // ---- end to end ----

    // A user splits a file with a Chinese name into a directory whose name has a dot, deleting
    // the source, and joins the set back from one of its members, deleting the set.
    void splitAndJoinThroughTheWindow() {
        // 1048576 + 4321 = 1052897 bytes, the size Label8 shows. This is just over twice 500 KB,
        // so the split gives three members, as Label7 shows.
        const QString source = temp_->WriteFile("资料.v1.2/视频 第1集.mp4", 1048576 + 4321);
        const QByteArray original = ReadAll(source);
        QVERIFY(!original.isEmpty());
        const QString out = temp_->MakeDir("资料.v1.2/单元.d");
        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(0);

        Dialogs::QueueFiles({source});
        Click("B_F_OPEN");
        QCOMPARE(Find<QLabel>("Label8")->text(), QString("大小：1052897 字节"));
        QCOMPARE(Edit("E_F_SAVEDIR")->text(), temp_->Path("资料.v1.2"));
        // Answers whatever modal appears while B_F_SAVE runs. The directory chooser is pointed at
        // `out` and confirmed, and any other modal is closed so the test cannot hang.
        quellmar::test::ModalHelper chooser([&](QWidget* modal) {
            if (modal == frmDir) {
                frmDir->ShowDirectory(out);
                QTest::mouseClick(frmDir->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            } else {
                modal->close();
            }
        });
        Click("B_F_SAVE");
        QVERIFY(chooser.Done());
        QCOMPARE(Edit("E_F_SAVEDIR")->text(), out);
        QVERIFY(ChooseSize(" 500 KB"));
        // Clicked with the mouse rather than set, so the page reacts as it does to a user.
        QTest::mouseClick(Find<QCheckBox>("CB_SPLIT_DEL"), Qt::LeftButton);
        QVERIFY(Find<QCheckBox>("CB_SPLIT_DEL")->isChecked());
        // This answers the question about deleting the source after the split.
        Dialogs::QueueAnswer(true);
        Click("B_SPLIT");
        QCOMPARE(Find<QLabel>("Label7")->text(), QString("分割成(3)个子文件！"));
        QVERIFY(!QFile::exists(source));
        QCOMPARE(Listing(out),
                 (QStringList{"视频 第1集.mp4.fs00", "视频 第1集.mp4.fs01", "视频 第1集.mp4.fs02"}));

        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(1);
        // The last member is opened this time. The proposal must still drop only the ".fs02".
        Dialogs::QueueFiles({out + "/视频 第1集.mp4.fs02"});
        Click("B_H_OPEN");
        QCOMPARE(Edit("E_H_SAVEDIR")->text(), out + "/视频 第1集.mp4");
        QTest::mouseClick(Find<QCheckBox>("CB_H_DEL"), Qt::LeftButton);
        Dialogs::QueueAnswer(true);
        Click("B_ADD");

        // The directory chooser goes through frmDir and leaves no record here. The split's open
        // dialog has an empty filter, while the join's uses the unit-file filter.
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, ""},
                                                  {Kind::Question, "文件分割成功!是否删除源文件！"},
                                                  {Kind::OpenFile, quellmar::kUnitFileFilter},
                                                  {Kind::Question, kAskDelete}}));
        QCOMPARE(Listing(out), QStringList{"视频 第1集.mp4"});
        QVERIFY(ReadAll(out + "/视频 第1集.mp4") == original);
        // One start for the split and one for the join.
        QCOMPARE(probe_->shown, 2);
        QVERIFY(!W_Progress->isVisible());
    }

private:
    // Splits a new file `name` (relative to the temporary directory) of `size` bytes into a set
    // beside it with the engine, removes the source and returns its bytes.
    QByteArray MakeSet(const QString& name, qsizetype size, std::int64_t unit) {
        // The sizes are compared because a short file would make the set different from what the
        // callers assume.
        const QString path = temp_->WriteFile(name, static_cast<std::uint64_t>(size));
        const QByteArray bytes = ReadAll(path);
        if (bytes.size() != size) {
            return {};
        }
        // A separate TCFGFILEOP with no probe attached, so building the set adds nothing to
        // probe_->shown. The tests above therefore expect 1, counting only the window's join.
        quellmar::TCFGFILEOP op;
        const int result = op.Tarvosk(QFile::encodeName(path).constData(),
                                      QFile::encodeName(QFileInfo(path).path()).constData(), unit);
        // The source is removed whether or not the split succeeded. Only the set, or nothing,
        // remains.
        QFile::remove(path);
        return result == 0 ? bytes : QByteArray();
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestJoinPage)
#include "tst_join_page.moc"
