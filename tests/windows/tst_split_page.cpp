// The split page: choosing the source and the destination, the size box and its custom mode, the
// checks before a split and their messages, the announced count, the split itself through the
// real engine, deleting the source afterwards, and the commands locked while the engine runs.
#include "pagetest.h"
#include "windowtest.h"

#include "windows/TW_Main.h"
#include "windows/TW_Progress.h"
#include "windows/TfrmDir.h"
#include "windows/dialogs.h"
#include "windows/globals.h"
#include "engine/progress.h"
#include "app/startup.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;
using Kind = Dialogs::Kind;
using Records = QList<Dialogs::Record>;

const QString kNote = "注意:分割单元大小不能大于源文件";

// Looked up by object name on every call rather than kept, so each helper reaches the box of the
// window that init opened for the current test row.
QComboBox* SizeBox() {
    return Find<QComboBox>("E_CELLNUM");
}

// Chooses `path` in the source's file dialog.
void ChooseSource(const QString& path) {
    // The answer is queued before the click that opens the dialog. A queued empty list cancels the
    // dialog, as cancellingTheSourceDialogChangesNothing does.
    Dialogs::QueueFiles({path});
    Click("B_F_OPEN");
}

// Types `text` key by key into the size box in custom mode.
void TypeSize(const QString& text) {
    // The line edit exists only while the box is editable in custom mode; after a preset
    // lineEdit() is null, as customModeTakesATypedNumberOfKB checks. A failed QVERIFY here leaves
    // only this helper, and SetSize's final comparison then fails for the caller.
    QLineEdit* edit = SizeBox()->lineEdit();
    QVERIFY(edit != nullptr);
    edit->setFocus();
    // keyClicks sends one key event per character, so whatever the page does with keystrokes runs
    // as it would for a user. Setting the text directly would bypass it.
    QTest::keyClicks(edit, text);
}

// Sets the size box as a row of a table says: an item (" 500 KB"), or "typed:N" for N typed in
// custom mode ("typed:" alone chooses custom mode and types nothing).
bool SetSize(const QString& size) {
    // For example, " 500 KB" goes straight to ChooseSize, while "typed:250" first picks the custom
    // item and then types "250".
    if (!size.startsWith("typed:")) {
        return ChooseSize(size);
    }
    if (!ChooseSize(" 自定义")) {
        return false;
    }
    // mid(6) drops the six-character "typed:" prefix. For "typed:" alone it gives an empty string,
    // and keyClicks types nothing.
    TypeSize(size.mid(6));
    // Fails if the page dropped or altered any typed character. A row meant to type a number
    // therefore fails at QVERIFY(SetSize(...)) instead of quietly testing a different size.
    return SizeBox()->currentText() == size.mid(6);
}

// Payload sizes of the members 0, 1, ... of the set at `base`, checking each header: the
// signature, the set's last index and the member's own index. Empty when a header is wrong.
QList<qint64> MemberPayloads(const QString& base, QByteArray* joined = nullptr) {
    // Members are named base + ".fs0" + index: "a.bin" gives "a.bin.fs00", "a.bin.fs01" and so on,
    // and index 10 would give ".fs010".
    QList<qint64> sizes;
    // The loop ends at the first index whose file cannot be opened, so a missing member cuts the
    // list short there.
    for (int i = 0;; ++i) {
        QFile member(base + ".fs0" + QString::number(i));
        if (!member.open(QIODevice::ReadOnly)) {
            break;
        }
        const QByteArray bytes = member.readAll();
        // Byte 3 must equal this member's index. Byte 2, the last index, cannot be checked until
        // every member has been counted.
        if (bytes.size() < 4 || static_cast<uchar>(bytes[0]) != 0xCC ||
            static_cast<uchar>(bytes[1]) != 0xDD || static_cast<uchar>(bytes[3]) != i) {
            return {};
        }
        // The payload is everything after the four header bytes; for example, a 102404-byte member
        // gives 102400.
        sizes.append(bytes.size() - 4);
        if (joined != nullptr) {
            // Payloads are appended in index order, so callers can compare the result byte for
            // byte with the source.
            joined->append(bytes.mid(4));
        }
    }
    // A second pass is needed because the set's size is known only once the first loop has
    // stopped. With three members, each must carry 2 at byte 2.
    for (int i = 0; i < sizes.size(); ++i) {
        QFile member(base + ".fs0" + QString::number(i));
        member.open(QIODevice::ReadOnly);
        // read(3).at(2) is the byte at offset 2 of the header, compared with the last index,
        // sizes.size() - 1.
        if (static_cast<uchar>(member.read(3).at(2)) != sizes.size() - 1) {
            return {};
        }
    }
    return sizes;
}

} // namespace

