#include "gui/TW_Main.h"
#include "ui_TW_Main.h"

#include "engine/format/newnames.h"
#include "engine/format/unitfile.h"
#include "engine/ops/afterops.h"
#include "engine/ops/present.h"
#include "engine/ops/room.h"
#include "engine/ops/splitplan.h"
#include "engine/text/messages.h"
#include "engine/text/sizes.h"
#include "engine/transaction/transaction.h"
#include "engine/version.h"
#include "gui/TF_About.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/Tw_rename.h"
#include "gui/addresses.h"
#include "gui/command.h"
#include "gui/dialogs.h"
#include "gui/openfiles.h"
#include "gui/pathfield.h"
#include "gui/paths.h"
#include "gui/settings.h"
#include "gui/shell.h"
#include "gui/skin.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace {

using quellmar::Dialogs;

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// `text` with full-width digits (０ … ９) turned into ASCII ones.
QString AsciiDigits(QString text) {
    for (QChar& c : text) {
        if (c >= u'\uFF10' && c <= u'\uFF19') {
            c = QChar(u'0' + (c.unicode() - 0xFF10));
        }
    }
    return text;
}

// A path of a field, as the engine takes it.
std::string PathOf(const QString& text) {
    return quellmar::EnginePath(text);
}

// Disables, for its life, the commands that could start another operation or change the inputs
// of the running one, and gives them back the state they had however the operation ends.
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
                       {ui.N6, ui.N8, ui.N11});
}

// The message for what happened after a delete was asked for, with the details; none when all
// went.
void ReportDeletion(QWidget* parent, const quellmar::AfterOutcome& outcome, const char* notOnDisk,
                    const char* changed, const char* notDeleted) {
    using Status = quellmar::AfterOutcome::Status;
    switch (outcome.status) {
    case Status::Done:
        return;
    case Status::NotVerified:
    case Status::NotOnDisk:
        Dialogs::Message(parent, QString::fromUtf8(notOnDisk), Text(outcome.detail));
        return;
    case Status::Changed:
        Dialogs::Message(parent, QString::fromUtf8(changed), Text(outcome.detail));
        return;
    case Status::NotDeleted:
        Dialogs::Message(parent, QString::fromUtf8(notDeleted), Text(outcome.detail));
        return;
    }
}

} // namespace

TW_Main::TW_Main(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TW_Main>()) {
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Ravidizuz") + QString::fromLatin1(quellmar::kShortVersion));
    FileOp.SetProgress(&runner_.Progress());
    FileOp.SetCancelFlag(runner_.Flag());

    ui->suiMainMenu1->setFixedHeight(22);
    SetUpToolBar();
    SetUpStatusBar();
    SetUpPages();
    SetUpKeyboard();

    // The toolbar's buttons trigger the menu's actions (SetUpToolBar): one handler each.
    quellmar::ConnectCommand(ui->N4, &QAction::triggered, this, &TW_Main::N4Click);
    quellmar::ConnectCommand(ui->N6, &QAction::triggered, this, &TW_Main::N6Click);
    quellmar::ConnectCommand(ui->N8, &QAction::triggered, this, &TW_Main::N8Click);
    quellmar::ConnectCommand(ui->N3, &QAction::triggered, this, &TW_Main::N3Click);
    quellmar::ConnectCommand(ui->N7, &QAction::triggered, this, &TW_Main::N7Click);
    quellmar::ConnectCommand(ui->S1, &QAction::triggered, this, &TW_Main::S1Click);
    ui->N9->setChecked(quellmar::Settings::SplitChecksum());
    quellmar::ConnectCommand(ui->N9, &QAction::toggled, this, &TW_Main::N9Click);
    ui->N10->setToolTip(Text(quellmar::msg::kRecoveryMenuTip));
    ShowRecoveryCount();
    quellmar::ConnectCommand(ui->N10, &QAction::triggered, this, &TW_Main::N10Click);
    ui->N11->setText(Text(quellmar::msg::kRepairMenuText));
    ui->N11->setToolTip(Text(quellmar::msg::kRepairMenuTip));
    quellmar::ConnectCommand(ui->N11, &QAction::triggered, this, &TW_Main::N11Click);

    // Esc during an operation, with the main window active: brings the progress window back, or
    // stops the run when it shows (the progress window takes its own Esc).
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, &TW_Main::EscapePressed);
    // A result in the status bar stays until the user turns to another page.
    connect(ui->suiPageControl1, &QTabWidget::currentChanged, ui->StatusBar1, &QStatusBar::clearMessage);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TW_Main::~TW_Main() = default;

void TW_Main::UseWindows(TF_About* about, Tw_rename* rename, TW_Progress* progress) {
    about_ = about;
    rename_ = rename;
    progress_ = progress;
}

TF_About* TW_Main::AboutWindow() const {
    return about_;
}

Tw_rename* TW_Main::RenameWindow() const {
    return rename_;
}

