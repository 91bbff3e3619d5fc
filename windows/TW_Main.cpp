#include "TW_Main.h"
#include "ui_TW_Main.h"

#include "command.h"

#include "TF_About.h"
#include "TW_Progress.h"
#include "TfrmDir.h"
#include "Tw_rename.h"
#include "addresses.h"
#include "dialogs.h"
#include "globals.h"
#include "shell.h"
#include "skin.h"
#include "sysfile.h"
#include "unitfile.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace {

using quellmar::Dialogs;

// The items of the size box after the custom one, and the unit size each stands for.
struct UnitSizeItem {
    QStringView text;
    std::uint64_t bytes;
};
constexpr std::array kUnitSizeItems{
    UnitSizeItem{u" 100 KB", 102400},    UnitSizeItem{u" 500 KB", 512000},
    UnitSizeItem{u" 1 MB", 1048576},     UnitSizeItem{u" 5 MB", 5242880},
    UnitSizeItem{u" 10 MB", 10485760},   UnitSizeItem{u" 50 MB", 52428800},
    UnitSizeItem{u" 100 MB", 104857600}, UnitSizeItem{u" 300 MB", 314572800},
    UnitSizeItem{u" 700 MB", 734003200},
};
// The first item: a number of KB typed into the box.
constexpr QStringView kCustomItem = u" 自定义";

// The unit size that the text of the size box stands for: an item's size, or a typed number of
// KB. None when the text is neither, or the size does not fit in 64 bits.
std::optional<std::uint64_t> UnitSizeOf(const QString& text) {
    for (const UnitSizeItem& item : kUnitSizeItems) {
        if (text == item.text) {
            return item.bytes;
        }
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t kb = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const std::uint64_t digit = c.unicode() - u'0';
        if (kb > (kMax - digit) / 10) {
            return std::nullopt;
        }
        kb = kb * 10 + digit;
    }
    if (text.isEmpty() || kb > kMax / 1024) {
        return std::nullopt;
    }
    return kb * 1024;
}

// The messages of the pages.
const QString kSplitConditions = QStringLiteral("文件分割条件不符!");
const QString kSourceUnreadable = QStringLiteral("无法读取源文件!");
const QString kUnitSizeInvalid = QStringLiteral("单元大小无效!");
const QString kUnitSizeTooLarge = QStringLiteral("单元大小不能大于源文件!");
const QString kSplitFailed = QStringLiteral("文件分割失败!");
const QString kDeleteSource = QStringLiteral("文件分割成功!是否删除源文件！");
const QString kSplitNotOnDisk = QStringLiteral("单元文件未能写入磁盘，源文件没有删除!");
const QString kSourceNotDeleted = QStringLiteral("源文件删除失败!");
const QString kJoinConditions = QStringLiteral("文件合并条件不符!");
const QString kJoinFailed = QStringLiteral("文件合并失败!");
const QString kJoinMemberMissing = QStringLiteral("文件合并失败！合并目录下单元文件丢失！");
const QString kDeleteMembers = QStringLiteral("文件合并成功!是否删除源单元文件！");
const QString kJoinNotOnDisk = QStringLiteral("合并后的文件未能写入磁盘，单元文件没有删除!");
const QString kMembersNotDeleted = QStringLiteral("部分单元文件删除失败!");

