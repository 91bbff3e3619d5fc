// Recovery files from the window: 工具 → 分割时写入恢复文件 sets how many every split writes (kept in
// quellmar.ini), and 工具 → 修复单元文件 rebuilds the lost members of a set on the worker and says
// what it did, or what is lost and why it cannot be rebuilt.
#include "pagetest.h"
#include "windowtest.h"

#include "engine/ops/cfgfileop.h"
#include "engine/recovery/setshape.h"
#include "engine/text/messages.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/dialogs.h"
#include "gui/settings.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QRandomGenerator>
#include <QStatusBar>

#include <algorithm>
#include <optional>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;
using Kind = Dialogs::Kind;
using Records = QList<Dialogs::Record>;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

const QString kRepairFilter = "单元文件、恢复文件或校验和文件 (*.fs* *.fsr* *.sha256)";
const QString kCountQuestion = Text(quellmar::msg::kRecoveryCountPrompt);

} // namespace

class TestRecovery : public PageTest {
    Q_OBJECT

private:
    // `size` bytes that differ from member to member, in `name` of the temporary folder.
    QString WriteSource(const QString& name, qsizetype size) const {
        QByteArray data(size, '\0');
        QRandomGenerator random(20261214);
        for (char& c : data) {
            c = static_cast<char>(random.bounded(256));
        }
        QFile file(temp_->Path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != size) {
            return {};
        }
        return file.fileName();
    }

    // The set of `source` (102400-byte members) in `out`, with `recovery` recovery files, split by
    // the engine.
    static bool SplitWithRecovery(const QString& source, const QString& out, std::uint32_t recovery) {
        quellmar::TCFGFILEOP op;
        op.SetSplitOptions({.replace = true, .verify = false, .checksum = true, .recovery = recovery});
        return op.Tarvosk(QFile::encodeName(source).constData(), QFile::encodeName(out).constData(),
                          102400) == 0;
    }

    // Sets the window to write `recovery` recovery files (工具 menu), then splits `source` into
    // `out` from the split page at 100 KB; the dialogs of the setting and of choosing the source
    // are taken, so that what remains recorded is the split's.
    bool SplitFromThePage(const QString& source, const QString& out, int recovery) {
        Dialogs::QueueNumber(recovery);
        Find<QAction>("N10")->trigger();
        Dialogs::QueueFiles({source});
        Click("B_F_OPEN");
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        if (!ChooseSize(" 100 KB")) {
            return false;
        }
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        return true;
    }

    QStringList MenuNames(QMenu* menu) const {
        QStringList names;
        for (const QAction* action : menu->actions()) {
            names.append(action->objectName());
        }
        return names;
    }

private slots:
    void init() { OpenWindows(0); }
    void cleanup() { CloseWindows(); }

