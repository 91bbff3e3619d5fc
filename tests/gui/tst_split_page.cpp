// The split page: choosing the source and the destination, the size box and its custom mode, the
// checks before a split (the source measured at every click) and their messages, the question
// before a set of the same name is replaced, the split itself through the real engine with its
// checksum file, the read-back before the source may be deleted, the deletion, the failure
// messages with their reasons, and the commands locked while the worker runs.
#include "pagetest.h"
#include "windowtest.h"

#include "app/startup.h"
#include "engine/ops/cfgfileop.h"
#include "engine/platform/sysfile.h"
#include "engine/progress.h"
#include "engine/text/messages.h"
#include "engine/transaction/journal.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/dialogs.h"
#include "gui/settings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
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
const QString kAskReplace = "目标文件夹中已有同名的单元文件，是否替换？";
const QString kAskDelete = "文件分割成功!是否删除源文件！";
const QString kSplitFailed = "文件分割失败!";
const QString kVerifyFailed = "校验失败，未删除任何文件!";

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

// The line of a checksum file that `sha256sum -c` checks `name` with.
QByteArray ChecksumLine(const QByteArray& data, const QString& name) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() + "  " + name.toUtf8() + "\n";
}

// The checksum file of the set split from `source` into `unit`-byte members beside `base`: the
// source's line, the set's shape, and a line for each member file as it is on disk.
QByteArray ChecksumText(const QByteArray& source, const QString& base, quint64 unit) {
    const QString name = QFileInfo(base).fileName();
    const quint64 last = (static_cast<quint64>(source.size()) - 1) / unit;
    QByteArray text =
        ChecksumLine(source, name) + "# quellmar-set source-length=" + QByteArray::number(source.size()) +
        " unit-size=" + QByteArray::number(unit) + " last-index=" + QByteArray::number(last) + "\n";
    for (quint64 i = 0; i <= last; ++i) {
        const QString member = base + ".fs0" + QString::number(i);
        text += ChecksumLine(ReadAll(member), QFileInfo(member).fileName());
    }
    return text;
}

// Sets the source, the destination and a size item, and the delete box.
void FillPage(TW_Main* main, const QString& source, const QString& destDir, const QString& size,
              bool deleteAfter) {
    Dialogs::QueueFiles({source});
    Click(main, "B_F_OPEN");
    Find<QLineEdit>(main, "E_F_SAVEDIR")->setText(destDir);
    QVERIFY(ChooseSize(main, size));
    Find<QCheckBox>(main, "CB_SPLIT_DEL")->setChecked(deleteAfter);
    Dialogs::TakeRecords();
}

// The temporary file of a run that will become member `index`, in `dir`; "" when there is none.
QString TemporaryMember(const QString& dir, int index) {
    QDirIterator it(dir, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(".quellmar-") && it.fileName().endsWith("-n" + QString::number(index))) {
            return path;
        }
    }
    return QString();
}

// Inverts one byte of `path` where it is stored, as a storage device that keeps a byte wrong does.
bool SpoilByte(const QString& path, qint64 offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset)) {
        return false;
    }
    char byte = 0;
    if (!file.getChar(&byte) || !file.seek(offset)) {
        return false;
    }
    return file.putChar(static_cast<char>(~byte)) && file.flush();
}

QComboBox* SizeBox(TW_Main* main) {
    return Find<QComboBox>(main, "E_CELLNUM");
}

// Chooses `path` in the source's file dialog.
void ChooseSource(TW_Main* main, const QString& path) {
    Dialogs::QueueFiles({path});
    Click(main, "B_F_OPEN");
}

// Types `text` key by key into the size box in custom mode (a "份" as a key that types it, as a
// keyboard layout or an input method's direct mode does).
void TypeSize(TW_Main* main, const QString& text) {
    QLineEdit* edit = SizeBox(main)->lineEdit();
    QVERIFY(edit != nullptr);
    edit->setFocus();
    if (text.contains(QRegularExpression("[^\\x00-\\x7f]"))) {
        // What a keyboard cannot type comes from an input method.
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
        return;
    }
    QTest::keyClicks(edit, text);
}

// Sets the size box as a row of a table says: an item (" 500 KB"), or "typed:N" for N typed in
// custom mode ("typed:" alone chooses custom mode and types nothing).
bool SetSize(TW_Main* main, const QString& size) {
    if (!size.startsWith("typed:")) {
        return ChooseSize(main, size);
    }
    if (!ChooseSize(main, " 自定义")) {
        return false;
    }
    TypeSize(main, size.mid(6));
    // Full-width digits, typed as a Chinese input method gives them, show as the digits they are.
    QString shown = size.mid(6);
    for (QChar& c : shown) {
        if (c >= u'０' && c <= u'９') {
            c = QChar(u'0' + (c.unicode() - u'０'));
        }
    }
    return SizeBox(main)->currentText() == shown;
}

// Payload sizes of the members 0, 1, ... of the set at `base` (the first `count` of them, or all
// there are), checking each header: the signature, the set's last index and the member's own index.
// Empty when a header is wrong.
QList<qint64> MemberPayloads(const QString& base, QByteArray* joined = nullptr, int count = -1) {
    QList<qint64> sizes;
    for (int i = 0; count < 0 || i < count; ++i) {
        QFile member(base + ".fs0" + QString::number(i));
        if (!member.open(QIODevice::ReadOnly)) {
            break;
        }
        const QByteArray bytes = member.readAll();
        if (bytes.size() < 4 || static_cast<uchar>(bytes[0]) != 0xCC ||
            static_cast<uchar>(bytes[1]) != 0xDD || static_cast<uchar>(bytes[3]) != i) {
            return {};
        }
        sizes.append(bytes.size() - 4);
        if (joined != nullptr) {
            joined->append(bytes.mid(4));
        }
    }
    for (int i = 0; i < sizes.size(); ++i) {
        QFile member(base + ".fs0" + QString::number(i));
        member.open(QIODevice::ReadOnly);
        if (static_cast<uchar>(member.read(3).at(2)) != sizes.size() - 1) {
            return {};
        }
    }
    return sizes;
}

} // namespace

class TestSplitPage : public PageTest {
    Q_OBJECT

private slots:
    void init() { OpenWindows(0); }
    void cleanup() { CloseWindows(); }

    // ---- choosing the source and the destination ----