// Disables, for its life, the commands that could start another operation or change the
// inputs of the running one, and gives them back the state they had however the engine returns.
// The engine runs pending events while it copies, so without this a click could start a second
// split, edit the fields in use or rename the files being read.
class CommandLock {
public:
    CommandLock(const QList<QWidget*>& widgets, const QList<QAction*>& actions)
        : focus_(QApplication::focusWidget()) {
        for (QWidget* widget : widgets) {
            widgets_.append({widget, !widget->testAttribute(Qt::WA_ForceDisabled)});
            widget->setEnabled(false);
        }
        for (QAction* action : actions) {
            actions_.append({action, action->isEnabled()});
            action->setEnabled(false);
        }
    }
    ~CommandLock() {
        for (const auto& [widget, enabled] : widgets_) {
            if (widget != nullptr) {
                widget->setEnabled(enabled);
            }
        }
        for (const auto& [action, enabled] : actions_) {
            if (action != nullptr) {
                action->setEnabled(enabled);
            }
        }
        // Disabling the focused button moved the focus away; it goes back where it was.
        if (focus_ != nullptr && focus_->isEnabled()) {
            focus_->setFocus();
        }
    }
    CommandLock(const CommandLock&) = delete;
    CommandLock& operator=(const CommandLock&) = delete;

private:
    QList<std::pair<QPointer<QWidget>, bool>> widgets_;
    QList<std::pair<QPointer<QAction>, bool>> actions_;
    QPointer<QWidget> focus_;
};

CommandLock LockCommands(Ui::TW_Main& ui) {
    return CommandLock({ui.E_F_SRCDIR, ui.B_F_OPEN, ui.E_F_SAVEDIR, ui.B_F_SAVE, ui.E_CELLNUM,
                        ui.CB_SPLIT_DEL, ui.B_SPLIT, ui.E_H_FILEDIR, ui.B_H_OPEN, ui.E_H_SAVEDIR, ui.B_H_SAVE,
                        ui.CB_H_DEL, ui.B_ADD},
                       {ui.N6, ui.ToolButton2});
}

// Closes, at the end of its scope, the progress window that the engine shows, however the
// engine returns; before any message, which the window (always on top) could otherwise cover.
class ProgressCloser {
public:
    ProgressCloser() = default;
    ~ProgressCloser() {
        if (W_Progress != nullptr) {
            W_Progress->close();
        }
    }
    ProgressCloser(const ProgressCloser&) = delete;
    ProgressCloser& operator=(const ProgressCloser&) = delete;
};

} // namespace