TW_Progress* TW_Main::ProgressWindow() const {
    return progress_;
}

TfrmDir* TW_Main::DirChooser() {
    if (dirChooser_ == nullptr) {
        dirChooser_ = new TfrmDir(this);
    }
    return dirChooser_;
}

void TW_Main::DestroyDirChooser() {
    delete dirChooser_;
}

void TW_Main::SetUpToolBar() {
    ui->suiToolBar1->setFixedHeight(30);
    QAction* gap = ui->suiToolBar1->insertSeparator(ui->N6);
    gap->setObjectName(QStringLiteral("ToolButton3"));
    // The toolbar shows three of the menu's commands: its buttons trigger the menu's actions
    // (their short texts are the actions' icon texts and tips), and carry names of their own, so
    // that they can be found like any other control.
    struct Button {
        QAction* action;
        const char* name;
        const char* picture;
        const char* description;
    };
    const Button buttons[] = {{ui->N4, "ToolButton1", "exit", quellmar::msg::kExitDescription},
                              {ui->N6, "ToolButton2", "rename", quellmar::msg::kRenameToolDescription},
                              {ui->N3, "ToolButton4", "help", quellmar::msg::kHelpDescription}};
    for (const Button& b : buttons) {
        b.action->setIcon(quellmar::PictureIcon(QString::fromLatin1(b.picture)));
        // The menus show no pictures.
        b.action->setIconVisibleInMenu(false);
        QWidget* button = ui->suiToolBar1->widgetForAction(b.action);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setFixedSize(31, 25);
        // Only a picture shows: the name and what it does are there for a screen reader.
        button->setAccessibleName(b.action->iconText());
        button->setAccessibleDescription(Text(b.description));
    }
    ui->suiPageControl1->setAccessibleName(Text(quellmar::msg::kPagesName));
    ui->suiPageControl1->tabBar()->setAccessibleName(Text(quellmar::msg::kPagesName));
    // Two tabs always fit: no scroll buttons in the way of Tab.
    ui->suiPageControl1->tabBar()->setUsesScrollButtons(false);
}

void TW_Main::SetUpStatusBar() {
    ui->StatusBar1->setFixedHeight(22);
    auto* web = new QLabel(QString::fromLatin1(quellmar::kWebAddress), ui->StatusBar1);
    web->setObjectName(QStringLiteral("StatusPanel1"));
    // Narrower than 200: the feedback address beside it needs the room in the Song face.
    web->setFixedWidth(180);
    auto* mail = new QLabel(QString::fromLatin1(quellmar::kFeedbackAddress), ui->StatusBar1);
    mail->setObjectName(QStringLiteral("StatusPanel2"));
    mail->setMinimumWidth(50);
    ui->StatusBar1->addWidget(web);
    ui->StatusBar1->addWidget(mail, 1);
    web->setAccessibleName(Text(quellmar::msg::kWebAddressName));
    mail->setAccessibleName(Text(quellmar::msg::kFeedbackAddressName));

    // While an operation runs: its progress, and the way back to the progress window.
    statusProgress_ = new QPushButton(ui->StatusBar1);
    statusProgress_->setObjectName(QStringLiteral("StatusProgress"));
    statusProgress_->setFlat(true);
    statusProgress_->setCursor(Qt::PointingHandCursor);
    statusProgress_->setToolTip(Text(quellmar::msg::kShowProgressHint));
    statusProgress_->setAccessibleDescription(Text(quellmar::msg::kShowProgressHint));
    statusProgress_->hide();
    ui->StatusBar1->addPermanentWidget(statusProgress_, 1);
    connect(statusProgress_, &QPushButton::clicked, this, &TW_Main::BringBackProgress);
}

void TW_Main::ShowRenameWindow() {
    if (rename_ != nullptr) {
        rename_->exec();
    }
}

void TW_Main::ShowAboutWindow() {
    if (about_ != nullptr) {
        // Modal to the main window only: a progress window that is up keeps its 取消.
        about_->setWindowModality(Qt::WindowModal);
        about_->exec();
    }
}

void TW_Main::N4Click() {
    close();
}

void TW_Main::ToolButton1Click() {
    N4Click();
}

void TW_Main::N6Click() {
    ShowRenameWindow();
}

void TW_Main::ToolButton2Click() {
    N6Click();
}

void TW_Main::N3Click() {
    ShowAboutWindow();
}

void TW_Main::ToolButton4Click() {
    N3Click();
}

void TW_Main::N7Click() {
    quellmar::Shell::Open(quellmar::WebPageUrl());
}

void TW_Main::S1Click() {
    quellmar::Shell::Open(quellmar::FeedbackUrl());
}

void TW_Main::N9Click(bool on) {
    quellmar::Settings::SetSplitChecksum(on);
}