    // The count is asked for through the menu, kept in quellmar.ini, shown in the item, read by a
    // window opened later, and left alone by a cancelled question.
    void theCountRoundTripsThroughTheSettingsFile() {
        auto* item = Find<QAction>("N10");
        QCOMPARE(item->text(), "分割时写入恢复文件(&E)…");
        QCOMPARE(quellmar::Settings::SplitRecovery(), 0);

        Dialogs::QueueNumber(2);
        item->trigger();
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Number, kCountQuestion, "0 0…255"}}));
        QCOMPARE(quellmar::Settings::SplitRecovery(), 2);
        QCOMPARE(item->text(), "分割时写入恢复文件：2 个(&E)…");
        QFile ini(quellmar::Settings::FilePath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY2(ini.readAll().contains("[split]\nrecovery=2\n"), qPrintable(ini.fileName()));

        // The question starts from the count set; Cancel keeps it.
        Dialogs::QueueNumber(std::nullopt);
        item->trigger();
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Number, kCountQuestion, "2 0…255"}}));
        QCOMPARE(quellmar::Settings::SplitRecovery(), 2);

        TW_Main later;
        QCOMPARE(later.findChild<QAction*>("N10")->text(), "分割时写入恢复文件：2 个(&E)…");

        // 0 turns them off again.
        Dialogs::QueueNumber(0);
        item->trigger();
        Dialogs::TakeRecords();
        QCOMPARE(item->text(), "分割时写入恢复文件(&E)…");
        QCOMPARE(quellmar::Settings::SplitRecovery(), 0);
    }

    // What a hand-edited file holds: only a whole number from 0 to 255 counts.
    void theSettingReadsOnlyAWholeNumberInRange_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("count");
        QTest::newRow("a count") << QByteArray("7") << 7;
        QTest::newRow("the most") << QByteArray("255") << 255;
        QTest::newRow("too many") << QByteArray("256") << 0;
        QTest::newRow("negative") << QByteArray("-1") << 0;
        QTest::newRow("a word") << QByteArray("two") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
    }
    void theSettingReadsOnlyAWholeNumberInRange() {
        QFETCH(QByteArray, value);
        QFETCH(int, count);
        QDir().mkpath(QFileInfo(quellmar::Settings::FilePath()).absolutePath());
        QFile ini(quellmar::Settings::FilePath());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[split]\nrecovery=" + value + "\n");
        ini.close();
        QCOMPARE(quellmar::Settings::SplitRecovery(), count);
    }

    // A split from the window writes as many recovery files as set, and says so.
    void aSplitWritesTheRecoveryFilesSet() {
        const QString source = WriteSource("源 文件.bin", 300000);
        const QString out = temp_->MakeDir("out");
        QVERIFY(SplitFromThePage(source, out, 2));
        QCOMPARE(Dialogs::TakeRecords(), Records{});
        const QString said =
            "分割完成：3 个单元文件和 2 个恢复文件已写入 " + out + "，校验和文件 源 文件.bin.sha256";
        QCOMPARE(Find<QLabel>("Label7")->toolTip(), said);
        QCOMPARE(Main()->statusBar()->currentMessage(), said);
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 (QStringList{"源 文件.bin.fs00", "源 文件.bin.fs01", "源 文件.bin.fs02", "源 文件.bin.fsr0",
                              "源 文件.bin.fsr1", "源 文件.bin.sha256"}));
        QCOMPARE(Main()->FileOps().LastSplit().recovery.size(), std::size_t{2});
    }

    // More than the set can have is refused before anything is written, in the engine's words.
    void tooManyRecoveryFilesForTheSetAreRefused() {
        const QString source = WriteSource("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        QVERIFY(SplitFromThePage(source, out, 255));
        const std::string refusal =
            quellmar::msg::TooManyRecoveryFiles(3, quellmar::recovery::MaxRecoveryFiles(3), 255);
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Message, Text(refusal), ""}}));
        QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
        QCOMPARE(runs_, 0);
    }

    // A lost member is rebuilt byte for byte, whichever file of the set is chosen.
    void aLostMemberIsRebuilt_data() {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("a member") << "a.bin.fs00";
        QTest::newRow("the lost member itself") << "a.bin.fs01";
        QTest::newRow("a recovery file") << "a.bin.fsr0";
        QTest::newRow("the checksum file") << "a.bin.sha256";
    }
    void aLostMemberIsRebuilt() {
        QFETCH(QString, chosen);
        const QString source = WriteSource("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        QVERIFY(SplitWithRecovery(source, out, 1));
        const QString lost = out + "/a.bin.fs01";
        const QByteArray lostBytes = ReadAll(lost);
        QCOMPARE(lostBytes.size(), 4 + 102400);
        QMap<QString, QByteArray> before = FolderPicture(out);
        QVERIFY(QFile::remove(lost));

        Dialogs::QueueFiles({out + "/" + chosen});
        Find<QAction>("N11")->trigger();
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records, (Records{{Kind::OpenFile, kRepairFilter, ""},
                                   {Kind::Message, Text(quellmar::msg::RepairDone(1, 0)),
                                    "已重建单元文件：" + lost}}));
        // The member byte for byte as the split wrote it (written anew, so newer); the rest
        // untouched.
        QCOMPARE(ReadAll(lost), lostBytes);
        QMap<QString, QByteArray> after = FolderPicture(out);
        QVERIFY(after.remove("a.bin.fs01") == 1 && before.remove("a.bin.fs01") == 1);
        QCOMPARE(PictureDifferences(before, after), QString());
        QCOMPARE(runs_, 1);
        QVERIFY(!windows_->Progress()->isVisible());
        // The dialog starts there next time.
        QCOMPARE(quellmar::Settings::LastFolder(quellmar::place::kRepairMember), out);
    }

    // With more members lost than recovery files, the message names them and says how many more
    // recovery files it would take; nothing is written.
    void tooFewRecoveryFilesLoseMembersAndWriteNothing() {
        const QString source = WriteSource("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        QVERIFY(SplitWithRecovery(source, out, 1));
        QVERIFY(QFile::remove(out + "/a.bin.fs00"));
        QVERIFY(QFile::remove(out + "/a.bin.fs02"));
        const QMap<QString, QByteArray> before = FolderPicture(out);

        Dialogs::QueueFiles({out + "/a.bin.fs01"});
        Find<QAction>("N11")->trigger();
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Kind::Message);
        QCOMPARE(records[1].text, Text(quellmar::msg::kRepairFailed));
        QCOMPARE(records[1].detail, Text(Main()->FileOps().LastError()));
        QVERIFY2(records[1].detail.contains("a.bin.fs00") && records[1].detail.contains("a.bin.fs02") &&
                     records[1].detail.contains("还需要 1 个"),
                 qPrintable(records[1].detail));
        QCOMPARE(PictureDifferences(before, FolderPicture(out)), QString());
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // The join page joins a set that lost a member, rebuilding it from the recovery file, and
    // says which member it rebuilt; nothing is written at the member's own name.
    void aJoinRebuildsALostMemberAndSaysSo() {
        CloseWindows();
        OpenWindows(1);
        const QString source = WriteSource("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        QVERIFY(SplitWithRecovery(source, out, 1));
        const QString lost = out + "/a.bin.fs01";
        QVERIFY(QFile::remove(lost));
        const QString joined = temp_->Path("joined.bin");

        Find<QLineEdit>("E_H_FILEDIR")->setText(out + "/a.bin.fs00");
        Find<QLineEdit>("E_H_SAVEDIR")->setText(joined);
        Find<QCheckBox>("CB_H_DEL")->setChecked(false);
        Click("B_ADD");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Message, Text(quellmar::msg::kJoinOtherwiseRead),
                                                   "已由恢复文件重建：“" + lost + "”"}}));
        QCOMPARE(ReadAll(joined), ReadAll(source));
        QVERIFY(!QFileInfo::exists(lost));
        QCOMPARE(runs_, 1);
    }

    // A set that lacks nothing is left as it is.
    void aWholeSetNeedsNothing() {
        const QString source = WriteSource("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        QVERIFY(SplitWithRecovery(source, out, 1));
        const QMap<QString, QByteArray> before = FolderPicture(out);
        Dialogs::QueueFiles({out + "/a.bin.fs02"});
        Find<QAction>("N11")->trigger();
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, kRepairFilter, ""},
                                                  {Kind::Message, Text(quellmar::msg::kRepairNothing), ""}}));
        QCOMPARE(PictureDifferences(before, FolderPicture(out)), QString());
    }

    // The repair runs on the worker with the progress window up and the commands locked; 取消
    // there stops it, and the set is left as it was.
    void aRepairStoppedFromTheProgressWindowWritesNothing() {
        const QString source = WriteSource("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        QVERIFY(SplitWithRecovery(source, out, 1));
        QVERIFY(QFile::remove(out + "/a.bin.fs01"));
        const QMap<QString, QByteArray> before = FolderPicture(out);
        progress_->HoldWhen([](const Report&) { return true; });
        bool shown = false;
        QStringList unlocked;
        WhenHeld act(*progress_, [&] {
            shown = windows_->Progress()->isVisible();
            unlocked = CommandsNot(false);
            windows_->Progress()->CancelRun();
        });
        Dialogs::QueueFiles({out + "/a.bin.fs00"});
        Find<QAction>("N11")->trigger();
        QVERIFY(act.Done());
        QVERIFY(shown);
        QCOMPARE(unlocked, QStringList());
        QCOMPARE(Dialogs::TakeRecords(),
                 (Records{{Kind::OpenFile, kRepairFilter, ""},
                          {Kind::Message, Text(quellmar::msg::kRepairCancelled), ""}}));
        QCOMPARE(PictureDifferences(before, FolderPicture(out)), QString());
        QVERIFY(Find<QAction>("N11")->isEnabled());
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // Cancelling the file dialog repairs nothing.
    void cancellingTheFileDialogDoesNothing() {
        Dialogs::QueueFiles({});
        Find<QAction>("N11")->trigger();
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, kRepairFilter, ""}}));
        QCOMPARE(runs_, 0);
    }

    // The new items sit in 工具 beside the commands they belong with, and a screen reader has
    // their texts.
    void theItemsAreInTheToolsMenuAndNamed() {
        auto* menu = Find<QMenu>("N5");
        QCOMPARE(MenuNames(menu), (QStringList{"N6", "N8", "N11", "", "N9", "N10"}));
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(access != nullptr);
        QStringList names;
        for (int i = 0; i < access->childCount(); ++i) {
            names.append(access->child(i)->text(QAccessible::Name));
        }
        for (const char* start : {"修复单元文件(", "分割时写入恢复文件("}) {
            QVERIFY2(std::any_of(names.begin(), names.end(),
                                 [&](const QString& name) { return name.startsWith(start); }),
                     qPrintable(names.join('|')));
        }
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