TW_Main::TW_Main(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TW_Main>()) {
    ui->setupUi(this);

    ui->suiMainMenu1->setFixedHeight(22);
    SetUpToolBar();
    SetUpStatusBar();
    SetUpPages();

    quellmar::ConnectCommand(ui->N4, &QAction::triggered, this, &TW_Main::N4Click);
    quellmar::ConnectCommand(ui->ToolButton1, &QAction::triggered, this, &TW_Main::ToolButton1Click);
    quellmar::ConnectCommand(ui->N6, &QAction::triggered, this, &TW_Main::N6Click);
    quellmar::ConnectCommand(ui->ToolButton2, &QAction::triggered, this, &TW_Main::ToolButton2Click);
    quellmar::ConnectCommand(ui->N3, &QAction::triggered, this, &TW_Main::N3Click);
    quellmar::ConnectCommand(ui->ToolButton4, &QAction::triggered, this, &TW_Main::ToolButton4Click);
    quellmar::ConnectCommand(ui->N7, &QAction::triggered, this, &TW_Main::N7Click);
    quellmar::ConnectCommand(ui->S1, &QAction::triggered, this, &TW_Main::S1Click);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TW_Main::~TW_Main() = default;

void TW_Main::SetUpToolBar() {
    ui->suiToolBar1->setFixedHeight(30);
    ui->ToolButton1->setIcon(quellmar::PictureIcon(QStringLiteral("exit")));
    ui->ToolButton2->setIcon(quellmar::PictureIcon(QStringLiteral("rename")));
    ui->ToolButton4->setIcon(quellmar::PictureIcon(QStringLiteral("help")));
    QAction* gap = ui->suiToolBar1->insertSeparator(ui->ToolButton2);
    gap->setObjectName(QStringLiteral("ToolButton3"));
    // The buttons carry the names of their commands, so that they can be found like any
    // other control.
    for (QAction* action : {ui->ToolButton1, ui->ToolButton2, ui->ToolButton4}) {
        QWidget* button = ui->suiToolBar1->widgetForAction(action);
        button->setObjectName(action->objectName());
        button->setFixedSize(31, 25);
    }
}

void TW_Main::SetUpStatusBar() {
    ui->StatusBar1->setFixedHeight(19);
    auto* web = new QLabel(QString::fromLatin1(quellmar::kWebAddress), ui->StatusBar1);
    web->setObjectName(QStringLiteral("StatusPanel1"));
    web->setFixedWidth(200);
    auto* mail = new QLabel(QString::fromLatin1(quellmar::kFeedbackAddress), ui->StatusBar1);
    mail->setObjectName(QStringLiteral("StatusPanel2"));
    mail->setMinimumWidth(50);
    ui->StatusBar1->addWidget(web);
    ui->StatusBar1->addWidget(mail, 1);
}

void TW_Main::ShowRenameWindow() {
    if (w_rename != nullptr) {
        w_rename->exec();
    }
}

void TW_Main::ShowAboutWindow() {
    if (F_About != nullptr) {
        F_About->exec();
    }
}

void TW_Main::N4Click() {
    close();
}

void TW_Main::ToolButton1Click() {
    close();
}

void TW_Main::N6Click() {
    ShowRenameWindow();
}

void TW_Main::ToolButton2Click() {
    ShowRenameWindow();
}

void TW_Main::N3Click() {
    ShowAboutWindow();
}

void TW_Main::ToolButton4Click() {
    ShowAboutWindow();
}

void TW_Main::N7Click() {
    quellmar::Shell::Open(quellmar::WebPageUrl());
}

void TW_Main::S1Click() {
    quellmar::Shell::Open(quellmar::FeedbackUrl());
}

void TW_Main::SetUpPages() {
    QComboBox* box = ui->E_CELLNUM;
    box->clear();
    box->addItem(kCustomItem.toString());
    for (const UnitSizeItem& item : kUnitSizeItems) {
        box->addItem(item.text.toString());
    }
    // Nothing chosen at start; a typed number never becomes an item.
    box->setCurrentIndex(-1);
    box->setInsertPolicy(QComboBox::NoInsert);

    quellmar::ConnectCommand(ui->B_F_OPEN, &QPushButton::clicked, this, &TW_Main::B_F_OPENClick);
    quellmar::ConnectCommand(ui->B_F_SAVE, &QPushButton::clicked, this, &TW_Main::B_F_SAVEClick);
    quellmar::ConnectCommand(box, &QComboBox::activated, this, &TW_Main::E_CELLNUMChosen);
    quellmar::ConnectCommand(ui->B_SPLIT, &QPushButton::clicked, this, &TW_Main::B_SPLITClick);
    quellmar::ConnectCommand(ui->B_H_OPEN, &QPushButton::clicked, this, &TW_Main::B_H_OPENClick);
    quellmar::ConnectCommand(ui->B_H_SAVE, &QPushButton::clicked, this, &TW_Main::B_H_SAVEClick);
    quellmar::ConnectCommand(ui->B_ADD, &QPushButton::clicked, this, &TW_Main::B_ADDClick);
}

bool TW_Main::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched != nullptr && watched == ui->E_CELLNUM->lineEdit()) {
        return E_CELLNUMKeyPress(*static_cast<QKeyEvent*>(event));
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- split page ----

void TW_Main::B_F_OPENClick() {
    const QString path = Dialogs::OpenFile(this, QString());
    if (path.isEmpty()) {
        return;
    }
    FileLen = 0;
    ui->E_F_SRCDIR->setText(path);
    // The source's directory without its trailing separator; a file in the root keeps "/", as
    // an empty destination would refuse every split.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    ui->E_F_SAVEDIR->setText(slash == 0 ? QStringLiteral("/") : path.left(std::max<qsizetype>(slash, 0)));
    const std::int64_t length = FileOp.GetFileLen(QFile::encodeName(path).constData());
    if (length < 0) {
        // No size to show: the size of an earlier choice would be taken for this file's.
        ui->Label8->clear();
        Dialogs::Message(this, kSourceUnreadable);
        return;
    }
    FileLen = static_cast<std::uint64_t>(length);
    ui->Label8->setText(QStringLiteral("大小：") + QString::number(FileLen) + QStringLiteral(" 字节"));
}

void TW_Main::B_F_SAVEClick() {
    TfrmDir* chooser = EnsureFrmDir();
    chooser->exec();
    if (!chooser->SelDir.isEmpty()) {
        ui->E_F_SAVEDIR->setText(chooser->SelDir);
    }
}

void TW_Main::E_CELLNUMChosen(int index) {
    // Choosing an item makes it the box's text, also when it already was the current item of
    // the box in custom mode (the box then still shows the typed number).
    if (ui->E_CELLNUM->isEditable()) {
        ui->E_CELLNUM->setEditText(ui->E_CELLNUM->itemText(index));
    }
    E_CELLNUMClick();
    E_CELLNUMChange();
}

void TW_Main::E_CELLNUMClick() {
    if (ui->E_CELLNUM->currentText() == kCustomItem) {
        ui->Label4->show();
        SetSizeBoxTyping(true);
        ui->E_CELLNUM->setEditText(QString());
    } else {
        SetSizeBoxTyping(false);
        ui->Label4->hide();
    }
}

void TW_Main::SetSizeBoxTyping(bool typing) {
    QComboBox* box = ui->E_CELLNUM;
    if (box->isEditable() == typing) {
        return;
    }
    box->setEditable(typing);
    if (!typing) {
        return; // the box deleted its line edit, and with it the filter and the connection
    }
    QLineEdit* edit = box->lineEdit();
    // Items begin with a space and never complete a number; no completion popup.
    box->setCompleter(nullptr);
    // The key filter keeps typed letters out; this keeps out what arrives otherwise (pasted or
    // dropped text, input methods).
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->installEventFilter(this);
    // Every change the user makes, but not the texts the program sets.
    quellmar::ConnectCommand(edit, &QLineEdit::textEdited, this, &TW_Main::E_CELLNUMChange);
}

void TW_Main::E_CELLNUMChange() {
    ui->Label7->setText(QStringLiteral("注意:分割单元大小不能大于源文件"));
}

bool TW_Main::E_CELLNUMKeyPress(const QKeyEvent& key) {
    // Keys that type nothing printable (backspace, delete, arrows, Enter, Ctrl shortcuts) pass.
    for (const QChar c : key.text()) {
        if (c.isPrint() && (c < u'0' || c > u'9')) {
            return true;
        }
    }
    return false;
}

void TW_Main::B_SPLITClick() {
    const QString src = ui->E_F_SRCDIR->text();
    const QString destDir = ui->E_F_SAVEDIR->text();
    if (FileLen == 0 || destDir.isEmpty()) {
        Dialogs::Message(this, kSplitConditions);
        return;
    }
    // An empty text keeps the unit size of the previous attempt.
    const QString sizeText = ui->E_CELLNUM->currentText();
    if (!sizeText.isEmpty()) {
        const std::optional<std::uint64_t> size = UnitSizeOf(sizeText);
        if (!size.has_value()) {
            UnitSize = 0;
            Dialogs::Message(this, kUnitSizeInvalid);
            return;
        }
        UnitSize = *size;
    }
    if (UnitSize == 0 || UnitSize >= FileLen) {
        UnitSize = 0;
        Dialogs::Message(this, kUnitSizeTooLarge);
        return;
    }
    const std::uint64_t count = quellmar::UnitCount(FileLen, UnitSize);
    ui->Label7->setText(QStringLiteral("分割成(%1)个子文件！").arg(count));
    if (count > quellmar::kMaxOfferedMembers) {
        UnitSize = 0;
        Dialogs::Message(this, QStringLiteral("系统最大支持%1个单元文件!").arg(quellmar::kMaxOfferedMembers));
        return;
    }

    const QByteArray srcName = QFile::encodeName(src);
    const QByteArray destName = QFile::encodeName(destDir);
    int result = quellmar::ERR_FAIL;
    {
        const CommandLock lock = LockCommands(*ui);
        const ProgressCloser progress;
        result =
            FileOp.Tarvosk(srcName.constData(), destName.constData(), static_cast<std::int64_t>(UnitSize));
    }
    if (result != 0) {
        Dialogs::Message(this, kSplitFailed);
        return;
    }
    if (ui->CB_SPLIT_DEL->isChecked() && Dialogs::Question(this, kDeleteSource)) {
        DeleteSplitSource(srcName, destName);
    }
}

void TW_Main::DeleteSplitSource(const QByteArray& src, const QByteArray& destDir) {
    // The set is the only other copy of the data: it must be on storage before the source goes.
    // It is the set the engine wrote, sized by the source the engine read (the field may name
    // another file than the one FileLen was measured from).
    const std::string base = quellmar::SplitBasePath(destDir.toStdString(), src.toStdString());
    const std::uint64_t count = FileOp.SplitMembers();
    bool onDisk = true;
    for (std::uint64_t i = 0; i < count && onDisk; ++i) {
        onDisk = quellmar::sys::SyncPath(quellmar::MemberPath(base, i).c_str()) == 0;
    }
    if (!onDisk) {
        Dialogs::Message(this, kSplitNotOnDisk);
        return;
    }
    if (quellmar::sys::Remove(src.constData()) != 0) {
        Dialogs::Message(this, kSourceNotDeleted);
    }
}

// ---- join page ----

void TW_Main::B_H_OPENClick() {
    const QString path = Dialogs::OpenFile(this, quellmar::kUnitFileFilter);
    if (path.isEmpty()) {
        return;
    }
    ui->E_H_FILEDIR->setText(path);
    // The set's base path, which is the path of the file that was split. Only an extension of
    // the file name is cut, never a name at a "." of a directory.
    ui->E_H_SAVEDIR->setText(QFile::decodeName(
        QByteArray::fromStdString(quellmar::JoinBasePath(QFile::encodeName(path).toStdString()))));
}

void TW_Main::B_H_SAVEClick() {
    const QString path = Dialogs::SaveFile(this, QString());
    if (!path.isEmpty()) {
        ui->E_H_SAVEDIR->setText(path);
    }
}

void TW_Main::B_ADDClick() {
    const QString member = ui->E_H_FILEDIR->text();
    const QString joined = ui->E_H_SAVEDIR->text();
    if (member.isEmpty() || joined.isEmpty()) {
        Dialogs::Message(this, kJoinConditions);
        return;
    }

    const QByteArray memberName = QFile::encodeName(member);
    const QByteArray joinedName = QFile::encodeName(joined);
    int result = quellmar::ERR_FAIL;
    {
        const CommandLock lock = LockCommands(*ui);
        const ProgressCloser progress;
        result = FileOp.FileJoin(memberName.constData(), joinedName.constData());
    }
    if (result == quellmar::ERR_UNIT_MISSING) {
        Dialogs::Message(this, kJoinMemberMissing);
        return;
    }
    if (result < 0) {
        Dialogs::Message(this, kJoinFailed);
        return;
    }
    if (ui->CB_H_DEL->isChecked() && Dialogs::Question(this, kDeleteMembers)) {
        DeleteJoinedMembers(memberName, joinedName, result);
    }
}

void TW_Main::DeleteJoinedMembers(const QByteArray& member, const QByteArray& joined, int lastIndex) {
    // The joined file is now the only other copy of the data: it must be on storage first.
    if (quellmar::sys::SyncPath(joined.constData()) != 0) {
        Dialogs::Message(this, kJoinNotOnDisk);
        return;
    }
    // Exactly the members the join read, named as the engine named them.
    const std::string base = quellmar::JoinBasePath(member.toStdString());
    bool allDeleted = true;
    for (int i = 0; i <= lastIndex; ++i) {
        if (quellmar::sys::Remove(quellmar::MemberPath(base, static_cast<std::uint64_t>(i)).c_str()) != 0) {
            allDeleted = false;
        }
    }
    if (!allDeleted) {
        Dialogs::Message(this, kMembersNotDeleted);
    }
}