void TW_Main::N10Click() {
    const std::optional<int> count =
        Dialogs::Number(this, Text(quellmar::msg::kRecoveryCountPrompt), quellmar::Settings::SplitRecovery(),
                        0, quellmar::Settings::kMaxSplitRecovery);
    if (!count) {
        return;
    }
    quellmar::Settings::SetSplitRecovery(*count);
    ShowRecoveryCount();
}

void TW_Main::ShowRecoveryCount() {
    ui->N10->setText(Text(
        quellmar::msg::RecoveryMenuText(static_cast<std::uint64_t>(quellmar::Settings::SplitRecovery()))));
}

void TW_Main::SetUpPages() {
    QComboBox* box = ui->E_CELLNUM;
    box->clear();
    box->addItem(Text(quellmar::kCustomSizeItem));
    for (const quellmar::UnitSizePreset& item : quellmar::kUnitSizePresets) {
        box->addItem(Text(item.text));
    }
    // Nothing chosen at start; a typed number never becomes an item.
    box->setCurrentIndex(-1);
    box->setInsertPolicy(QComboBox::NoInsert);
    // The items a destination cannot hold are marked as the destination changes.
    connect(ui->E_F_SAVEDIR, &QLineEdit::textChanged, this, &TW_Main::MarkSizeItems);

    quellmar::ConnectCommand(ui->B_F_OPEN, &QPushButton::clicked, this, &TW_Main::B_F_OPENClick);
    quellmar::ConnectCommand(ui->B_F_SAVE, &QPushButton::clicked, this, &TW_Main::B_F_SAVEClick);
    quellmar::ConnectCommand(box, &QComboBox::activated, this, &TW_Main::E_CELLNUMChosen);
    quellmar::ConnectCommand(ui->B_SPLIT, &QPushButton::clicked, this, &TW_Main::B_SPLITClick);
    quellmar::ConnectCommand(ui->B_H_OPEN, &QPushButton::clicked, this, &TW_Main::B_H_OPENClick);
    quellmar::ConnectCommand(ui->B_H_SAVE, &QPushButton::clicked, this, &TW_Main::B_H_SAVEClick);
    quellmar::ConnectCommand(ui->B_ADD, &QPushButton::clicked, this, &TW_Main::B_ADDClick);
}

bool TW_Main::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        for (QWidget* page : {ui->suiTabSheet1, ui->suiTabSheet2}) {
            if (watched == page ||
                (watched->isWidgetType() && page->isAncestorOf(static_cast<QWidget*>(watched)))) {
                return PageDragEvent(page, event);
            }
        }
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // Enter in a page's last fields presses its main button (nothing while it is disabled).
        if (enter &&
            (watched == ui->E_CELLNUM || watched == ui->E_CELLNUM->lineEdit() ||
             watched == ui->CB_SPLIT_DEL || watched == ui->E_F_SRCDIR || watched == ui->E_F_SAVEDIR)) {
            if (!ui->E_CELLNUM->view()->isVisible()) {
                ui->B_SPLIT->click();
                return true;
            }
        } else if (enter && (watched == ui->E_H_SAVEDIR || watched == ui->CB_H_DEL)) {
            ui->B_ADD->click();
            return true;
        }
        if (watched != nullptr && watched == ui->E_CELLNUM->lineEdit()) {
            return E_CELLNUMKeyPress(*key);
        }
        break;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TW_Main::SetUpKeyboard() {
    // Each page top to bottom, left to right; from the tabs into the page.
    const QList<QList<QWidget*>> orders{
        {ui->suiPageControl1, ui->E_F_SRCDIR, ui->B_F_OPEN, ui->E_F_SAVEDIR, ui->B_F_SAVE, ui->E_CELLNUM,
         ui->CB_SPLIT_DEL, ui->B_SPLIT},
        {ui->E_H_FILEDIR, ui->B_H_OPEN, ui->E_H_SAVEDIR, ui->B_H_SAVE, ui->CB_H_DEL, ui->B_ADD}};
    for (const QList<QWidget*>& order : orders) {
        for (qsizetype i = 1; i < order.size(); ++i) {
            QWidget::setTabOrder(order[i - 1], order[i]);
        }
    }
    for (QWidget* field : {static_cast<QWidget*>(ui->E_F_SRCDIR), static_cast<QWidget*>(ui->E_F_SAVEDIR),
                           static_cast<QWidget*>(ui->E_CELLNUM), static_cast<QWidget*>(ui->CB_SPLIT_DEL),
                           static_cast<QWidget*>(ui->E_H_SAVEDIR), static_cast<QWidget*>(ui->CB_H_DEL)}) {
        field->installEventFilter(this);
    }
    // What is pasted or dropped into a path stays on one line.
    for (QLineEdit* path : {ui->E_F_SRCDIR, ui->E_F_SAVEDIR, ui->E_H_FILEDIR, ui->E_H_SAVEDIR}) {
        quellmar::KeepOnOneLine(path);
    }
    // Files dropped on a page: the page and every control on it that takes drops of its own.
    for (QWidget* page : {ui->suiTabSheet1, ui->suiTabSheet2}) {
        page->setAcceptDrops(true);
        page->installEventFilter(this);
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (child->acceptDrops()) {
                child->installEventFilter(this);
            }
        }
    }
    // F10 opens the menu bar at its first menu; the arrows and the items' letters go on from there.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName(QStringLiteral("MenuKey"));
    connect(menuKey, &QShortcut::activated, this, [this] {
        ui->suiMainMenu1->setFocus(Qt::MenuBarFocusReason);
        ui->suiMainMenu1->setActiveAction(ui->N1->menuAction());
    });
}

