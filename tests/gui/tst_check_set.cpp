// 工具 → 校验单元文件: a member chosen (and, optionally, the original), the set read from storage on
// the worker, and the verdict with the SHA-256 of the set's data and what was found, for good sets
// and damaged ones; with the members' lines in the checksum file, the members that are not intact
// by name.
#include "pagetest.h"
#include "windowtest.h"

#include "engine/ops/cfgfileop.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/dialogs.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;
using Kind = Dialogs::Kind;
using Records = QList<Dialogs::Record>;

const QString kGood = "单元文件校验通过。";
const QString kBad = "单元文件校验未通过!";

QString Sha256Of(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestCheckSet : public PageTest {
    Q_OBJECT

private slots:
    void init() { OpenWindows(1); }
    void cleanup() { CloseWindows(); }

    void verdicts_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("checksum"); // a checksum file beside the set
        QTest::addColumn<bool>("original"); // the original chosen in the second dialog
        QTest::addColumn<bool>("good");
        // With the checksum file's member lines: the lines about the members.
        QTest::addColumn<QStringList>("members");
        const QString noRebuild = "没有可用的恢复文件，丢失或损坏的单元文件无法重建";
        QTest::newRow("a good set") << "" << false << false << true << QStringList{};
        QTest::newRow("a good set and its checksum file")
            << "" << true << false << true << QStringList{"3 个单元文件完好"};
        QTest::newRow("a good set and its original") << "" << false << true << true << QStringList{};
        QTest::newRow("a byte that differs from the original")
            << "byte" << false << true << false << QStringList{};
        QTest::newRow("a byte that differs from the checksum file")
            << "byte" << true << false << false
            << QStringList{"单元文件 “原 件.bin.fs01”：已损坏（内容与记录的 SHA-256 不符）",
                           "2 个单元文件完好", noRebuild};
        QTest::newRow("a member cut short") << "cut" << false << false << false << QStringList{};
        QTest::newRow("a member missing") << "missing" << false << true << false << QStringList{};
        // The check goes on past the missing member and judges the others.
        QTest::newRow("a member missing, with the checksum file")
            << "missing" << true << false << false
            << QStringList{"单元文件 “原 件.bin.fs02”：丢失", "2 个单元文件完好", noRebuild};
        // A checksum file with another digest for the set (and no member lines): the mismatch is
        // told once, by the reason.
        QTest::newRow("a checksum file that disagrees")
            << "sidecar" << true << false << false << QStringList{};
    }
    void verdicts() {
        QFETCH(QString, damage);
        QFETCH(bool, checksum);
        QFETCH(bool, original);
        QFETCH(bool, good);
        QFETCH(QStringList, members);
        const QString source = temp_->WriteFile("原 件.bin", 300000);
        QByteArray data = ReadAll(source);
        const QString out = temp_->MakeDir("out");
        quellmar::TCFGFILEOP op;
        op.SetSplitOptions({.replace = true, .verify = false, .checksum = checksum});
        QCOMPARE(
            op.Tarvosk(QFile::encodeName(source).constData(), QFile::encodeName(out).constData(), 102400), 0);
        const QString member = out + "/原 件.bin.fs01";
        if (damage == "byte") {
            // Payload byte 1000 of member 1: byte 103400 of the data.
            QFile file(member);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(4 + 1000));
            QVERIFY(file.putChar(static_cast<char>(~data[103400])));
            file.close();
            data[103400] = static_cast<char>(~data[103400]);
        } else if (damage == "cut") {
            QVERIFY(QFile::resize(member, 50000));
        } else if (damage == "missing") {
            QVERIFY(QFile::remove(out + "/原 件.bin.fs02"));
        } else if (damage == "sidecar") {
            QVERIFY(WriteAll(out + "/原 件.bin.sha256", QByteArray(64, '0') + "  原 件.bin\n"));
        }
        const bool record = !members.isEmpty();
        Dialogs::QueueFiles({member});
        Dialogs::QueueFiles(original ? QStringList{source} : QStringList{});
        Find<QAction>("N8")->trigger();

        const Records records = Dialogs::TakeRecords();
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0], (Dialogs::Record{Kind::OpenFile, quellmar::kUnitFileFilter, ""}));
        QCOMPARE(records[1], (Dialogs::Record{Kind::OpenFile, "", ""}));
        QCOMPARE(records[2].kind, Kind::Message);
        QCOMPARE(records[2].text, good ? kGood : kBad);
        QStringList detail;
        if (!good) {
            detail << QString::fromStdString(windows_->Main()->FileOps().LastError());
            QVERIFY2(detail[0].contains(record                ? "单元文件不完整"
                                        : damage == "missing" ? out + "/原 件.bin.fs02"
                                        : damage == "sidecar" ? out + "/原 件.bin.sha256"
                                                              : member),
                     qPrintable(detail[0]));
        }
        // The digest of the set's data whenever all of it could be read.
        if (damage.isEmpty() || damage == "sidecar" || (damage == "byte" && !record)) {
            detail << "SHA-256：" + Sha256Of(data);
        }
        detail << members;
        if (checksum && good) {
            detail << "校验和文件相符：" + out + "/原 件.bin.sha256";
        }
        if (good && original) {
            detail << "与原文件逐字节相同：" + source;
        }
        QCOMPARE(records[2].detail, detail.join('\n'));
        QCOMPARE(runs_, 1);
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // Cancelling the first dialog checks nothing.
    void cancellingTheMemberDialogChecksNothing() {
        Dialogs::QueueFiles({});
        Find<QAction>("N8")->trigger();
        QCOMPARE(Dialogs::TakeRecords(), (Records{{Kind::OpenFile, quellmar::kUnitFileFilter, ""}}));
        QCOMPARE(runs_, 0);
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestCheckSet)
#include "tst_check_set.moc"