// Qt Test drives every private slot as a test function, and a slot named X_data supplies the rows
// for X. The fixtures temp_, probe_ and dialogs_ come from PageTest, and the windows come from the
// globals opened in init.
class TestSplitPage : public PageTest {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every test function and every data row, so each row
    // starts with freshly opened windows and no leftover field values.
    void init() { OpenWindows(0); }
    void cleanup() { CloseWindows(); }

    // ---- choosing the source and the destination ----

    void choosingASourceFillsTheFields_data() {
        QTest::addColumn<QString>("name"); // "" cancels the dialog
        QTest::addColumn<qint64>("size");  // -1: no such file, -2: a directory
        QTest::addColumn<QString>("label8");
        QTest::addColumn<quint64>("fileLen");
        QTest::addColumn<Records>("records");
        // Label8 shows the exact byte count, and FileLen holds the same length.
        QTest::newRow("a file") << "视频 1/a.bin" << qint64(1000) << "大小：1000 字节" << quint64(1000)
                                << Records{};
        QTest::newRow("an empty file")
            << "视频 1/empty" << qint64(0) << "大小：0 字节" << quint64(0) << Records{};
        // 4294967297 is 2^32 + 1, so a length truncated to 32 bits would show as 1 and fail this
        // row.
        QTest::newRow("4 GiB and more show their full value")
            << "big.iso" << qint64(4294967297) << "大小：4294967297 字节" << quint64(4294967297) << Records{};
        // A path that cannot be read as a file produces a message, an empty Label8 and a FileLen
        // of 0.
        QTest::newRow("a missing file shows no size") << "视频 1/missing" << qint64(-1) << "" << quint64(0)
                                                      << Records{{Kind::Message, "无法读取源文件!"}};
        QTest::newRow("a directory shows no size")
            << "视频 1" << qint64(-2) << "" << quint64(0) << Records{{Kind::Message, "无法读取源文件!"}};
    }
    // Each row compares the whole sequence of dialog records for the new choice, plus the fields
    // it fills.
    void choosingASourceFillsTheFields() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, label8);
        QFETCH(quint64, fileLen);
        QFETCH(Records, records);
        // An earlier choice, whose size must not stay on show.
        ChooseSource(temp_->WriteFile("earlier.bin", 777));
        QCOMPARE(W_Main->FileLen, quint64(777));
        // The directory is made in every row because most names live inside it, and the directory
        // row chooses it itself.
        QVERIFY(!temp_->MakeDir("视频 1").isEmpty());
        if (size >= 0) {
            QFile file(temp_->Path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // resize on a new file fills it with zeros, which lets the 4 GiB row run without
            // writing that much data.
            QVERIFY(file.resize(size)); // sparse where the file system allows
        }
        // Drains the records of the earlier choice so that the comparison below covers only this
        // one.
        Dialogs::TakeRecords();
        const QString path = temp_->Path(name);
        ChooseSource(path);
        // The OpenFile record always comes first, followed by any message the choice caused.
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, ""}} + records));
        QCOMPARE(Find<QLineEdit>("E_F_SRCDIR")->text(), path);
        // The destination defaults to the source's own directory, written without a trailing
        // slash.
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), QFileInfo(path).path());
        QVERIFY(!Find<QLineEdit>("E_F_SAVEDIR")->text().endsWith('/'));
        QCOMPARE(Find<QLabel>("Label8")->text(), label8);
        QCOMPARE(W_Main->FileLen, fileLen);
    }

    void aFileInTheRootKeepsTheRootAsDestination() {
        // The file does not exist, so a message follows. The destination is still taken from the
        // path: for a file in the root, QFileInfo::path() gives "/", the one case that keeps a
        // slash.
        ChooseSource("/quellmar-no-such-file");
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), QString("/"));
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, ""}, {Kind::Message, "无法读取源文件!"}}));
    }

    void cancellingTheSourceDialogChangesNothing() {
        const QString path = temp_->WriteFile("a.bin", 1234);
        ChooseSource(path);
        // The destination is set by hand first, so the test shows that a cancelled choice does not
        // reset it to the source's directory.
        Find<QLineEdit>("E_F_SAVEDIR")->setText("/elsewhere");
        Dialogs::QueueFiles({});
        Click("B_F_OPEN");
        QCOMPARE(Find<QLineEdit>("E_F_SRCDIR")->text(), path);
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), QString("/elsewhere"));
        QCOMPARE(Find<QLabel>("Label8")->text(), QString("大小：1234 字节"));
        QCOMPARE(W_Main->FileLen, quint64(1234));
    }

    void theDirectoryChooserSetsTheDestination_data() {
        QTest::addColumn<QString>("button"); // how the chooser is left
        QTest::addColumn<bool>("taken");
        QTest::newRow("OK") << "btnOK" << true;
        QTest::newRow("Cancel") << "btnCancel" << false;
    }
    void theDirectoryChooserSetsTheDestination() {
        QFETCH(QString, button);
        QFETCH(bool, taken);
        const QString target = temp_->MakeDir("目标.d");
        Find<QLineEdit>("E_F_SAVEDIR")->setText("/before");
        // The callback receives each modal window. Any window other than frmDir is closed so that
        // an unexpected dialog cannot block the test.
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            if (modal != frmDir) {
                modal->close();
                return;
            }
            // Points the chooser at target before pressing the button, so that OK has a known
            // directory to hand back.
            frmDir->ShowDirectory(target);
            QTest::mouseClick(frmDir->findChild<QPushButton*>(button), Qt::LeftButton);
        });
        Click("B_F_SAVE");
        // Done and !TimedOut prove the callback ran and the chooser was dismissed. Seen confirms
        // that frmDir was the modal that came up.
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(helper.Seen(), static_cast<QWidget*>(frmDir));
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), taken ? target : QString("/before"));
    }

    // ---- the size box ----

    void customModeTakesATypedNumberOfKB() {
        QComboBox* box = SizeBox();
        QLabel* kb = Find<QLabel>("Label4");
        // Picking the custom item starts with empty text in an editable box and shows the "KB"
        // label.
        QVERIFY(ChooseSize(" 自定义"));
        QVERIFY(box->isEditable());
        QVERIFY(kb->isVisible());
        QCOMPARE(box->currentText(), QString());
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);

        // Every change typed shows the note again.
        Find<QLabel>("Label7")->setText("分割成(3)个子文件！");
        TypeSize("2");
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);
        // Letters, spaces and signs are discarded as they are typed.
        TypeSize("a5 -x0");
        QCOMPARE(box->currentText(), QString("250"));
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(box->currentText(), QString("25"));
        // Pasted letters are kept out too; pasted digits are taken.
        QGuiApplication::clipboard()->setText("12ab");
        box->lineEdit()->paste();
        QCOMPARE(box->currentText(), QString("25"));
        // The pasted "0" lands at the end, where the cursor is, giving "250".
        QGuiApplication::clipboard()->setText("0");
        box->lineEdit()->paste();
        QCOMPARE(box->currentText(), QString("250"));
        // A typed number never becomes an item.
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(box->count(), 10);
        QCOMPARE(box->currentText(), QString("250"));

        // Choosing the custom item again starts a new number.
        QVERIFY(ChooseSize(" 自定义"));
        QCOMPARE(box->currentText(), QString());
        QVERIFY(box->isEditable());

        // A preset locks the box to the list again and hides "KB".
        QVERIFY(ChooseSize(" 1 MB"));
        QVERIFY(!box->isEditable());
        QVERIFY(box->lineEdit() == nullptr);
        QVERIFY(!kb->isVisible());
        QCOMPARE(box->currentText(), QString(" 1 MB"));
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);
    }

    void choosingAPresetShowsTheNote() {
        // The starting text is longer than kNote, so finding kNote after the choice proves that
        // choosing a preset replaced it.
        QCOMPARE(Find<QLabel>("Label7")->text(), QString("注意:分割单元文件大小不能大于源文件"));
        QVERIFY(ChooseSize(" 5 MB"));
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);
        QVERIFY(!SizeBox()->isEditable());
        QVERIFY(!Find<QLabel>("Label4")->isVisible());
    }

    // ---- the checks before a split ----

    void refusals_data() {
        QTest::addColumn<qint64>("sourceSize"); // -1: no source chosen
        QTest::addColumn<bool>("noDestination");
        QTest::addColumn<QString>("size");
        QTest::addColumn<quint64>("unitBefore");
        QTest::addColumn<QString>("message");
        QTest::addColumn<quint64>("unitAfter");
        QTest::addColumn<QString>("label7");
        // A failure of the basic conditions leaves UnitSize untouched (7 stays 7). Every refusal
        // about the size itself sets it to 0.
        const QString conditions = "文件分割条件不符!";
        const QString tooLarge = "单元大小不能大于源文件!";
        const QString invalid = "单元大小无效!";
        QTest::newRow("no source chosen")
            << qint64(-1) << false << " 100 KB" << quint64(7) << conditions << quint64(7) << kNote;
        QTest::newRow("an empty source")
            << qint64(0) << false << " 100 KB" << quint64(7) << conditions << quint64(7) << kNote;
        QTest::newRow("no destination")
            << qint64(1000) << true << " 100 KB" << quint64(7) << conditions << quint64(7) << kNote;
        QTest::newRow("unit larger than the source")
            << qint64(1000) << false << " 100 KB" << quint64(7) << tooLarge << quint64(0) << kNote;
        // A unit equal to the source is refused as well: 102400 bytes at 100 KB.
        QTest::newRow("unit as large as the source")
            << qint64(102400) << false << " 100 KB" << quint64(7) << tooLarge << quint64(0) << kNote;
        // A typed 0 means 0 bytes and is refused as too large, not as invalid.
        QTest::newRow("typed 0") << qint64(1000) << false << "typed:0" << quint64(7) << tooLarge << quint64(0)
                                 << kNote;
        // unitBefore is 0 here, so there is no earlier size for the empty box to reuse, and the
        // split is refused.
        QTest::newRow("nothing typed, no earlier size")
            << qint64(1000) << false << "typed:" << quint64(0) << tooLarge << quint64(0) << kNote;
        // 4194560 KB × 1024 = 4295229440 = 2^32 + 262144. Wrapped to 32 bits, that is 262144,
        // below the 2097152-byte source, so a wrapped value would split; this row expects a
        // refusal instead.
        QTest::newRow("a typed size that would wrap around in 32 bits")
            << qint64(2097152) << false << "typed:4194560" << quint64(7) << tooLarge << quint64(0) << kNote;
        // 18014398509481983 = 2^54 − 1, and × 1024 gives 2^64 − 1024, which still fits. The size
        // is therefore judged against the source and refused as too large.
        QTest::newRow("the largest typed size that fits in 64 bits")
            << qint64(1000) << false << "typed:18014398509481983" << quint64(7) << tooLarge << quint64(0)
            << kNote;
        // 2^54 × 1024 = 2^64, one past the 64-bit range, so this size is refused as invalid.
        QTest::newRow("a typed size whose bytes overflow 64 bits")
            << qint64(1000) << false << "typed:18014398509481984" << quint64(7) << invalid << quint64(0)
            << kNote;
        QTest::newRow("more digits than 64 bits hold")
            << qint64(1000) << false << "typed:99999999999999999999999" << quint64(7) << invalid << quint64(0)
            << kNote;
        // 254 × 102400 + 1 bytes at 100 KB needs 254 full members plus a one-byte member, 255 in
        // all. The count is shown in Label7 even though the split is refused.
        QTest::newRow("255 members") << qint64(254 * 102400 + 1) << false << " 100 KB" << quint64(7)
                                     << "系统最大支持254个单元文件!" << quint64(0) << "分割成(255)个子文件！";
    }
    void refusals() {
        QFETCH(qint64, sourceSize);
        QFETCH(bool, noDestination);
        QFETCH(QString, size);
        QFETCH(quint64, unitBefore);
        QFETCH(QString, message);
        QFETCH(quint64, unitAfter);
        QFETCH(QString, label7);
        const QString out = temp_->MakeDir("out");
        // With -1, no source is chosen and the destination keeps whatever the page started with.
        if (sourceSize >= 0) {
            ChooseSource(temp_->WriteFile("src.bin", static_cast<std::uint64_t>(sourceSize)));
            Find<QLineEdit>("E_F_SAVEDIR")->setText(noDestination ? QString() : out);
        }
        QVERIFY(SetSize(size));
        // UnitSize is written after the box is set, so the value the click sees is the row's
        // unitBefore whatever setting the box did.
        W_Main->UnitSize = unitBefore;
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Message, message}}));
        QCOMPARE(W_Main->UnitSize, unitAfter);
        QCOMPARE(Find<QLabel>("Label7")->text(), label7);
        // The engine was not reached: nothing shown, nothing written.
        QCOMPARE(probe_->shown, 0);
        // The destination must also stay empty.
        QCOMPARE(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // ---- splits ----

    void splitsAnnounceAndWriteTheCount_data() {
        QTest::addColumn<qint64>("sourceSize");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<quint64>("unit");
        QTest::addColumn<qint64>("lastPayload");
        QTest::newRow("1 MiB at 500 KB")
            << qint64(1048576) << " 500 KB" << 3 << quint64(512000) << qint64(24576);
        QTest::newRow("2048000 bytes at 500 KB")
            << qint64(2048000) << " 500 KB" << 4 << quint64(512000) << qint64(512000);
        QTest::newRow("254 members at 100 KB")
            << qint64(254 * 102400) << " 100 KB" << 254 << quint64(102400) << qint64(102400);
        QTest::newRow("one byte more than a unit")
            << qint64(1048577) << " 1 MB" << 2 << quint64(1048576) << qint64(1);
        QTest::newRow("typed 250 KB")
            << qint64(600000) << "typed:250" << 3 << quint64(256000) << qint64(88000);
    }
    void splitsAnnounceAndWriteTheCount() {
        QFETCH(qint64, sourceSize);
        QFETCH(QString, size);
        QFETCH(int, count);
        QFETCH(quint64, unit);
        QFETCH(qint64, lastPayload);
        // The name contains a space and non-ASCII characters, to check that the path reaches the
        // engine and the member names intact.
        const QString source = temp_->WriteFile("源 文件.bin", static_cast<std::uint64_t>(sourceSize));
        const QString out = temp_->MakeDir("out");
        ChooseSource(source);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(SetSize(size));
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), Records{}); // a split without deletion ends silently
        QCOMPARE(Find<QLabel>("Label7")->text(), QString("分割成(%1)个子文件！").arg(count));
        QCOMPARE(W_Main->UnitSize, unit);
        QByteArray joined;
        // count entries of unit, with the last replaced by the row's lastPayload.
        QList<qint64> expected(count, static_cast<qint64>(unit));
        expected.back() = lastPayload;
        QCOMPARE(MemberPayloads(out + "/源 文件.bin", &joined), expected);
        // The joined payloads must equal the source's bytes, which checks both the order and the
        // content of the members.
        QVERIFY(joined == ReadAll(source));
        // The engine showed the progress window; the page closed it.
        QCOMPARE(probe_->shown, 1);
        QVERIFY(probe_->progressSeen);
        QVERIFY(!W_Progress->isVisible());
    }

    void anEmptyTypedSizeReusesTheLastUnitSize() {
        const QString out = temp_->MakeDir("out");
        ChooseSource(temp_->WriteFile("a.bin", 600000));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        // After this split, UnitSize is 256000.
        QVERIFY(SetSize("typed:250"));
        Click("B_SPLIT");
        QCOMPARE(W_Main->UnitSize, quint64(256000));
        // A new custom number, left empty, and another source.
        QVERIFY(SetSize("typed:"));
        ChooseSource(temp_->WriteFile("b.bin", 300000));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        Click("B_SPLIT");
        // The empty custom box reuses 256000: 300000 = 256000 + 44000.
        QCOMPARE(MemberPayloads(out + "/b.bin"), (QList<qint64>{256000, 44000}));
        QCOMPARE(W_Main->UnitSize, quint64(256000));
        QCOMPARE(Find<QLabel>("Label7")->text(), QString("分割成(2)个子文件！"));
        // A refusal forgets it; the next empty size is refused.
        ChooseSource(temp_->WriteFile("c.bin", 1000));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        // c.bin's 1000 bytes are smaller than the reused 256000, so the split is refused and
        // UnitSize drops to 0.
        Click("B_SPLIT");
        QCOMPARE(W_Main->UnitSize, quint64(0));
        ChooseSource(temp_->WriteFile("d.bin", 600000));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Message, "单元大小不能大于源文件!"}}));
        // With nothing left to reuse, d.bin is refused before anything is written.
        QVERIFY(!QFile::exists(out + "/d.bin.fs00"));
    }

    void aFailedSplitIsReported() {
        ChooseSource(temp_->WriteFile("a.bin", 300000));
        // The destination does not exist, so the engine's split fails.
        Find<QLineEdit>("E_F_SAVEDIR")->setText(temp_->Path("no such directory"));
        QVERIFY(ChooseSize(" 100 KB"));
        Find<QCheckBox>("CB_SPLIT_DEL")->setChecked(true);
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        // No question after a failure.
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Message, "文件分割失败!"}}));
        // Deletion was checked, yet the source remains because no question was asked.
        QVERIFY(QFile::exists(temp_->Path("a.bin")));
        QVERIFY(!W_Progress->isVisible());
    }

    // ---- deleting the source ----

    void deletingTheSource_data() {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("answer"); // -1 none queued, 0 Cancel, 1 OK
        QTest::addColumn<Records>("records");
        QTest::addColumn<bool>("sourceStays");
        const Records asked{{Kind::Question, "文件分割成功!是否删除源文件！"}};
        QTest::newRow("not asked to delete") << false << -1 << Records{} << true;
        QTest::newRow("OK deletes the source") << true << 1 << asked << false;
        QTest::newRow("Cancel keeps the source") << true << 0 << asked << true;
    }
    void deletingTheSource() {
        QFETCH(bool, checked);
        QFETCH(int, answer);
        QFETCH(Records, records);
        QFETCH(bool, sourceStays);
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QByteArray original = ReadAll(source);
        const QString out = temp_->MakeDir("out");
        ChooseSource(source);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(ChooseSize(" 100 KB"));
        Find<QCheckBox>("CB_SPLIT_DEL")->setChecked(checked);
        // Nothing is queued when the box is unchecked, because no question is expected then.
        if (answer >= 0) {
            Dialogs::QueueAnswer(answer == 1);
        }
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), records);
        QCOMPARE(QFile::exists(source), sourceStays);
        QByteArray joined;
        // 300000 at 102400 gives 102400, 102400 and 300000 − 204800 = 95200. The members are
        // intact whatever the answer was.
        QCOMPARE(MemberPayloads(out + "/a.bin", &joined), (QList<qint64>{102400, 102400, 95200}));
        QVERIFY(joined == original);
    }

    // A member that is gone when the set is flushed: the source is the only copy left.
    void nothingIsDeletedWhenTheSetCannotBeFlushed() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        ChooseSource(source);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(ChooseSize(" 100 KB"));
        Find<QCheckBox>("CB_SPLIT_DEL")->setChecked(true);
        // One buffer per member: at the second, the first member is complete and closed.
        probe_->onPump = [&](int pump) {
            if (pump == 2) {
                QVERIFY(QFile::remove(out + "/a.bin.fs00"));
            }
        };
        Dialogs::QueueAnswer(true);
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        // The question comes before the flush failure, so the flush happens only after OK, and its
        // failure keeps the source.
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Question, "文件分割成功!是否删除源文件！"},
                                                  {Kind::Message, "单元文件未能写入磁盘，源文件没有删除!"}}));
        QVERIFY(QFile::exists(source));
        QVERIFY(QFile::exists(out + "/a.bin.fs01"));
    }

    // The source field edited by hand after choosing: the set is sized by the file the engine
    // split, not by the length measured at the choice, and all of it must be on storage.
    void theWholeSetOfAnEditedSourceIsFlushedBeforeTheDeletion() {
        const QString chosen = temp_->WriteFile("small.bin", 300000);
        // 500000 bytes at 102400 needs five members, fs00 to fs04, while the chosen 300000 bytes
        // would need only three.
        const QString edited = temp_->WriteFile("large.bin", 500000);
        const QString out = temp_->MakeDir("out");
        ChooseSource(chosen);
        Find<QLineEdit>("E_F_SRCDIR")->setText(edited);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(ChooseSize(" 100 KB"));
        Find<QCheckBox>("CB_SPLIT_DEL")->setChecked(true);
        // The fifth member, which a set sized by the chosen file's length would not include,
        // is gone by the time the set is flushed.
        probe_->onEnd = [&] {
            QVERIFY(QFile::remove(out + "/large.bin.fs04"));
        };
        Dialogs::QueueAnswer(true);
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Question, "文件分割成功!是否删除源文件！"},
                                                  {Kind::Message, "单元文件未能写入磁盘，源文件没有删除!"}}));
        QVERIFY(QFile::exists(edited));
        // Neither file is deleted: the edited one because the set could not be flushed, and the
        // chosen one because it was never the file split.
        QVERIFY(QFile::exists(chosen));
    }

    // The source was replaced by a directory while it was split: deleting it fails, and says so.
    void aFailedDeletionIsReported() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        ChooseSource(source);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(ChooseSize(" 100 KB"));
        Find<QCheckBox>("CB_SPLIT_DEL")->setChecked(true);
        probe_->onPump = [&](int pump) {
            if (pump == 1) {
                QVERIFY(QFile::remove(source));
                QVERIFY(QDir().mkdir(source));
            }
        };
        Dialogs::QueueAnswer(true);
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::Question, "文件分割成功!是否删除源文件！"},
                                                  {Kind::Message, "源文件删除失败!"}}));
        QVERIFY(QFileInfo(source).isDir());
        QCOMPARE(MemberPayloads(out + "/a.bin"), (QList<qint64>{102400, 102400, 95200}));
    }

    // ---- commands while the engine runs ----

    void commandsAreLockedWhileTheEngineRuns_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<Records>("records");
        QTest::newRow("a split that succeeds") << "success" << Records{};
        QTest::newRow("a split that fails") << "failure" << Records{{Kind::Message, "文件分割失败!"}};
        QTest::newRow("an exception out of the engine")
            << "exception" << Records{{Kind::Error, "progress display went away"}};
    }
    void commandsAreLockedWhileTheEngineRuns() {
        QFETCH(QString, ending);
        QFETCH(Records, records);
        const QString out = temp_->MakeDir("out");
        const QString source = temp_->WriteFile("a.bin", 300000);
        ChooseSource(source);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(ChooseSize(" 100 KB"));
        QStringList notLocked;
        QStringList notFree;
        // Judging by the failure messages below, the first call collects commands left enabled
        // during the run, and the second collects those disabled that should stay usable.
        probe_->onPump = [&](int pump) {
            notLocked += CommandsNot(false);
            notFree += CommandsNot(true, true);
            if (ending == "exception" && pump == 1) {
                // An exception thrown from the pump ends up as an Error record carrying its text,
                // as the row's records expect.
                throw std::runtime_error("progress display went away");
            }
            if (ending == "failure" && pump == 1) {
                // The source loses its end while it is split.
                QVERIFY(QFile::resize(source, 150000));
            }
        };
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), records);
        // At least one pump must have run; otherwise the empty lists below would pass without any
        // check having been made.
        QVERIFY(probe_->pumps > 0);
        QVERIFY2(notLocked.isEmpty(), qPrintable("enabled while running: " + notLocked.join(", ")));
        QVERIFY2(notFree.isEmpty(), qPrintable("disabled while running: " + notFree.join(", ")));
        // After each ending (success, failure or exception), every command is available again.
        QCOMPARE(CommandsNot(true), QStringList());
        QVERIFY(!W_Progress->isVisible());
        // The focus goes back to the button that started the operation.
        QCOMPARE(W_Main->focusWidget(), Find<QWidget>("B_SPLIT"));
    }

    // ---- the real message boxes ----

    void aRefusalShowsARealMessageBox() {
        // After dialogs_ is reset, messages come up as modal windows. The helper reads each one,
        // and any window that is not a QMessageBox is closed.
        dialogs_.reset();
        SeenBox seen;
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            seen = Inspect(modal);
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                modal->close();
                return;
            }
            box->button(QMessageBox::Ok)->click();
        });
        // No source is chosen, so the basic conditions fail.
        Click("B_SPLIT");
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(seen.text, QString("文件分割条件不符!"));
        QCOMPARE(seen.title, QString("Quellmar"));
        QCOMPARE(seen.buttons, QStringList{ButtonName(QMessageBox::Ok)});
    }

    void theDeleteQuestionIsARealOkCancelBox() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        ChooseSource(source);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(temp_->MakeDir("out"));
        QVERIFY(ChooseSize(" 100 KB"));
        Find<QCheckBox>("CB_SPLIT_DEL")->setChecked(true);
        dialogs_.reset();
        // progressShown starts true and unlocked starts with a marker, so both checks fail if the
        // question never appears.
        bool progressShown = true;
        QStringList unlocked{"not asked"};
        SeenBox seen;
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            seen = Inspect(modal);
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                modal->close();
                return;
            }
            progressShown = W_Progress->isVisible();
            unlocked = CommandsNot(true);
            // Cancel keeps the source, as checked at the end.
            box->button(QMessageBox::Cancel)->click();
        });
        Click("B_SPLIT");
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(seen.text, QString("文件分割成功!是否删除源文件！"));
        QCOMPARE(seen.title, QString("Quellmar"));
        QCOMPARE(seen.buttons, (QStringList{ButtonName(QMessageBox::Ok), ButtonName(QMessageBox::Cancel)}));
        // The progress window, which stays on top, is gone before the question comes.
        QVERIFY(!progressShown);
        // The engine has returned: the commands are available again while the user decides.
        QCOMPARE(unlocked, QStringList());
        QVERIFY(probe_->progressSeen);
        QVERIFY(QFile::exists(source));
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestSplitPage)
#include "tst_split_page.moc"