bool TW_Main::PageDragEvent(QWidget* page, QEvent* event) {
    auto* drag = static_cast<QDropEvent*>(event);
    const QStringList files = quellmar::DraggedFiles(drag->mimeData());
    if (files.isEmpty() && !drag->mimeData()->hasUrls()) {
        return false; // text dragged into a field: the field's own business
    }
    // One file, and on the join page a member; nothing while an operation runs.
    bool fits = files.size() == 1 && !runner_.Running();
    if (fits) {
        const quellmar::HandedFile file = quellmar::ExamineFile(files.first());
        fits = page == ui->suiTabSheet1 ? file.kind == quellmar::HandedFile::Kind::Regular ||
                                              file.kind == quellmar::HandedFile::Kind::Member
                                        : file.kind == quellmar::HandedFile::Kind::Member;
    }
    if (!fits) {
        drag->ignore();
        return true;
    }
    drag->acceptProposedAction();
    if (event->type() == QEvent::Drop) {
        quellmar::RunCommand([&] {
            if (page == ui->suiTabSheet1) {
                ChooseSource(files.first());
            } else {
                ChooseMember(files.first());
            }
        });
    }
    return true;
}

bool TW_Main::OpenFiles(const QStringList& paths) {
    if (runner_.Running()) {
        return false;
    }
    const quellmar::OpenPlan plan = quellmar::PlanOpen(paths);
    if (!plan.refused.isEmpty()) {
        // Said once the window shows, over it.
        QMetaObject::invokeMethod(
            this,
            [this, refused = plan.refused] {
                quellmar::RunCommand([&] {
                    Dialogs::Message(this, Text(quellmar::msg::kFilesNotOpened),
                                     refused.join(QLatin1Char('\n')));
                });
            },
            Qt::QueuedConnection);
    }
    switch (plan.target) {
    case quellmar::OpenPlan::Target::Nothing:
        break;
    case quellmar::OpenPlan::Target::Split:
        ui->suiPageControl1->setCurrentWidget(ui->suiTabSheet1);
        ChooseSource(plan.files.first());
        break;
    case quellmar::OpenPlan::Target::Join:
        ui->suiPageControl1->setCurrentWidget(ui->suiTabSheet2);
        ChooseMember(plan.files.first());
        break;
    case quellmar::OpenPlan::Target::Rename:
        if (rename_ != nullptr) {
            rename_->SetFiles(plan.files);
            // Shown once the event loop runs, over the main window.
            QMetaObject::invokeMethod(
                this, [this] { quellmar::RunCommand([this] { ShowRenameWindow(); }); }, Qt::QueuedConnection);
        }
        break;
    }
    return true;
}

// ---- split page ----

void TW_Main::B_F_OPENClick() {
    const QString path = Dialogs::OpenFile(this, quellmar::place::kSplitSource, QString());
    if (path.isEmpty()) {
        return;
    }
    ChooseSource(path);
}

void TW_Main::ChooseSource(const QString& path) {
    FileLen = 0;
    ui->E_F_SRCDIR->setText(path);
    // The source's directory without its trailing separator; a file in the root keeps "/", as
    // an empty destination would refuse every split.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    ui->E_F_SAVEDIR->setText(slash == 0 ? QStringLiteral("/") : path.left(std::max<qsizetype>(slash, 0)));
    const std::int64_t length = FileOp.GetFileLen(quellmar::EnginePath(path).c_str());
    if (length < 0) {
        // No size to show: the size of an earlier choice would be taken for this file's. The
        // reason is the one a split of this path would give.
        ui->Label8->clear();
        quellmar::sys::File file;
        quellmar::sys::FileInfo info;
        const int err = quellmar::sys::OpenRegularForReading(PathOf(path), file, info);
        const quellmar::Shown refusal = quellmar::SourceUnreadableText(PathOf(path), err != 0 ? err : EIO);
        Dialogs::Message(this, Text(refusal.text), Text(refusal.detail));
        return;
    }
    FileLen = static_cast<std::uint64_t>(length);
    ui->Label8->setText(Text(quellmar::msg::SourceSize(FileLen)));
}

