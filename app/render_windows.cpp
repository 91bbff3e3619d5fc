// Renders every window of the program to a PNG file, without a display:
//   QT_QPA_PLATFORM=offscreen render_windows <folder>
// (the build's "screenshots" target does this into build/screenshots).
#include "TF_About.h"
#include "TW_Main.h"
#include "TW_Progress.h"
#include "TfrmDir.h"
#include "Tw_rename.h"
#include "application.h"
#include "globals.h"
#include "startup.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QTabWidget>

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

    // The split page with its longest texts: a size, custom mode with "KB", the count.
    W_Main->findChild<QLabel*>(QStringLiteral("Label8"))->setText(QStringLiteral("大小：4294967295 字节"));
    W_Main->findChild<QLabel*>(QStringLiteral("Label4"))->show();
    W_Main->findChild<QComboBox*>(QStringLiteral("E_CELLNUM"))->setCurrentIndex(8);
    W_Main->findChild<QLabel*>(QStringLiteral("Label7"))->setText(QStringLiteral("分割成(254)个子文件！"));
    ok &= Save(W_Main, folder, QStringLiteral("main_split_filled"));

    pages->setCurrentIndex(1);
    ok &= Save(W_Main, folder, QStringLiteral("main_join"));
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
