// Renders every window of the program to a PNG file, without a display:
//   QT_QPA_PLATFORM=offscreen render_windows <folder>
// (the build's "screenshots" target does this into build/screenshots).
#include "windows/TF_About.h"
#include "windows/TW_Main.h"
#include "windows/TW_Progress.h"
#include "windows/TfrmDir.h"
#include "windows/Tw_rename.h"
#include "app/application.h"
#include "windows/dialogs.h"
#include "windows/globals.h"
#include "app/startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool Save(QWidget* widget, const QDir& folder, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "render_windows: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A window as the user sees it while it is open.
bool SaveShown(QWidget* window, const QDir& folder, const QString& name) {
    window->show();
    const bool saved = Save(window, folder, name);
    window->hide();
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    quellmar::TApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QDir folder(args.size() > 1 ? args[1] : QStringLiteral("screenshots"));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render_windows: cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }

    quellmar::AppWindows windows;
    bool ok = true;
    W_Main->show();
    auto* pages = W_Main->findChild<QTabWidget*>(QStringLiteral("suiPageControl1"));
    pages->setCurrentIndex(0);
    ok &= Save(W_Main, folder, QStringLiteral("main_split"));

    // The pages as a user fills them, through their own handlers on a real file: the dialogs
    // answered by script, the split run by the engine.
    QTemporaryDir demo(QDir::tempPath() + QStringLiteral("/quellmar-demo-XXXXXX"));
    const QString source = demo.filePath(QStringLiteral("视频/假期 2023.mp4"));
    QDir().mkpath(QFileInfo(source).path());
    QFile sourceFile(source);
    if (!demo.isValid() || !sourceFile.open(QIODevice::WriteOnly) ||
        !sourceFile.resize(3 * 1048576 + 12345)) {
        std::fprintf(stderr, "render_windows: cannot create %s\n", qPrintable(source));
        return 1;
    }
    sourceFile.close();
    quellmar::Dialogs::SetScripted(true);
    quellmar::Dialogs::QueueFiles({source});
    W_Main->findChild<QPushButton*>(QStringLiteral("B_F_OPEN"))->click();
    auto* sizes = W_Main->findChild<QComboBox*>(QStringLiteral("E_CELLNUM"));
    const int oneMB = sizes->findText(QStringLiteral(" 1 MB"));
    sizes->setCurrentIndex(oneMB);
    emit sizes->activated(oneMB);
    W_Main->findChild<QCheckBox*>(QStringLiteral("CB_SPLIT_DEL"))->setChecked(true);
    quellmar::Dialogs::QueueAnswer(false); // keep the source
    W_Main->findChild<QPushButton*>(QStringLiteral("B_SPLIT"))->click();
    ok &= Save(W_Main, folder, QStringLiteral("main_split_filled"));

    // Custom mode with a typed number of KB.
    sizes->setCurrentIndex(0);
    emit sizes->activated(0);
    sizes->lineEdit()->setText(QStringLiteral("250"));
    ok &= Save(W_Main, folder, QStringLiteral("main_split_custom"));

    pages->setCurrentIndex(1);
    ok &= Save(W_Main, folder, QStringLiteral("main_join"));
    quellmar::Dialogs::QueueFiles({source + QStringLiteral(".fs01")});
    W_Main->findChild<QPushButton*>(QStringLiteral("B_H_OPEN"))->click();
    W_Main->findChild<QCheckBox*>(QStringLiteral("CB_H_DEL"))->setChecked(true);
    ok &= Save(W_Main, folder, QStringLiteral("main_join_filled"));
    quellmar::Dialogs::SetScripted(false);
    pages->setCurrentIndex(0);

    for (const char* name : {"N1", "N5", "N2"}) {
        auto* menu = W_Main->findChild<QMenu*>(QString::fromLatin1(name));
        menu->popup(W_Main->mapToGlobal(QPoint(0, 22)));
        ok &= Save(menu, folder, QStringLiteral("menu_") + QString::fromLatin1(name));
        menu->hide();
    }

    W_Progress->BeginProgress(3);
    W_Progress->StepProgress(1);
    ok &= SaveShown(W_Progress, folder, QStringLiteral("progress_33"));
    W_Progress->EndProgress();
    ok &= SaveShown(W_Progress, folder, QStringLiteral("progress_100"));

    ok &= SaveShown(EnsureFrmDir(), folder, QStringLiteral("frmdir"));
    ok &= SaveShown(F_About, folder, QStringLiteral("about"));

    auto* list = w_rename->findChild<QListWidget*>(QStringLiteral("LB_FILES"));
    ok &= SaveShown(w_rename, folder, QStringLiteral("rename"));
    list->addItems({QStringLiteral("/home/user/图片/假期/海边 001.jpg"),
                    QStringLiteral("/home/user/图片/假期/海边 002.jpg"),
                    QStringLiteral("/home/user/图片/a.png")});
    ok &= SaveShown(w_rename, folder, QStringLiteral("rename_filled"));
    list->clear();

    // Message boxes like those the dialog seam shows for the pages.
    QMessageBox message(QMessageBox::NoIcon, QStringLiteral("Quellmar"), QStringLiteral("文件分割失败!"),
                        QMessageBox::Ok, W_Main);
    ok &= SaveShown(&message, folder, QStringLiteral("message"));
    QMessageBox question(QMessageBox::NoIcon, QStringLiteral("Quellmar"),
                         QStringLiteral("文件分割成功!是否删除源文件！"),
                         QMessageBox::Ok | QMessageBox::Cancel, W_Main);
    ok &= SaveShown(&question, folder, QStringLiteral("question"));

    W_Main->hide();
    return ok ? 0 : 1;
}