void TW_Main::B_F_SAVEClick() {
    TfrmDir* chooser = DirChooser();
    // Only an OK changes the field: a chooser left any other way keeps what the user typed.
    if (chooser->exec() == QDialog::Accepted && !chooser->SelectedDir().isEmpty()) {
        ui->E_F_SAVEDIR->setText(chooser->SelectedDir());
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
    if (ui->E_CELLNUM->currentText() == Text(quellmar::kCustomSizeItem)) {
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
    // The field the keyboard is in has the box's name.
    edit->setAccessibleName(ui->Label3->text());
    edit->setAccessibleDescription(box->accessibleDescription());
    // Items begin with a space and never complete a number; no completion popup.
    box->setCompleter(nullptr);
    // A number of KB, or a number of parts ("5份"), digits also full-width (a Chinese input
    // method's). The key filter keeps typed letters out; this keeps out what arrives otherwise
    // (pasted or dropped text, input methods).
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9\uFF10-\uFF19]*") + Text(quellmar::kPartsSuffix) +
                           QStringLiteral("?")),
        edit));
    edit->setToolTip(Text(quellmar::msg::kCustomSizeHint));
    edit->installEventFilter(this);
    // Every change the user makes, but not the texts the program sets.
    quellmar::ConnectCommand(edit, &QLineEdit::textEdited, this, [this, edit] {
        // Full-width digits (a Chinese input method's) become the digits they are.
        if (const QString ascii = AsciiDigits(edit->text()); ascii != edit->text()) {
            const int cursor = edit->cursorPosition();
            edit->setText(ascii);
            edit->setCursorPosition(cursor);
        }
        E_CELLNUMChange();
    });
}

void TW_Main::E_CELLNUMChange() {
    // A typed number of parts shows the unit size it gives the source chosen, in place of "KB".
    const std::string text = AsciiDigits(ui->E_CELLNUM->currentText()).toStdString();
    const bool partsText = ui->E_CELLNUM->isEditable() && quellmar::IsPartsText(text);
    if (ui->E_CELLNUM->isEditable()) {
        ui->Label4->setVisible(!partsText);
    }
    QString note = Text(quellmar::msg::kSizeNote);
    if (const quellmar::ParsedParts parts = quellmar::ParsePartsText(text);
        partsText && parts.error == quellmar::SizeError::None) {
        if (const std::optional<std::uint64_t> unit = quellmar::PartsUnitSize(FileLen, parts.parts)) {
            note = Text(quellmar::msg::PartSize(*unit));
        }
    }
    SetNote(ui->Label7, note);
}

bool TW_Main::E_CELLNUMKeyPress(const QKeyEvent& key) {
    // Keys that type nothing printable (backspace, delete, arrows, Enter, Ctrl shortcuts) pass, and
    // so do digits and the "份" of a number of parts.
    for (const QChar c : key.text()) {
        if (c.isPrint() && (c < u'0' || c > u'9') && (c < u'\uFF10' || c > u'\uFF19') &&
            QString(c) != Text(quellmar::kPartsSuffix)) {
            return true;
        }
    }
    return false;
}

void TW_Main::MarkSizeItems() {
    auto* model = qobject_cast<QStandardItemModel*>(ui->E_CELLNUM->model());
    if (model == nullptr) {
        return;
    }
    const std::optional<std::uint64_t> limit = quellmar::MaxFileSizeIn(PathOf(ui->E_F_SAVEDIR->text()));
    // The presets follow the custom item.
    for (std::size_t i = 0; i < quellmar::kUnitSizePresets.size(); ++i) {
        QStandardItem* item = model->item(static_cast<int>(i) + 1);
        if (item == nullptr) {
            continue;
        }
        const bool fits = !limit || quellmar::kUnitSizePresets[i].bytes <= quellmar::LargestUnitFor(*limit);
        item->setEnabled(fits);
        item->setToolTip(fits ? QString() : Text(quellmar::msg::kItemTooLargeForFat));
    }
}