    void choosingASourceFillsTheFields_data() {
        QTest::addColumn<QString>("name"); // "" cancels the dialog
        QTest::addColumn<qint64>("size");  // -1: no such file, -2: a directory
        QTest::addColumn<QString>("label8");
        QTest::addColumn<quint64>("fileLen");
        QTest::addColumn<Records>("records");
        QTest::newRow("a file") << "视频 1/a.bin" << qint64(1000) << "大小：1000 字节" << quint64(1000)
                                << Records{};
        QTest::newRow("an empty file")
            << "视频 1/empty" << qint64(0) << "大小：0 字节" << quint64(0) << Records{};
        QTest::newRow("4 GiB and more show their full value")
            << "big.iso" << qint64(4294967297) << "大小：4294967297 字节" << quint64(4294967297) << Records{};
        QTest::newRow("a missing file shows no size")
            << "视频 1/missing" << qint64(-1) << "" << quint64(0)
            << Records{Msg("无法读取源文件!", "“%1”：文件或文件夹不存在（No such file or directory）")};
        QTest::newRow("a directory shows no size")
            << "视频 1" << qint64(-2) << "" << quint64(0)
            << Records{Msg("无法读取源文件!", "“%1”：这是一个文件夹（Is a directory）")};
    }
    void choosingASourceFillsTheFields() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, label8);
        QFETCH(quint64, fileLen);
        QFETCH(Records, records);
        // An earlier choice, whose size must not stay on show.
        ChooseSource(Main(), temp_->WriteFile("earlier.bin", 777));
        QCOMPARE(windows_->Main()->SourceLength(), quint64(777));
        QVERIFY(!temp_->MakeDir("视频 1").isEmpty());
        if (size >= 0) {
            QFile file(temp_->Path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse where the file system allows
        }
        Dialogs::TakeRecords();
        const QString path = temp_->Path(name);
        ChooseSource(Main(), path);
        for (Dialogs::Record& record : records) {
            record.detail = record.detail.arg(path);
        }
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, "", ""}} + records));
        QCOMPARE(Find<QLineEdit>("E_F_SRCDIR")->text(), path);
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), QFileInfo(path).path());
        QVERIFY(!Find<QLineEdit>("E_F_SAVEDIR")->text().endsWith('/'));
        QCOMPARE(Find<QLabel>("Label8")->text(), label8);
        QCOMPARE(windows_->Main()->SourceLength(), fileLen);
    }

    void aFileInTheRootKeepsTheRootAsDestination() {
        ChooseSource(Main(), "/quellmar-no-such-file");
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), QString("/"));
        QCOMPARE(Dialogs::TakeRecords(),
                 (Records{{Kind::OpenFile, "", ""},
                          Msg("无法读取源文件!",
                              "“/quellmar-no-such-file”：文件或文件夹不存在（No such file or directory）")}));
    }

    void cancellingTheSourceDialogChangesNothing() {
        const QString path = temp_->WriteFile("a.bin", 1234);
        ChooseSource(Main(), path);
        Find<QLineEdit>("E_F_SAVEDIR")->setText("/elsewhere");
        Dialogs::QueueFiles({});
        Click("B_F_OPEN");
        QCOMPARE(Find<QLineEdit>("E_F_SRCDIR")->text(), path);
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), QString("/elsewhere"));
        QCOMPARE(Find<QLabel>("Label8")->text(), QString("大小：1234 字节"));
        QCOMPARE(windows_->Main()->SourceLength(), quint64(1234));
    }

    // The chooser left as `ending` says, over a destination the user typed; with `afterAChoice`
    // an earlier showing was left with OK on another folder. Only this showing's OK changes the
    // field.
    void theDirectoryChooserSetsTheDestination_data() {
        QTest::addColumn<QString>("ending"); // a button's name, "escape" or "close" (title bar)
        QTest::addColumn<bool>("afterAChoice");
        QTest::addColumn<bool>("taken");
        QTest::newRow("OK") << "btnOK" << false << true;
        QTest::newRow("OK after an earlier choice") << "btnOK" << true << true;
        QTest::newRow("Cancel") << "btnCancel" << false << false;
        QTest::newRow("Cancel after an earlier choice") << "btnCancel" << true << false;
        QTest::newRow("Escape") << "escape" << false << false;
        QTest::newRow("Escape after an earlier choice") << "escape" << true << false;
        QTest::newRow("title bar") << "close" << false << false;
        QTest::newRow("title bar after an earlier choice") << "close" << true << false;
    }
    void theDirectoryChooserSetsTheDestination() {
        QFETCH(QString, ending);
        QFETCH(bool, afterAChoice);
        QFETCH(bool, taken);
        const QString target = temp_->MakeDir("目标.d");
        const QString earlier = temp_->MakeDir("earlier");
        auto leave = [this](const QString& place, const QString& how) {
            return quellmar::test::ModalHelper([place, how, this](QWidget* modal) {
                if (modal != windows_->DirChooser()) {
                    modal->close();
                    return;
                }
                windows_->DirChooser()->ShowDirectory(place);
                if (how == "escape") {
                    QTest::keyClick(windows_->DirChooser(), Qt::Key_Escape);
                } else if (how == "close") {
                    windows_->DirChooser()->close();
                } else {
                    QTest::mouseClick(windows_->DirChooser()->findChild<QPushButton*>(how), Qt::LeftButton);
                }
            });
        };
        if (afterAChoice) {
            const auto first = leave(earlier, "btnOK");
            Click("B_F_SAVE");
            QVERIFY(first.Done());
            QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), earlier);
        }
        Find<QLineEdit>("E_F_SAVEDIR")->setText("/typed");
        const auto helper = leave(target, ending);
        Click("B_F_SAVE");
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(helper.Seen(), static_cast<QWidget*>(windows_->DirChooser()));
        QVERIFY(!windows_->DirChooser()->isVisible());
        QCOMPARE(Find<QLineEdit>("E_F_SAVEDIR")->text(), taken ? target : QString("/typed"));
    }

    // ---- the size box ----

    void customModeTakesATypedNumberOfKB() {
        QComboBox* box = SizeBox(Main());
        QLabel* kb = Find<QLabel>("Label4");
        QVERIFY(ChooseSize(" 自定义"));
        QVERIFY(box->isEditable());
        QVERIFY(kb->isVisible());
        QCOMPARE(box->currentText(), QString());
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);

        // Every change typed shows the note again.
        Find<QLabel>("Label7")->setText("分割成(3)个子文件！");
        TypeSize(Main(), "2");
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);
        // Letters, spaces and signs are discarded as they are typed.
        TypeSize(Main(), "a5 -x0");
        QCOMPARE(box->currentText(), QString("250"));
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(box->currentText(), QString("25"));
        // Pasted letters are kept out too; pasted digits are taken.
        QGuiApplication::clipboard()->setText("12ab");
        box->lineEdit()->paste();
        QCOMPARE(box->currentText(), QString("25"));
        QGuiApplication::clipboard()->setText("0");
        box->lineEdit()->paste();
        QCOMPARE(box->currentText(), QString("250"));
        // A typed number never becomes an item.
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(box->count(), 14);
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

    // An item of the common limits is chosen like any other and stands for its size.
    void aLimitItemIsAUnitSize() {
        QComboBox* box = SizeBox(Main());
        // A source of 60 MB in mail-sized parts.
        const QString out = temp_->MakeDir("out");
        ChooseSource(Main(), temp_->WriteFile("mail.bin", 60 * 1048576));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(ChooseSize(" 25 MB (邮件附件)"));
        QVERIFY(!box->isEditable());
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), Records{});
        QCOMPARE(windows_->Main()->LastUnitSize(), quint64(26214400));
        QCOMPARE(MemberPayloads(out + "/mail.bin"), (QList<qint64>{26214400, 26214400, 10485760}));
        // On a file system without a file-size limit every item can be chosen.
        for (int i = 0; i < box->count(); ++i) {
            QVERIFY2(box->model()->flags(box->model()->index(i, 0)).testFlag(Qt::ItemIsEnabled),
                     qPrintable(box->itemText(i)));
        }
    }

    // A destination on FAT holds no member of 4 GiB: the items that would make one are greyed out
    // and say why, as the destination changes, and a typed size that would is refused with the
    // largest unit size that fits. Run by the test tst_split_page_fat, under the injection library,
    // which shows the folder QUELLMAR_FAULT_DIR as FAT.
    void sizeItemsThatAFatDestinationCannotHold() {
        const QString fat = qEnvironmentVariable("QUELLMAR_FAULT_DIR");
        if (fat.isEmpty() || qEnvironmentVariable("QUELLMAR_FAULT_FSTYPE") != "msdos") {
            QSKIP("needs a folder shown as FAT (the test tst_split_page_fat runs this)");
        }
        QVERIFY(QDir().mkpath(fat));
        QComboBox* box = SizeBox(Main());
        const auto enabled = [box](const QString& text) {
            const int i = box->findText(text);
            return i >= 0 && box->model()->flags(box->model()->index(i, 0)).testFlag(Qt::ItemIsEnabled);
        };
        const auto tip = [box](const QString& text) {
            return box->itemData(box->findText(text), Qt::ToolTipRole);
        };
        ChooseSource(Main(), temp_->WriteFile("a.bin", 1000));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(fat);
        QVERIFY(!enabled(" 4482 MB (DVD)"));
        QCOMPARE(tip(" 4482 MB (DVD)").toString(),
                 QString("目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件"));
        for (const QString& text : {QString(" 自定义"), QString(" 700 MB"), QString(" 4095 MB (FAT32)")}) {
            QVERIFY2(enabled(text), qPrintable(text));
            QVERIFY(tip(text).toString().isEmpty());
        }
        QVERIFY(!ChooseSize(" 4482 MB (DVD)"));

        // Another destination: every item again.
        Find<QLineEdit>("E_F_SAVEDIR")->setText(temp_->MakeDir("out"));
        QVERIFY(enabled(" 4482 MB (DVD)"));
        QVERIFY(tip(" 4482 MB (DVD)").toString().isEmpty());

        // A source of 5 GiB (sparse) in units of 4 GiB typed in KB: refused before anything is written.
        {
            QFile big(temp_->Path("big.img"));
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(5) << 30));
        }
        ChooseSource(Main(), temp_->Path("big.img"));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(fat);
        QVERIFY(SetSize(Main(), "typed:4194304"));
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(
            Dialogs::TakeRecords(),
            Records{Msg(
                "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：单元大小最大为 4294967291 字节")});
        // The label announces only a split that is made.
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);
        QCOMPARE(windows_->Main()->LastUnitSize(), quint64(0));
        QCOMPARE(runs_, 0);
        QCOMPARE(QDir(fat).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // A number of parts typed into the custom box: "KB" gives way to the unit size it makes of
    // the source chosen, as the number is typed; a number of parts that cannot be made shows the
    // note. The "份" may come from a key or from an input method.
    void typedPartsShowTheirUnitSize() {
        ChooseSource(Main(), temp_->WriteFile("a.bin", 1000));
        QLabel* kb = Find<QLabel>("Label4");
        QLabel* label7 = Find<QLabel>("Label7");
        QVERIFY(SetSize(Main(), "typed:5"));
        QVERIFY(kb->isVisible());
        QCOMPARE(label7->text(), kNote);
        TypeSize(Main(), "份");
        QCOMPARE(SizeBox(Main())->currentText(), QString("5份"));
        QVERIFY(!kb->isVisible());
        QCOMPARE(label7->text(), QString("每份 200 字节（200 B）"));
        // Letters are still kept out, and "份" only ends a number.
        TypeSize(Main(), "x份");
        QCOMPARE(SizeBox(Main())->currentText(), QString("5份"));
        QTest::keyClick(SizeBox(Main())->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(SizeBox(Main())->currentText(), QString("5"));
        QVERIFY(kb->isVisible());
        QCOMPARE(label7->text(), kNote);
        TypeSize(Main(), "00");
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("份"));
        QCoreApplication::sendEvent(SizeBox(Main())->lineEdit(), &commit);
        QCOMPARE(SizeBox(Main())->currentText(), QString("500份"));
        QCOMPARE(label7->text(), kNote); // more than a set holds
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(SizeBox(Main())->lineEdit(), Qt::Key_Backspace);
        }
        TypeSize(Main(), "份");
        QCOMPARE(label7->text(), QString("每份 200 字节（200 B）"));
        QVERIFY(!SizeBox(Main())->lineEdit()->toolTip().isEmpty());
    }

    void choosingAPresetShowsTheNote() {
        QCOMPARE(Find<QLabel>("Label7")->text(), QString("注意:分割单元文件大小不能大于源文件"));
        QVERIFY(ChooseSize(" 5 MB"));
        QCOMPARE(Find<QLabel>("Label7")->text(), kNote);
        QVERIFY(!SizeBox(Main())->isEditable());
        QVERIFY(!Find<QLabel>("Label4")->isVisible());
    }

    // ---- the checks before a split ----

    // A refusal shows its message, with the reason where the system gave one, and reaches no
    // engine: nothing is shown or written.
    void refusals_data() {
        QTest::addColumn<qint64>("sourceSize"); // -1: no source chosen, -2: a source that is not there
        QTest::addColumn<bool>("noDestination");
        QTest::addColumn<QString>("size");
        QTest::addColumn<quint64>("unitBefore");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail"); // %1: the source's path
        QTest::addColumn<quint64>("unitAfter");
        QTest::addColumn<QString>("label7");
        const QString conditions = "文件分割条件不符!";
        const QString tooLarge = "单元大小不能大于源文件!";
        const QString invalid = "单元大小无效!";
        QTest::newRow("no source chosen")
            << qint64(-1) << false << " 100 KB" << quint64(7) << conditions << "" << quint64(7) << kNote;
        QTest::newRow("an empty source")
            << qint64(0) << false << " 100 KB" << quint64(7) << conditions << "" << quint64(7) << kNote;
        QTest::newRow("no destination")
            << qint64(1000) << true << " 100 KB" << quint64(7) << conditions << "" << quint64(7) << kNote;
        QTest::newRow("a source that is not there")
            << qint64(-2) << false << " 100 KB" << quint64(7) << "无法读取源文件!"
            << "“%1”：文件或文件夹不存在（No such file or directory）" << quint64(7) << kNote;
        QTest::newRow("unit larger than the source")
            << qint64(1000) << false << " 100 KB" << quint64(7) << tooLarge << "" << quint64(0) << kNote;
        QTest::newRow("unit as large as the source")
            << qint64(102400) << false << " 100 KB" << quint64(7) << tooLarge << "" << quint64(0) << kNote;
        // 0 and nothing have messages of their own; nothing is never an earlier size again.
        QTest::newRow("typed 0") << qint64(1000) << false << "typed:0" << quint64(7) << "单元大小不能为0!"
                                 << "" << quint64(0) << kNote;
        QTest::newRow("nothing typed, no earlier size")
            << qint64(1000) << false << "typed:" << quint64(0) << "请选择或输入单元大小!"
            << "" << quint64(0) << kNote;
        QTest::newRow("nothing typed after a size that was taken")
            << qint64(1000) << false << "typed:" << quint64(500) << "请选择或输入单元大小!"
            << "" << quint64(0) << kNote;
        QTest::newRow("full-width digits are digits")
            << qint64(1000) << false << "typed:１２８" << quint64(7) << tooLarge << "" << quint64(0) << kNote;
        QTest::newRow("a typed size that would wrap around in 32 bits")
            << qint64(2097152) << false << "typed:4194560" << quint64(7) << tooLarge << "" << quint64(0)
            << kNote;
        QTest::newRow("the largest typed size that fits in 64 bits")
            << qint64(1000) << false << "typed:18014398509481983" << quint64(7) << tooLarge << ""
            << quint64(0) << kNote;
        QTest::newRow("a typed size whose bytes overflow 64 bits")
            << qint64(1000) << false << "typed:18014398509481984" << quint64(7) << invalid << "" << quint64(0)
            << kNote;
        QTest::newRow("more digits than 64 bits hold")
            << qint64(1000) << false << "typed:99999999999999999999999" << quint64(7) << invalid << ""
            << quint64(0) << kNote;
        // The count goes into the message: the label announces only a split that is made.
        QTest::newRow("255 members") << qint64(254 * 102400 + 1) << false << " 100 KB" << quint64(7)
                                     << "系统最大支持254个单元文件!"
                                     << "按此单元大小需要 255 个单元文件，请选择更大的单元大小。"
                                     << quint64(0) << kNote;
        // A typed number of parts: at least two, at most what a set offers, and no more than the
        // source's bytes allow.
        QTest::newRow("one part") << qint64(1000) << false << "typed:1份" << quint64(7) << "至少要分成2份!"
                                  << "" << quint64(0) << kNote;
        QTest::newRow("no parts") << qint64(1000) << false << "typed:0份" << quint64(7) << "至少要分成2份!"
                                  << "" << quint64(0) << kNote;
        QTest::newRow("255 parts") << qint64(100000) << false << "typed:255份" << quint64(7)
                                   << "系统最大支持254个单元文件!"
                                   << "" << quint64(0) << kNote;
        QTest::newRow("more parts than bytes") << qint64(100) << false << "typed:200份" << quint64(7)
                                               << "源文件的 100 字节分不成 200 份（每份 1 字节是 100 份）"
                                               << "" << quint64(0) << kNote;
        QTest::newRow("parts without a number")
            << qint64(1000) << false << "typed:份" << quint64(7) << invalid << "" << quint64(0) << kNote;
    }
    void refusals() {
        QFETCH(qint64, sourceSize);
        QFETCH(bool, noDestination);
        QFETCH(QString, size);
        QFETCH(quint64, unitBefore);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(quint64, unitAfter);
        QFETCH(QString, label7);
        TakeUnitSize(unitBefore);
        const QString out = temp_->MakeDir("out");
        const QString source = temp_->Path("src.bin");
        if (sourceSize >= 0) {
            ChooseSource(Main(), temp_->WriteFile("src.bin", static_cast<std::uint64_t>(sourceSize)));
        } else if (sourceSize == -2) {
            Find<QLineEdit>("E_F_SRCDIR")->setText(source);
        }
        if (sourceSize != -1) {
            Find<QLineEdit>("E_F_SAVEDIR")->setText(noDestination ? QString() : out);
        }
        QVERIFY(SetSize(Main(), size));
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(),
                 (Records{Msg(message, detail.isEmpty() ? QString() : detail.arg(source))}));
        QCOMPARE(windows_->Main()->LastUnitSize(), unitAfter);
        QCOMPARE(Find<QLabel>("Label7")->text(), label7);
        // The engine was not reached: nothing shown, nothing written.
        QCOMPARE(runs_, 0);
        QCOMPARE(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // The source is measured at every click of 分割, whatever was chosen before: a path edited by
    // hand, or typed without 浏览, is judged by the file it names now.
    void theSourceIsMeasuredAtEveryClick() {
        const QString out = temp_->MakeDir("out");
        ChooseSource(Main(), temp_->WriteFile("small.bin", 300000));
        QCOMPARE(Find<QLabel>("Label8")->text(), QString("大小：300000 字节"));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(ChooseSize(" 100 KB"));
        // Edited to a file that needs more members than a set offers.
        const QString large = temp_->WriteFile("large.bin", 254 * 102400 + 1);
        Find<QLineEdit>("E_F_SRCDIR")->setText(large);
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(),
                 Records{Msg("系统最大支持254个单元文件!",
                             "按此单元大小需要 255 个单元文件，请选择更大的单元大小。")});
        QCOMPARE(Find<QLabel>("Label8")->text(), QString("大小：26009601 字节"));
        QCOMPARE(windows_->Main()->SourceLength(), quint64(26009601));
        QCOMPARE(runs_, 0);

        // Typed without choosing: measured, announced and split the same way.
        const QString typed = temp_->WriteFile("typed.bin", 250000);
        Find<QLineEdit>("E_F_SRCDIR")->setText(typed);
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), Records{});
        QCOMPARE(Find<QLabel>("Label8")->text(), QString("大小：250000 字节"));
        QVERIFY(Find<QLabel>("Label7")->toolTip().startsWith("分割完成：3 个单元文件已写入 "));
        QByteArray joined;
        QCOMPARE(MemberPayloads(out + "/typed.bin", &joined), (QList<qint64>{102400, 102400, 45200}));
        QVERIFY(joined == ReadAll(typed));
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
        QTest::newRow("typed 5 parts") << qint64(1000) << "typed:5份" << 5 << quint64(200) << qint64(200);
        QTest::newRow("typed 3 parts, the last shorter")
            << qint64(1000) << "typed:3份" << 3 << quint64(334) << qint64(332);
        QTest::newRow("typed 254 parts")
            << qint64(100000) << "typed:254份" << 254 << quint64(394) << qint64(318);
    }
    void splitsAnnounceAndWriteTheCount() {
        QFETCH(qint64, sourceSize);
        QFETCH(QString, size);
        QFETCH(int, count);
        QFETCH(quint64, unit);
        QFETCH(qint64, lastPayload);
        const QString source = temp_->WriteFile("源 文件.bin", static_cast<std::uint64_t>(sourceSize));
        const QString out = temp_->MakeDir("out");
        ChooseSource(Main(), source);
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(SetSize(Main(), size));
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), Records{}); // a split without deletion asks nothing
        // ... and says on its page and in the status bar what it wrote, and where.
        const QString said =
            QString("分割完成：%1 个单元文件已写入 %2，校验和文件 源 文件.bin.sha256").arg(count).arg(out);
        QCOMPARE(Find<QLabel>("Label7")->toolTip(), said);
        QCOMPARE(windows_->Main()->statusBar()->currentMessage(), said);
        QVERIFY(!windows_->Progress()->isVisible());
        QCOMPARE(windows_->Main()->LastUnitSize(), unit);
        QByteArray joined;
        QList<qint64> expected(count, static_cast<qint64>(unit));
        expected.back() = lastPayload;
        QCOMPARE(MemberPayloads(out + "/源 文件.bin", &joined), expected);
        const QByteArray original = ReadAll(source);
        QVERIFY(joined == original);
        // The checksum file beside the set, with the source's line as sha256sum writes it and the
        // members'; nothing else.
        QCOMPARE(ReadAll(out + "/源 文件.bin.sha256"), ChecksumText(original, out + "/源 文件.bin", unit));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), count + 1);
        // Without the delete box the set is not read back.
        QCOMPARE(progress_->Phases(), std::vector<quellmar::Phase>{quellmar::Phase::Copy});
        QCOMPARE(runs_, 1);
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // An empty size is asked for, also right after a split with a size: it never silently means
    // the size of an earlier split.
    void anEmptyTypedSizeIsAskedFor() {
        const QString out = temp_->MakeDir("out");
        ChooseSource(Main(), temp_->WriteFile("a.bin", 600000));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        QVERIFY(SetSize(Main(), "typed:250"));
        Click("B_SPLIT");
        QCOMPARE(windows_->Main()->LastUnitSize(), quint64(256000));
        // A new custom number, left empty, and another source.
        QVERIFY(SetSize(Main(), "typed:"));
        ChooseSource(Main(), temp_->WriteFile("b.bin", 300000));
        Find<QLineEdit>("E_F_SAVEDIR")->setText(out);
        Dialogs::TakeRecords();
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), (Records{Msg("请选择或输入单元大小!")}));
        QVERIFY(!QFile::exists(out + "/b.bin.fs00"));
        QCOMPARE(windows_->Main()->LastUnitSize(), quint64(0));
        QCOMPARE(runs_, 1);
    }

    // Whether the window writes the checksum file is a setting (default: it does). A split over
    // an older set never leaves that set's checksum file beside data it does not describe.
    void theChecksumFileFollowsTheSetting_data() {
        QTest::addColumn<QString>("setting"); // "" when the settings file does not say
        QTest::addColumn<bool>("olderSet");
        QTest::addColumn<bool>("written");
        QTest::newRow("by default") << "" << false << true;
        QTest::newRow("on") << "true" << false << true;
        QTest::newRow("off") << "false" << false << false;
        QTest::newRow("on, over an older set: replaced") << "true" << true << true;
        QTest::newRow("off, over an older set: removed") << "false" << true << false;
    }
    void theChecksumFileFollowsTheSetting() {
        QFETCH(QString, setting);
        QFETCH(bool, olderSet);
        QFETCH(bool, written);
        // The settings of this test program, not the user's.
        QVERIFY2(quellmar::Settings::FilePath().contains("/.qttest/"),
                 qPrintable(quellmar::Settings::FilePath()));
        if (!setting.isEmpty()) {
            quellmar::Settings::SetSplitChecksum(setting == "true");
        }
        const QString out = temp_->MakeDir("out");
        if (olderSet) {
            QVERIFY(WriteAll(out + "/a.bin.fs00", "older member"));
            QVERIFY(WriteAll(out + "/a.bin.sha256", "0000  a.bin\n"));
            Dialogs::QueueAnswer(true); // replace
        }
        const QString source = temp_->WriteFile("a.bin", 250000);
        FillPage(Main(), source, out, " 100 KB", false);
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), olderSet ? Records{Ask(kAskReplace)} : Records{});
        QCOMPARE(MemberPayloads(out + "/a.bin"), (QList<qint64>{102400, 102400, 45200}));
        if (written) {
            QCOMPARE(ReadAll(out + "/a.bin.sha256"), ChecksumText(ReadAll(source), out + "/a.bin", 102400));
        } else {
            QVERIFY(!QFile::exists(out + "/a.bin.sha256"));
        }
    }

    // 工具's checksum item is the setting: its tick is written to the settings file, where every
    // line the program does not know stays as it was, and the next split follows it. A window
    // opened later shows the tick the file holds.
    void theChecksumMenuItemDecidesTheNextSplit() {
        // Written by hand, or by another version of the program.
        const QByteArray others = "; kept by hand\n"
                                  "[split]\n"
                                  "parts=3\n"
                                  "checksum=true\n"
                                  "\n"
                                  "[later]\n"
                                  "key = a value  with blanks\n"
                                  "odd line without a value\n";
        QVERIFY(WriteAll(quellmar::Settings::FilePath(), others));
        auto* item = windows_->Main()->findChild<QAction*>("N9");
        QVERIFY(item != nullptr);
        QVERIFY(item->isCheckable());
        QVERIFY(item->isChecked()); // the default
        QByteArray expected = others;
        expected.replace("checksum=true\n", "checksum=false\n");

        item->trigger();
        QVERIFY(!item->isChecked());
        QCOMPARE(ReadAll(quellmar::Settings::FilePath()), expected);
        const QString out = temp_->MakeDir("out");
        const QString a = temp_->WriteFile("a.bin", 150000);
        FillPage(Main(), a, out, " 100 KB", false);
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), Records{});
        QCOMPARE(MemberPayloads(out + "/a.bin"), (QList<qint64>{102400, 47600}));
        QVERIFY(!QFile::exists(out + "/a.bin.sha256"));

        // The source's folder, remembered for the file dialog, went at the end.
        const QByteArray folders = "[folders]\nsplit-source=" + QFile::encodeName(temp_->Path()) + "\n";
        QCOMPARE(ReadAll(quellmar::Settings::FilePath()), expected + folders);
        item->trigger();
        QVERIFY(item->isChecked());
        QCOMPARE(ReadAll(quellmar::Settings::FilePath()), others + folders);
        const QString b = temp_->WriteFile("b.bin", 150000);
        FillPage(Main(), b, out, " 100 KB", false);
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), Records{});
        QCOMPARE(ReadAll(out + "/b.bin.sha256"), ChecksumText(ReadAll(b), out + "/b.bin", 102400));

        // Off, and the program started again.
        item->trigger();
        windows_.reset();
        windows_ = std::make_unique<quellmar::AppWindows>();
        QVERIFY(!windows_->Main()->findChild<QAction*>("N9")->isChecked());
        QCOMPARE(ReadAll(quellmar::Settings::FilePath()), expected + folders);
    }

    // The user is asked before any name of an older set (or its checksum file) is taken over:
    // only an OK replaces, and the members of the older set beyond the new set, pieces of the set
    // replaced, go with it.
    void anOlderSetIsReplacedOnlyAfterOk_data() {
        QTest::addColumn<int>("answer");    // -1: the question cannot be asked, 0: Cancel, 1: OK
        QTest::addColumn<QString>("older"); // what of the older set is there: "members",
                                            // "beyond" (only members beyond the new set) or "checksum"
        QTest::newRow("OK replaces the older members") << 1 << "members";
        QTest::newRow("Cancel writes nothing") << 0 << "members";
        QTest::newRow("an unanswered question writes nothing") << -1 << "members";
        QTest::newRow("members beyond the new set alone are asked about too") << 0 << "beyond";
        QTest::newRow("OK takes the members beyond the new set away") << 1 << "beyond";
        QTest::newRow("a checksum file alone is asked about too") << 0 << "checksum";
    }
    void anOlderSetIsReplacedOnlyAfterOk() {
        QFETCH(int, answer);
        QFETCH(QString, older);
        const QString out = temp_->MakeDir("out");
        if (older == "members" || older == "beyond") {
            // Five members of other data; the new set has three.
            for (int i = older == "members" ? 0 : 3; i < 5; ++i) {
                QVERIFY(WriteAll(out + "/a.bin.fs0" + QString::number(i),
                                 "older member " + QByteArray::number(i)));
            }
        }
        QVERIFY(WriteAll(out + "/a.bin.sha256", "older checksum\n"));
        const QString source = temp_->WriteFile("a.bin", 250000);
        FillPage(Main(), source, out, " 100 KB", true);
        const auto before = FolderPicture(temp_->Path());
        if (answer >= 0) {
            Dialogs::QueueAnswer(answer == 1);
        }
        if (answer == 1) {
            Dialogs::QueueAnswer(false); // keep the source
        }
        Click("B_SPLIT");
        // The count is announced before the question; a split made says what it wrote.
        if (answer == 1) {
            QVERIFY(Find<QLabel>("Label7")->toolTip().startsWith("分割完成：3 个单元文件已写入 "));
        } else {
            QCOMPARE(Find<QLabel>("Label7")->text(), QString("分割成(3)个子文件！"));
        }
        if (answer != 1) {
            QCOMPARE(Dialogs::TakeRecords(), Records{Ask(kAskReplace)});
            QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
            QCOMPARE(runs_, 0);
            return;
        }
        QCOMPARE(Dialogs::TakeRecords(), (Records{Ask(kAskReplace), Ask(kAskDelete)}));
        QByteArray joined;
        QCOMPARE(MemberPayloads(out + "/a.bin", &joined, 3), (QList<qint64>{102400, 102400, 45200}));
        QVERIFY(joined == ReadAll(source));
        QVERIFY(!QFile::exists(out + "/a.bin.fs03"));
        QVERIFY(!QFile::exists(out + "/a.bin.fs04"));
        QCOMPARE(ReadAll(out + "/a.bin.sha256"), ChecksumText(ReadAll(source), out + "/a.bin", 102400));
        QVERIFY(QFile::exists(source));
    }

    // A journal that another account left in the destination (or that came with an archive),
    // naming a file of the folder the user owns: the page says so in one line and the split goes
    // on; the file it names is not touched.
    void aPlantedJournalInTheDestinationIsReportedAndObeyedInNothing() {
        const QString out = temp_->MakeDir("out");
        QVERIFY(WriteAll(out + "/victim", "the user's file"));
        quellmar::sys::FileInfo folder;
        quellmar::sys::FileInfo victim;
        QCOMPARE(quellmar::sys::Stat(out.toStdString(), folder), 0);
        QCOMPARE(quellmar::sys::Lstat((out + "/victim").toStdString(), victim), 0);
        // Finished, it would remove "victim", which is no name of its run.
        quellmar::JournalText journal;
        journal.host = quellmar::sys::HostName();
        journal.pid = 1;
        journal.folder = folder.id;
        journal.claims = {"a.bin.fs00"};
        journal.entries = {{"a.bin.fs00", std::nullopt, quellmar::NamedFile{"victim", victim.id}}};
        const std::string text = quellmar::FormatJournalHead(journal) +
                                 quellmar::FormatCommit(journal.entries, {}) + quellmar::kCommittedLine;
        const QString planted = out + "/" + QString::fromStdString(quellmar::JournalName("abcdefghij"));
        QVERIFY(WriteAll(planted, QByteArray::fromStdString(text)));
        const QString source = temp_->WriteFile("a.bin", 250000);
        FillPage(Main(), source, out, " 100 KB", false);
        Click("B_SPLIT");
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.front().kind, Kind::Message);
        QCOMPARE(records.front().text, QString::fromUtf8(quellmar::msg::kFolderNotes));
        QVERIFY2(records.front().detail.contains(".quellmar-abcdefghij.journal") &&
                     records.front().detail.contains("未作处理") && !records.front().detail.contains('\n'),
                 qPrintable(records.front().detail));
        QCOMPARE(ReadAll(out + "/victim"), QByteArray("the user's file"));
        QCOMPARE(ReadAll(planted), QByteArray::fromStdString(text));
        QCOMPARE(MemberPayloads(out + "/a.bin"), (QList<qint64>{102400, 102400, 45200}));
    }

    // A source whose members' names fit (255 bytes) but whose checksum file's name does not: the
    // set is the product, and is written; the page says that no checksum file was, and why.
    void aChecksumFileThatCannotBeNamedIsLeftOutAndSaidSo() {
        QVERIFY2(quellmar::Settings::FilePath().contains("/.qttest/"),
                 qPrintable(quellmar::Settings::FilePath()));
        quellmar::Settings::SetSplitChecksum(true);
        const QString out = temp_->MakeDir("out");
        const QString name = QString(246, 'n') + ".bin"; // 250 bytes; a member's name 255
        const QString source = temp_->WriteFile(name, 250000);
        FillPage(Main(), source, out, " 100 KB", false);
        Click("B_SPLIT");
        const QString note = QString::fromStdString(windows_->Main()->FileOps().LastSplit().sidecarNote);
        QVERIFY2(note.contains("没有写入校验和文件") && note.contains(name + ".sha256"), qPrintable(note));
        QCOMPARE(Dialogs::TakeRecords(), Records{Msg(note)});
        QCOMPARE(MemberPayloads(out + "/" + name), (QList<qint64>{102400, 102400, 45200}));
        QVERIFY(!QFile::exists(out + "/" + name + ".sha256"));
    }

    // A split that fails says so with the engine's reason, asks nothing, and leaves nothing new.
    void aFailedSplitIsReported_data() {
        QTest::addColumn<QString>("destination"); // relative to the temporary directory
        QTest::addColumn<QString>("reason");      // a part of the reason shown
        QTest::newRow("a folder that is not there") << "no such directory"
                                                    << "文件或文件夹不存在（No such file or directory）";
        QTest::newRow("a file where the folder should be") << "a.bin"
                                                           << "路径中有一部分不是文件夹（Not a directory）";
    }
    void aFailedSplitIsReported() {
        QFETCH(QString, destination);
        QFETCH(QString, reason);
        const QString source = temp_->WriteFile("a.bin", 300000);
        const auto before = FolderPicture(temp_->Path());
        FillPage(Main(), source, temp_->Path(destination), " 100 KB", true);
        Click("B_SPLIT");
        // No question after a failure.
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records, Records{Failure(Main(), kSplitFailed)});
        QVERIFY2(records[0].detail.contains(temp_->Path(destination)) && records[0].detail.contains(reason),
                 qPrintable(records[0].detail));
        QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // ---- deleting the source ----

    // With the delete box ticked the set is read back from storage before the question; only an
    // OK the user gave deletes the source.
    void deletingTheSource_data() {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("answer"); // -1 none queued (the question cannot be asked), 0 Cancel, 1 OK
        QTest::addColumn<Records>("records");
        QTest::addColumn<bool>("sourceStays");
        const Records asked{Ask(kAskDelete)};
        QTest::newRow("not asked to delete") << false << -1 << Records{} << true;
        QTest::newRow("OK deletes the source") << true << 1 << asked << false;
        QTest::newRow("Cancel keeps the source") << true << 0 << asked << true;
        QTest::newRow("an unanswered question keeps the source") << true << -1 << asked << true;
    }
    void deletingTheSource() {
        QFETCH(bool, checked);
        QFETCH(int, answer);
        QFETCH(Records, records);
        QFETCH(bool, sourceStays);
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QByteArray original = ReadAll(source);
        const QString out = temp_->MakeDir("out");
        FillPage(Main(), source, out, " 100 KB", checked);
        if (answer >= 0) {
            Dialogs::QueueAnswer(answer == 1);
        }
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), records);
        QCOMPARE(QFile::exists(source), sourceStays);
        QByteArray joined;
        QCOMPARE(MemberPayloads(out + "/a.bin", &joined), (QList<qint64>{102400, 102400, 95200}));
        QVERIFY(joined == original);
        using quellmar::Phase;
        QCOMPARE(progress_->Phases(), checked
                                          ? (std::vector<Phase>{Phase::Copy, Phase::Flush, Phase::ReadBack})
                                          : std::vector<Phase>{Phase::Copy});
    }

    // A member that reads back other than it was written (a device that keeps a byte wrong): the
    // split is undone, nothing is asked, the source stays, and the user is told where.
    void aSetThatReadsBackWrongIsUndone() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        FillPage(Main(), source, out, " 100 KB", true);
        const auto before = FolderPicture(temp_->Path());
        bool spoilt = false;
        progress_->onReport = [&](const Report& report) {
            if (report.what == Report::What::Phase && report.phase == quellmar::Phase::ReadBack) {
                spoilt = SpoilByte(TemporaryMember(out, 1), 5000);
            }
        };
        Click("B_SPLIT");
        QVERIFY(spoilt);
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records, Records{Failure(Main(), kVerifyFailed)});
        QVERIFY2(records[0].detail.contains(out + "/a.bin.fs01") && records[0].detail.contains("5000"),
                 qPrintable(records[0].detail));
        QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
    }

    // A member that is gone when the set is flushed before the deletion: the source is the only
    // copy left, and stays.
    void nothingIsDeletedWhenTheSetCannotBeFlushed() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        FillPage(Main(), source, out, " 100 KB", true);
        progress_->onReport = [&](const Report& report) {
            if (report.what == Report::What::End) {
                QFile::remove(out + "/a.bin.fs00");
            }
        };
        Dialogs::QueueAnswer(true);
        Click("B_SPLIT");
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0], Ask(kAskDelete));
        QCOMPARE(records[1].text, QString("单元文件未能写入磁盘，源文件没有删除!"));
        QVERIFY2(records[1].detail.contains(out + "/a.bin.fs00"), qPrintable(records[1].detail));
        QVERIFY(QFile::exists(source));
        QVERIFY(QFile::exists(out + "/a.bin.fs01"));
    }

    // The source edited by hand after choosing: the set is the one the engine wrote for the file
    // it split, and all of it must be on storage before the source goes.
    void theWholeSetOfAnEditedSourceIsFlushedBeforeTheDeletion() {
        const QString chosen = temp_->WriteFile("small.bin", 300000);
        const QString edited = temp_->WriteFile("large.bin", 500000);
        const QString out = temp_->MakeDir("out");
        FillPage(Main(), chosen, out, " 100 KB", true);
        Find<QLineEdit>("E_F_SRCDIR")->setText(edited);
        // The fifth member, which a set sized by the chosen file's length would not include, is
        // gone by the time the set is flushed.
        progress_->onReport = [&](const Report& report) {
            if (report.what == Report::What::End) {
                QFile::remove(out + "/large.bin.fs04");
            }
        };
        Dialogs::QueueAnswer(true);
        Click("B_SPLIT");
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0], Ask(kAskDelete));
        QCOMPARE(records[1].text, QString("单元文件未能写入磁盘，源文件没有删除!"));
        QVERIFY(QFile::exists(edited));
        QVERIFY(QFile::exists(chosen));
    }

    // What is deleted after OK is the very file that was split: changed in place or replaced
    // after the split read it, it stays, and the user is told why.
    void aChangedSourceIsNotDeleted_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("changed in place, same size") << "in place";
        QTest::newRow("replaced by another file") << "replaced";
        QTest::newRow("replaced by a directory") << "directory";
    }
    void aChangedSourceIsNotDeleted() {
        QFETCH(QString, change);
        const QString source = temp_->WriteFile("a.bin", 300000);
        // An old time, so that any change gives the file another.
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        file.close();
        const QString out = temp_->MakeDir("out");
        FillPage(Main(), source, out, " 100 KB", true);
        // After the set is committed, before the question.
        progress_->onReport = [&](const Report& report) {
            if (report.what != Report::What::End) {
                return;
            }
            if (change == "in place") {
                SpoilByte(source, 100);
            } else if (change == "replaced") {
                QFile::remove(source);
                WriteAll(source, ReadAll(out + "/a.bin.fs00"));
            } else {
                QFile::remove(source);
                QDir().mkdir(source);
            }
        };
        Dialogs::QueueAnswer(true);
        Click("B_SPLIT");
        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0], Ask(kAskDelete));
        QCOMPARE(records[1].text, QString("源文件在分割后被修改或替换了，没有删除!"));
        QVERIFY2(records[1].detail.contains(source), qPrintable(records[1].detail));
        QVERIFY(QFileInfo::exists(source));
        QCOMPARE(MemberPayloads(out + "/a.bin"), (QList<qint64>{102400, 102400, 95200}));
    }

    // ---- commands while the worker runs ----

    void commandsAreLockedWhileTheWorkerRuns_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("a split that succeeds") << "success";
        QTest::newRow("a split that fails") << "failure";
        QTest::newRow("an exception out of the engine") << "exception";
    }
    void commandsAreLockedWhileTheWorkerRuns() {
        QFETCH(QString, ending);
        const QString out = temp_->MakeDir("out");
        const QString source = temp_->WriteFile("a.bin", 300000);
        FillPage(Main(), source, out, " 100 KB", false);
        Find<QWidget>("B_SPLIT")->setFocus();
        QStringList notLocked{"not looked at"};
        QStringList notFree{"not looked at"};
        bool progressShown = false;
        progress_->HoldAt(quellmar::Phase::Copy);
        progress_->onReport = [&](const Report& report) {
            if (ending == "exception" && report.what == Report::What::Advance && report.done > 0) {
                throw std::runtime_error("progress display went away");
            }
        };
        WhenHeld look(*progress_, [&] {
            notLocked = CommandsNot(false);
            notFree = CommandsNot(true, true);
            progressShown = windows_->Progress()->isVisible();
            if (ending == "failure") {
                // The source loses its end while it is split.
                QVERIFY(QFile::resize(source, 150000));
            }
        });
        if (ending == "exception") {
            // Thrown at the first report instead of being held there.
            progress_->HoldWhen({});
        }
        Click("B_SPLIT");
        const Records records = Dialogs::TakeRecords();
        if (ending == "success") {
            QCOMPARE(records, Records{});
        } else if (ending == "failure") {
            QCOMPARE(records, Records{Failure(Main(), kSplitFailed)});
            QVERIFY(QFile::exists(source));
            QVERIFY(!QFile::exists(out + "/a.bin.fs00"));
        } else {
            QCOMPARE(records, (Records{{Kind::Error, "progress display went away", ""}}));
            QCOMPARE(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                     QStringList());
        }
        if (ending != "exception") {
            QVERIFY(look.Done());
            QVERIFY2(notLocked.isEmpty(), qPrintable("enabled while running: " + notLocked.join(", ")));
            QVERIFY2(notFree.isEmpty(), qPrintable("disabled while running: " + notFree.join(", ")));
            QVERIFY(progressShown);
        }
        QCOMPARE(CommandsNot(true), QStringList());
        QVERIFY(!windows_->Progress()->isVisible());
        // The focus goes back to the button that started the operation.
        QCOMPARE(windows_->Main()->focusWidget(), Find<QWidget>("B_SPLIT"));
    }

    // ---- the real message boxes ----

    void aRefusalShowsARealMessageBox() {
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
        Click("B_SPLIT");
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(seen.text, QString("文件分割条件不符!"));
        QCOMPARE(seen.title, QString("Quellmar"));
        QCOMPARE(seen.buttons, QStringList{ButtonName(QMessageBox::Ok)});
        QCOMPARE(seen.detail, QString());
    }

    // A split into a folder that cannot be written: the message as the user sees it, with the
    // engine's reason (the operation, the folder and the system's words) below it.
    void aFailureShowsItsReasonInARealMessageBox() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString blocked = temp_->WriteFile("not a folder", 10);
        FillPage(Main(), source, blocked + "/out", " 100 KB", false);
        dialogs_.reset();
        SeenBox seen;
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            seen = Inspect(modal);
            modal->close();
        });
        Click("B_SPLIT");
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(seen.text, QString("文件分割失败!"));
        QCOMPARE(seen.title, QString("Quellmar"));
        QCOMPARE(seen.detail, QString::fromStdString(windows_->Main()->FileOps().LastError()));
        QVERIFY(seen.detailShown);
        QCOMPARE(seen.detail,
                 "无法在目标文件夹“" + blocked + "/out”中写入：路径中有一部分不是文件夹（Not a directory）");
    }

    void theDeleteQuestionIsARealOkCancelBox() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        FillPage(Main(), source, temp_->MakeDir("out"), " 100 KB", true);
        dialogs_.reset();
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
            progressShown = windows_->Progress()->isVisible() &&
                            box->parentWidget() == windows_->Progress() &&
                            box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            unlocked = windows_->Main()->isEnabled() ? QStringList{"W_Main"} : QStringList();
            box->button(QMessageBox::Cancel)->click();
        });
        Click("B_SPLIT");
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(seen.text, kAskDelete);
        QCOMPARE(seen.title, QString("Quellmar"));
        QCOMPARE(seen.buttons, (QStringList{ButtonName(QMessageBox::Ok), ButtonName(QMessageBox::Cancel)}));
        QCOMPARE(seen.defaultButton, ButtonName(QMessageBox::Cancel));
        // The question comes above the progress window, which stays until the page is done, and
        // the main window waits for the answer.
        QVERIFY(progressShown);
        QCOMPARE(unlocked, QStringList());
        QVERIFY(!windows_->Progress()->isVisible());
        QVERIFY(windows_->Main()->isEnabled());
        QCOMPARE(runs_, 1);
        QVERIFY(QFile::exists(source));
    }

private:
    // Makes `unit` the unit size of the last split attempt (0 is a new window's), as a user does:
    // a split of 2 * `unit` bytes into two parts, declined when asked to replace the older set in
    // its destination. The page's paths are emptied again; the engine is not reached.
    void TakeUnitSize(quint64 unit) {
        if (unit == 0) {
            return;
        }
        const QString source = temp_->WriteFile("earlier/e.bin", 2 * unit);
        QVERIFY(WriteAll(temp_->Path("earlier/e.bin.fs00"), "older member"));
        ChooseSource(Main(), source);
        QVERIFY(SetSize(Main(), "typed:2份"));
        Dialogs::TakeRecords();
        Dialogs::QueueAnswer(false);
        Click("B_SPLIT");
        QCOMPARE(Dialogs::TakeRecords(), Records{Ask(kAskReplace)});
        QCOMPARE(Main()->LastUnitSize(), unit);
        QCOMPARE(runs_, 0);
        Find<QLineEdit>("E_F_SRCDIR")->clear();
        Find<QLineEdit>("E_F_SAVEDIR")->clear();
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestSplitPage)
#include "tst_split_page.moc"