void TW_Main::B_SPLITClick() {
    const QString src = ui->E_F_SRCDIR->text();
    const QString destDir = ui->E_F_SAVEDIR->text();
    // An empty size is asked for, not taken from an earlier attempt; a typed 0 has its own
    // message. Digits typed full-width (１２８) are digits. A typed "N份" asks for N members.
    const QString sizeText = AsciiDigits(ui->E_CELLNUM->currentText());
    std::optional<std::uint64_t> unit;
    std::optional<std::uint64_t> parts;
    bool zero = false;
    if (ui->E_CELLNUM->isEditable() && quellmar::IsPartsText(sizeText.toStdString())) {
        const quellmar::ParsedParts parsed = quellmar::ParsePartsText(sizeText.toStdString());
        if (parsed.error == quellmar::SizeError::None || parsed.error == quellmar::SizeError::Zero) {
            parts = parsed.parts;
        }
    } else if (!sizeText.trimmed().isEmpty()) {
        const quellmar::ParsedSize parsed = quellmar::ParseSizeBoxText(sizeText.toStdString());
        if (parsed.error == quellmar::SizeError::None) {
            unit = parsed.bytes;
        } else if (parsed.error == quellmar::SizeError::Zero) {
            unit = 0;
            zero = true;
        }
    }
    // The source is measured now: a path edited by hand is judged by the file it names.
    const std::string srcName = PathOf(src);
    const std::string destName = PathOf(destDir);
    const bool checksum = quellmar::Settings::SplitChecksum();
    // More recovery files than the set can have are refused by the plan, in its own words.
    const auto recovery = static_cast<std::uint32_t>(quellmar::Settings::SplitRecovery());
    const quellmar::SplitPlan plan =
        parts ? quellmar::PlanSplitIntoParts(srcName, destName, *parts, checksum, recovery)
              : quellmar::PlanSplit(srcName, destName, unit, checksum, recovery);
    Dialogs::Notes(this, plan.notes);
    if (plan.check == quellmar::SplitCheck::SourceUnreadable || src.isEmpty()) {
        FileLen = 0;
        ui->Label8->clear();
    } else if (!destDir.isEmpty()) {
        FileLen = plan.srcLen;
        ui->Label8->setText(Text(quellmar::msg::SourceSize(FileLen)));
    }
    const quellmar::SplitAsked asked{
        .sizeEmpty = sizeText.trimmed().isEmpty(), .sizeZero = zero, .parts = parts};
    if (const std::optional<quellmar::Shown> refusal = quellmar::SplitRefusalText(plan, srcName, asked)) {
        // The label announces only a split that is made.
        if (plan.check != quellmar::SplitCheck::Conditions &&
            plan.check != quellmar::SplitCheck::SourceUnreadable) {
            UnitSize = 0;
        }
        Dialogs::Message(this, Text(refusal->text),
                         refusal->detail.empty() ? QString() : Text(refusal->detail));
        return;
    }
    UnitSize = plan.unitSize;
    SetNote(ui->Label7, Text(quellmar::msg::SplitCount(plan.count)));
    if (!plan.existing.empty() && !Dialogs::Question(this, Text(quellmar::msg::kReplaceExisting))) {
        return;
    }

    // With the delete box ticked the set is read back from storage before it is kept, so that
    // the question comes only after a verified success.
    const bool deleteAfter = ui->CB_SPLIT_DEL->isChecked();
    FileOp.SetSplitOptions(
        {.replace = true, .verify = deleteAfter, .checksum = checksum, .recovery = recovery});
    const auto unitSize = static_cast<std::int64_t>(UnitSize);
    int result = quellmar::ERR_FAIL;
    // The progress window stays, finished or stopped, until the page has said all it has to say
    // about the run; what it says shows above it.
    const auto closeProgress = qScopeGuard([this] { CloseProgress(); });
    if (!RunOperation([&] { return FileOp.Tarvosk(srcName.c_str(), destName.c_str(), unitSize); }, result)) {
        return;
    }
    // What the plan's repair told already is not told again.
    Dialogs::Notes(this, quellmar::NotesNotTold(FileOp.Notes(), plan.notes));
    if (result == quellmar::ERR_CANCELLED) {
        Dialogs::Message(this, Text(quellmar::msg::kCancelled));
        return;
    }
    if (result != 0) {
        Dialogs::Message(
            this, Text(FileOp.VerifyFailed() ? quellmar::msg::kVerifyFailed : quellmar::msg::kSplitFailed),
            Text(FileOp.LastError()));
        return;
    }
    const quellmar::SplitResult& split = FileOp.LastSplit();
    const auto done = [&](bool deleted) {
        const std::string sidecar =
            split.sidecar.empty() ? std::string() : quellmar::FileNameOf(split.sidecar);
        ShowResult(ui->Label7, Text(quellmar::msg::SplitDone(split.members.size(), PathOf(destDir), sidecar,
                                                             deleted, split.recovery.size())));
    };
    done(false);
    if (!split.sidecarNote.empty()) {
        Dialogs::Message(this, Text(split.sidecarNote));
    }
    if (deleteAfter && Dialogs::Question(this, Text(quellmar::msg::kDeleteSource))) {
        const quellmar::AfterOutcome outcome = quellmar::DeleteSplitSource(split);
        if (outcome.status == quellmar::AfterOutcome::Status::Done) {
            // The source is gone: nothing is left to split under that name.
            ui->E_F_SRCDIR->clear();
            ui->Label8->clear();
            FileLen = 0;
            done(true);
        }
        ReportDeletion(this, outcome, quellmar::msg::kSplitNotOnDisk, quellmar::msg::kSourceChanged,
                       quellmar::msg::kSourceNotDeleted);
    }
}

// ---- join page ----

void TW_Main::B_H_OPENClick() {
    const QString path = Dialogs::OpenFile(this, quellmar::place::kJoinMember, quellmar::kUnitFileFilter);
    if (path.isEmpty()) {
        return;
    }
    ChooseMember(path);
}

void TW_Main::ChooseMember(const QString& path) {
    ui->E_H_FILEDIR->setText(path);
    // The set's base path, which is the path of the file that was split. Only an extension of
    // the file name is cut, never a name at a "." of a directory.
    ui->E_H_SAVEDIR->setText(quellmar::UiPath(quellmar::JoinBasePath(quellmar::EnginePath(path))));
}

void TW_Main::B_H_SAVEClick() {
    const QString path = Dialogs::SaveFile(this, quellmar::place::kJoinOutput, QString());
    if (!path.isEmpty()) {
        ui->E_H_SAVEDIR->setText(path);
    }
}

void TW_Main::B_ADDClick() {
    const QString member = ui->E_H_FILEDIR->text();
    const QString joined = ui->E_H_SAVEDIR->text();
    if (member.isEmpty() || joined.isEmpty()) {
        Dialogs::Message(this, Text(quellmar::msg::kJoinConditions));
        return;
    }

    const std::string memberName = PathOf(member);
    const std::string joinedName = PathOf(joined);
    // Whatever holds the joined file's name (a file chosen with 打开, the original beside its set)
    // is replaced only on an OK, asked before anything is written. A file that appears there
    // after the question is not replaced.
    quellmar::sys::FileInfo there;
    const bool replace = quellmar::sys::Lstat(quellmar::StoredPath(joinedName), there) == 0;
    if (replace && !Dialogs::Question(this, Text(quellmar::msg::kReplaceOutput))) {
        return;
    }
    const bool deleteAfter = ui->CB_H_DEL->isChecked();
    FileOp.SetJoinOptions({.replace = replace, .verify = deleteAfter, .useSidecar = true});
    int result = quellmar::ERR_FAIL;
    const auto closeProgress = qScopeGuard([this] { CloseProgress(); });
    if (!RunOperation([&] { return FileOp.FileJoin(memberName.c_str(), joinedName.c_str()); }, result)) {
        return;
    }
    ShowNotes();
    if (result == quellmar::ERR_CANCELLED) {
        Dialogs::Message(this, Text(quellmar::msg::kCancelled));
        return;
    }
    if (result == quellmar::ERR_UNIT_MISSING) {
        Dialogs::Message(this, Text(quellmar::msg::kJoinMemberMissing), Text(FileOp.LastError()));
        return;
    }
    if (result < 0) {
        Dialogs::Message(
            this, Text(FileOp.VerifyFailed() ? quellmar::msg::kVerifyFailed : quellmar::msg::kJoinFailed),
            Text(FileOp.LastError()));
        return;
    }
    const quellmar::JoinResult& join = FileOp.LastJoin();
    ShowResult(ui->Label9, Text(quellmar::msg::JoinDone(PathOf(joined), false)));
    // Members rebuilt from the recovery files or read under other names: the joined file is
    // whole, but the set is not as the split left it.
    if (const std::vector<std::string> recovered = quellmar::JoinRecoveredLines(join); !recovered.empty()) {
        QStringList lines;
        for (const std::string& line : recovered) {
            lines << Text(line);
        }
        Dialogs::Message(this, Text(quellmar::msg::kJoinOtherwiseRead), lines.join(QLatin1Char('\n')));
    }
    if (!join.sidecarNote.empty()) {
        Dialogs::Message(this, Text(join.sidecarNote));
    }
    // The checksum file the data was checked against goes with the members; the question says so.
    const char* question =
        join.sidecar.empty() ? quellmar::msg::kDeleteMembers : quellmar::msg::kDeleteMembersAndChecksum;
    if (deleteAfter && Dialogs::Question(this, Text(question))) {
        const quellmar::AfterOutcome outcome = quellmar::DeleteJoinedMembers(join);
        if (outcome.status == quellmar::AfterOutcome::Status::Done) {
            ShowResult(ui->Label9, Text(quellmar::msg::JoinDone(PathOf(joined), true)));
        }
        ReportDeletion(this, outcome, quellmar::msg::kJoinNotOnDisk, quellmar::msg::kMembersNotDeleted,
                       quellmar::msg::kMembersNotDeleted);
    }
}

// ---- checking a set ----

void TW_Main::N8Click() {
    const QString member = Dialogs::OpenFile(this, quellmar::place::kCheckMember, quellmar::kUnitFileFilter,
                                             QStringLiteral("选择要校验的单元文件"));
    if (member.isEmpty()) {
        return;
    }
    // The original is optional: cancelling this dialog checks the set alone.
    const QString original =
        Dialogs::OpenFile(this, quellmar::place::kCheckOriginal, QString(),
                          QStringLiteral("选择用来比较的原文件（可取消，只校验单元文件）"));
    const std::string memberName = PathOf(member);
    const std::string originalName = PathOf(original);
    int result = quellmar::ERR_FAIL;
    const auto closeProgress = qScopeGuard([this] { CloseProgress(); });
    if (!RunOperation(
            [&] {
                return FileOp.VerifySet(memberName.c_str(),
                                        original.isEmpty() ? nullptr : originalName.c_str());
            },
            result)) {
        return;
    }
    ShowNotes();
    if (result == quellmar::ERR_CANCELLED) {
        Dialogs::Message(this, Text(quellmar::msg::kCancelled));
        return;
    }
    const quellmar::VerifyReport report =
        quellmar::VerifyReportOf(FileOp.LastVerify(), result == 0, FileOp.LastError(), originalName);
    QStringList detail;
    if (result != 0) {
        detail << Text(FileOp.LastError());
    }
    if (report.digest) {
        detail << Text(*report.digest);
    }
    for (const quellmar::ReportLine& line : report.lines) {
        detail << Text(line.text);
    }
    Dialogs::Message(this, Text(report.verdict), detail.join(QLatin1Char('\n')));
}

// ---- repairing a set ----

void TW_Main::N11Click() {
    const QString chosen =
        Dialogs::OpenFile(this, quellmar::place::kRepairMember, Text(quellmar::msg::kRepairFileFilter),
                          Text(quellmar::msg::kRepairChooseCaption));
    if (chosen.isEmpty()) {
        return;
    }
    const std::string path = PathOf(chosen);
    int result = quellmar::ERR_FAIL;
    const auto closeProgress = qScopeGuard([this] { CloseProgress(); });
    if (!RunOperation([&] { return FileOp.RepairSet(path.c_str()); }, result)) {
        return;
    }
    ShowNotes();
    const quellmar::RepairReport report =
        quellmar::RepairReportOf(FileOp.LastRepair(), result, FileOp.LastError());
    QStringList detail;
    if (!report.reason.empty()) {
        detail << Text(report.reason);
    }
    for (const std::string& line : report.done) {
        detail << Text(line);
    }
    for (const std::string& note : report.found) {
        detail << Text(quellmar::msg::kNotePrefix + note);
    }
    for (const std::string& note : report.notes) {
        detail << Text(quellmar::msg::kNotePrefix + note);
    }
    Dialogs::Message(this, Text(report.verdict), detail.join(QLatin1Char('\n')));
}

// ---- running operations ----

bool TW_Main::RunOperation(const std::function<int()>& job, int& result) {
    {
        const CommandLock lock = LockCommands(*ui);
        ui->StatusBar1->clearMessage();
        escape_->setEnabled(true);
        const auto idle = qScopeGuard([this] { escape_->setEnabled(false); });
        result = runner_.Run(job);
    }
    if (quitRequested_) {
        // The user chose to quit during the operation: its result stands, nothing more is asked,
        // and the program ends.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return false;
    }
    return true;
}

void TW_Main::ShowNotes() {
    Dialogs::Notes(this, FileOp.Notes());
}

void TW_Main::CloseProgress() {
    if (progress_ != nullptr) {
        progress_->close();
    }
}

void TW_Main::SetNote(QLabel* label, const QString& text) {
    label->setText(text);
    label->setToolTip(QString());
    label->setAccessibleName(QString());
}

void TW_Main::ShowResult(QLabel* label, const QString& text) {
    // A long path is shortened in its middle on the page; the tip, the status bar and a screen
    // reader have it whole.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
    label->setToolTip(text);
    label->setAccessibleName(text);
    ui->StatusBar1->showMessage(text);
}

void TW_Main::ShowRunStatus(const QString& text) {
    if (text.isEmpty()) {
        statusProgress_->hide();
        return;
    }
    statusProgress_->setText(text);
    statusProgress_->show();
}

void TW_Main::BringBackProgress() {
    if (progress_ == nullptr || !runner_.Running()) {
        return;
    }
    progress_->ShowProgress();
    progress_->activateWindow();
}

void TW_Main::EscapePressed() {
    if (!runner_.Running() || progress_ == nullptr) {
        return;
    }
    // A progress window the user closed comes back first; once it shows, Esc stops the run.
    if (!progress_->isVisible() || progress_->isMinimized()) {
        BringBackProgress();
        return;
    }
    progress_->CancelRun();
}

void TW_Main::CancelAndQuit() {
    if (runner_.Running()) {
        quitRequested_ = true;
        runner_.Cancel();
    } else {
        close();
    }
}

void TW_Main::closeEvent(QCloseEvent* event) {
    if (!runner_.Running()) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (quitRequested_ || askingToQuit_) {
        return; // asked already, or being asked; the program ends once the operation has
    }
    // Should the operation end while the question is open, the answer still decides.
    askingToQuit_ = true;
    const bool quit = Dialogs::Question(this, Text(quellmar::msg::kQuitDuringOperation));
    askingToQuit_ = false;
    if (quit) {
        quitRequested_ = true;
        runner_.Cancel();
        if (!runner_.Running()) {
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    }
}
