#include "gui/Tw_rename.h"
#include "ui_Tw_rename.h"

#include "engine/rename/rename.h"
#include "engine/rename/renamehistory.h"
#include "engine/text/messages.h"
#include "engine/transaction/transaction.h"
#include "gui/command.h"
#include "gui/dialogs.h"
#include "gui/openfiles.h"
#include "gui/paths.h"
#include "gui/settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QListWidgetItem>
#include <QPainter>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

std::string ToPath(const QString& text) {
    return quellmar::EnginePath(text);
}

Tw_rename::PreviewState StateOf(const quellmar::PlannedRename& entry) {
    using quellmar::RenameMark;
    if (entry.mark == RenameMark::Unchanged) {
        return Tw_rename::PreviewState::Unchanged;
    }
    if (quellmar::IsConflict(entry.mark)) {
        return Tw_rename::PreviewState::Conflict;
    }
    return entry.warnings != 0 ? Tw_rename::PreviewState::Warning : Tw_rename::PreviewState::Renamed;
}

// The longest the interface thread spends on one slice of a long list.
constexpr qint64 kSliceMs = 20;

// Runs `job` on a worker thread while the interface thread runs its events, and returns its result.
template <class Job>
auto OffThread(Job job) -> decltype(job()) {
    QFuture<decltype(job())> future = QtConcurrent::run(std::move(job));
    QFutureWatcher<decltype(job())> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return future.takeResult(); // moved out: a plan of 100,000 files is not copied
}

// Frees a long plan on a worker thread when `plan` is its last owner: freeing 100,000 entries
// takes longer than the window may stand still.
void FreeOffThread(std::shared_ptr<const quellmar::RenamePlan> plan) {
    if (plan != nullptr && plan.use_count() == 1 &&
        plan->entries.size() > static_cast<std::size_t>(Tw_rename::kLongList)) {
        (void)QtConcurrent::run([older = std::move(plan)]() mutable { older.reset(); });
    }
}

// Draws a listed file in two lines: its path, and under it the preview line (grey when the file
// keeps its name, red for a conflict).
class PreviewDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString path = opt.text;
        const QString preview = index.data(Tw_rename::kPreviewRole).toString();
        const auto state = static_cast<Tw_rename::PreviewState>(index.data(Tw_rename::kStateRole).toInt());
        const QWidget* widget = opt.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        opt.text.clear();
        // Background, selection, icon and focus as the style draws them.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const QRect icon = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
        QRect text = opt.rect.adjusted(kMargin, 0, -kMargin, 0);
        if (!opt.icon.isNull()) {
            text.setLeft(icon.right() + 1 + kMargin);
        }
        const QFontMetrics metrics(opt.font);
        const bool selected = opt.state.testFlag(QStyle::State_Selected);
        const QColor normal = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor second = normal;
        if (state == Tw_rename::PreviewState::Conflict) {
            second = selected ? normal : QColor(200, 0, 0);
        } else if (state == Tw_rename::PreviewState::Warning) {
            second = selected ? normal : QColor(170, 85, 0);
        } else if (state == Tw_rename::PreviewState::Unchanged) {
            second = selected ? normal : QColor(110, 110, 110);
        }
        painter->save();
        painter->setFont(opt.font);
        const int top = opt.rect.top() + (opt.rect.height() - 2 * metrics.height()) / 2;
        const QRect first(text.left(), top, text.width(), metrics.height());
        painter->setPen(normal);
        painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(path, Qt::ElideMiddle, first.width()));
        const QRect under = first.translated(0, metrics.height());
        painter->setPen(second);
        painter->drawText(under, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(preview, Qt::ElideRight, under.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QFontMetrics metrics(opt.font);
        const QString preview = index.data(Tw_rename::kPreviewRole).toString();
        int width = std::max(metrics.horizontalAdvance(opt.text), metrics.horizontalAdvance(preview)) +
                    opt.decorationSize.width() + 4 * kMargin;
        // No wider than the list: a long path is shortened in its middle, so that the file's name
        // at its end stays in sight, rather than cut off at the right.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget)) {
            width = std::min(width, view->viewport()->width());
        }
        const int height = std::max(2 * metrics.height(), opt.decorationSize.height()) + 2 * kMargin;
        return {width, height};
    }

private:
    static constexpr int kMargin = 2;
};

} // namespace

Tw_rename::Tw_rename(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::Tw_rename>())
    , icons_(std::make_unique<QFileIconProvider>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);

    ui->LB_FILES->setItemDelegate(new PreviewDelegate(ui->LB_FILES));
    ui->LB_FILES->setResizeMode(QListView::Adjust);
    // Every item is two lines high: the view need not ask each one, which a long list cannot wait for.
    ui->LB_FILES->setUniformItemSizes(true);
    // Files dropped on the list replace it, as a choice with 选 取 does.
    ui->LB_FILES->viewport()->setAcceptDrops(true);
    ui->LB_FILES->viewport()->installEventFilter(this);
    ui->B_UNDO->setText(QString::fromUtf8(quellmar::msg::kUndoLast));

    // The text tools this build lacks cannot be chosen.
    const quellmar::RenameTool textTools[] = {
        quellmar::RenameTool::ToTraditional, quellmar::RenameTool::ToSimplified,
        quellmar::RenameTool::HalfWidth, quellmar::RenameTool::FixEncoding};
    if (auto* model = qobject_cast<QStandardItemModel*>(ui->CB_TEXTTOOL->model())) {
        for (int row = 0; row < model->rowCount(); ++row) {
            const bool available = quellmar::RenameToolAvailable(textTools[row]);
            model->item(row)->setEnabled(available);
            if (!available) {
                model->item(row)->setToolTip(QString::fromUtf8(quellmar::msg::kToolMissing));
            }
        }
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->item(row)->isEnabled()) {
                ui->CB_TEXTTOOL->setCurrentIndex(row);
                break;
            }
        }
    }

    // The preview follows the tool whose texts are being edited.
    for (QLineEdit* edit : {ui->E_SRC, ui->E_DEST, ui->E_HZ}) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this,
                [this, edit] { PreviewTool(edit == ui->E_HZ ? Tool::Suffix : Tool::Replace); });
    }
    for (QComboBox* box : {ui->CB_TEXTTOOL, ui->CB_ENCODING}) {
        box->installEventFilter(this);
        connect(box, &QComboBox::currentIndexChanged, this, [this] { PreviewTool(Tool::Text); });
    }
    ui->CB_ENCODING->setEnabled(false);

    quellmar::ConnectCommand(ui->E_SEL, &QPushButton::clicked, this, &Tw_rename::E_SELClick);
    quellmar::ConnectCommand(ui->E_REP, &QPushButton::clicked, this, &Tw_rename::E_REPClick);
    quellmar::ConnectCommand(ui->B_ADDN, &QPushButton::clicked, this, &Tw_rename::B_ADDNClick);
    quellmar::ConnectCommand(ui->B_TEXT, &QPushButton::clicked, this, &Tw_rename::B_TEXTClick);
    quellmar::ConnectCommand(ui->B_UNDO, &QPushButton::clicked, this, &Tw_rename::B_UNDOClick);
}

Tw_rename::~Tw_rename() {
    planning_.waitForFinished();
}

bool Tw_rename::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->LB_FILES->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            // Files only: a folder or anything else refuses the whole drop.
            auto* drag = static_cast<QDropEvent*>(event);
            const QStringList files = quellmar::DraggedFiles(drag->mimeData());
            const bool fits =
                !files.isEmpty() && std::all_of(files.begin(), files.end(),
                                                [](const QString& file) { return QFileInfo(file).isFile(); });
            if (!fits) {
                drag->ignore();
                return true;
            }
            drag->acceptProposedAction();
            if (event->type() == QEvent::Drop) {
                quellmar::RunCommand([&] { SetFiles(files); });
            }
            return true;
        }
        default:
            return false;
        }
    }
    if (event->type() == QEvent::FocusIn) {
        if (watched == ui->E_SRC || watched == ui->E_DEST) {
            PreviewTool(Tool::Replace);
        } else if (watched == ui->E_HZ) {
            PreviewTool(Tool::Suffix);
        } else if (watched == ui->CB_TEXTTOOL || watched == ui->CB_ENCODING) {
            PreviewTool(Tool::Text);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Tw_rename::showEvent(QShowEvent* event) {
    // The files may have changed since the list was filled, and the record since the last showing.
    UpdatePreview();
    UpdateUndo();
    QDialog::showEvent(event);
}

void Tw_rename::SetFiles(const QStringList& files) {
    ui->LB_FILES->clear();
    files_ = files;
    listed_ = 0;
    ++generation_;
    // The paths as the engine takes them, and what a killed run left in their folders put right
    // before the preview plans them; a long list is more than the window can wait for.
    auto paths = std::make_shared<std::vector<std::string>>();
    told_ = OffThread([files, &paths] {
        paths->reserve(static_cast<std::size_t>(files.size()));
        for (const QString& file : files) {
            paths->push_back(ToPath(file));
        }
        return paths->empty() ? std::vector<std::string>() : quellmar::RepairFoldersOf(*paths);
    });
    paths_ = std::move(paths);
    quellmar::Dialogs::Notes(this, told_);
    FillList();
}

// Adds the items of the listed files, all at once for a short list, else a slice at a time; the
// preview follows once every file has its item.
void Tw_rename::FillList() {
    const std::uint64_t generation = generation_;
    QElapsedTimer clock;
    clock.start();
    while (listed_ < files_.size() && (files_.size() <= kLongList || clock.elapsed() < kSliceMs)) {
        const QString& file = files_[listed_++];
        auto* item = new QListWidgetItem(IconFor(file), file);
        item->setToolTip(file);
        ui->LB_FILES->addItem(item);
    }
    if (listed_ < files_.size()) {
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_) {
                FillList();
            }
        });
        return;
    }
    UpdatePreview();
}

bool Tw_rename::PreviewPending() const {
    return listed_ < files_.size() || awaitingPlan_ || filling_;
}

QIcon Tw_rename::IconFor(const QString& path) {
    // Looked up once per kind of name: asking for every file costs a look at each.
    const QString suffix = QFileInfo(path).suffix().toLower();
    auto found = iconBySuffix_.constFind(suffix);
    if (found == iconBySuffix_.constEnd()) {
        QIcon icon = icons_->icon(QFileInfo(path));
        if (icon.isNull()) {
            icon = icons_->icon(QAbstractFileIconProvider::File);
        }
        found = iconBySuffix_.insert(suffix, icon);
    }
    return *found;
}

void Tw_rename::E_SELClick() {
    const QStringList files = quellmar::Dialogs::OpenFiles(this, quellmar::place::kRenameFiles, QString());
    if (files.isEmpty()) {
        return;
    }
    SetFiles(files);
}

quellmar::RenameOptions Tw_rename::OptionsFor(Tool tool) const {
    quellmar::RenameOptions options;
    switch (tool) {
    case Tool::Replace:
        // The whole path is searched, as typed; a new name in another folder is refused.
        options.tool = quellmar::RenameTool::Replace;
        options.search = ToPath(ui->E_SRC->text());
        options.replacement = ToPath(ui->E_DEST->text());
        if (options.search.empty()) {
            options.replacement.clear();
        }
        break;
    case Tool::Suffix:
        options.tool = quellmar::RenameTool::Suffix;
        options.suffix = ToPath(ui->E_HZ->text());
        break;
    case Tool::Text: {
        const quellmar::RenameTool tools[] = {
            quellmar::RenameTool::ToTraditional, quellmar::RenameTool::ToSimplified,
            quellmar::RenameTool::HalfWidth, quellmar::RenameTool::FixEncoding};
        const quellmar::text::Encoding encodings[] = {
            quellmar::text::Encoding::Auto, quellmar::text::Encoding::Gbk, quellmar::text::Encoding::Big5,
            quellmar::text::Encoding::ShiftJis};
        options.tool = tools[std::clamp(ui->CB_TEXTTOOL->currentIndex(), 0, 3)];
        options.encoding = encodings[std::clamp(ui->CB_ENCODING->currentIndex(), 0, 3)];
        break;
    }
    }
    return options;
}

void Tw_rename::E_REPClick() {
    if (ui->E_SRC->text().isEmpty() || ui->E_DEST->text().isEmpty()) {
        return;
    }
    Run(Tool::Replace);
}

void Tw_rename::B_ADDNClick() {
    if (ui->E_HZ->text().isEmpty()) {
        return;
    }
    Run(Tool::Suffix);
}

void Tw_rename::B_TEXTClick() {
    Run(Tool::Text);
}

void Tw_rename::Run(Tool tool) {
    using quellmar::Dialogs;
    namespace msg = quellmar::msg;
    PreviewTool(tool);
    const quellmar::RenameOptions options = OptionsFor(tool);
    std::string why;
    if (const int err = quellmar::CheckRenameTool(options.tool, why)) {
        Dialogs::Message(this,
                         QString::fromUtf8(err == ENOTSUP ? msg::kToolMissing : msg::kScriptDataMissing),
                         QString::fromStdString(why));
        return;
    }
    // The plan the preview shows, made again now: the files may have changed since.
    const std::shared_ptr<const std::vector<std::string>> paths = paths_;
    std::shared_ptr<const quellmar::RenamePlan> plan = std::make_shared<const quellmar::RenamePlan>(
        OffThread([&] { return quellmar::PlanRenames(quellmar::RenameTargets(options, *paths)); }));
    const auto freePlan = qScopeGuard([&plan] { FreeOffThread(std::move(plan)); });
    ++generation_;
    ShowPlan(plan);
    if (!plan->Ok()) {
        Dialogs::Message(this, QString::fromUtf8(msg::kRenameRefused),
                         QString::fromStdString(quellmar::RefusalDetail(*plan)));
        return;
    }
    // The batch, then its record for 撤销上次更名, both off the interface thread.
    const std::string folder = quellmar::UserConfigFolder();
    int recorded = 0;
    const quellmar::RenameOutcome outcome = OffThread([&] {
        quellmar::RenameOutcome done = quellmar::ApplyRenames(*plan);
        if (done.status == quellmar::RenameOutcome::Status::Done && done.renamed > 0) {
            recorded = folder.empty()
                           ? ENOENT
                           : quellmar::RecordBatch(folder, *plan, QDateTime::currentSecsSinceEpoch());
        }
        return done;
    });
    // What the repair before the preview told already is not told again.
    Dialogs::Notes(this, quellmar::NotesNotTold(outcome.notes, told_));
    if (outcome.status != quellmar::RenameOutcome::Status::Done) {
        // Every file has its old name again (or is named in the message): the list still holds them.
        UpdatePreview();
        Dialogs::Message(this, QString::fromUtf8(msg::kRenameFailed),
                         QString::fromStdString(quellmar::FailureDetail(outcome)));
        return;
    }
    QString note;
    if (recorded != 0) {
        note = QString::fromUtf8(msg::kUndoNotRecorded) + QStringLiteral("：") +
               QString::fromStdString(folder.empty() ? std::string(msg::kHistoryNoFolder)
                                                     : quellmar::sys::ErrorText(recorded));
    }
    SetFiles({});
    UpdateUndo();
    Dialogs::Message(this, QString::fromUtf8(msg::kRenameDone), note);
}

void Tw_rename::B_UNDOClick() {
    using quellmar::Dialogs;
    namespace msg = quellmar::msg;
    const std::string folder = quellmar::UserConfigFolder();
    const quellmar::UndoOutcome undo = OffThread([&] { return quellmar::UndoLastBatch(folder); });
    const QString detail = QString::fromStdString(quellmar::UndoDetail(undo));
    Dialogs::Notes(this, undo.notes);
    UpdatePreview();
    UpdateUndo();
    switch (undo.status) {
    case quellmar::UndoOutcome::Status::Done:
        Dialogs::Message(this, QString::fromUtf8(msg::kUndoDone), detail);
        break;
    case quellmar::UndoOutcome::Status::Nothing:
        Dialogs::Message(this, QString::fromUtf8(msg::kUndoNothing));
        break;
    default:
        Dialogs::Message(this, QString::fromUtf8(msg::kUndoFailed), detail);
        break;
    }
}

void Tw_rename::UpdateUndo() {
    ui->B_UNDO->setEnabled(quellmar::HaveBatchToUndo(quellmar::UserConfigFolder()));
}

void Tw_rename::PreviewTool(Tool tool) {
    previewTool_ = tool;
    ui->CB_ENCODING->setEnabled(OptionsFor(Tool::Text).tool == quellmar::RenameTool::FixEncoding);
    UpdatePreview();
}

void Tw_rename::UpdatePreview() {
    ++generation_;
    if (listed_ < files_.size()) {
        return; // the preview follows once the list is filled
    }
    if (files_.size() <= kLongList) {
        ShowPlan(std::make_shared<const quellmar::RenamePlan>(
            quellmar::PlanRenames(quellmar::RenameTargets(OptionsFor(previewTool_), *paths_))));
        return;
    }
    StartPlan();
}

// Plans a long list on a worker thread; a change meanwhile plans again once it is done.
void Tw_rename::StartPlan() {
    if (planning_.isRunning()) {
        planAgain_ = true;
        return;
    }
    planAgain_ = false;
    awaitingPlan_ = true;
    const std::uint64_t generation = generation_;
    const quellmar::RenameOptions options = OptionsFor(previewTool_);
    planning_ = QtConcurrent::run([paths = paths_, options]() -> std::shared_ptr<const quellmar::RenamePlan> {
        return std::make_shared<const quellmar::RenamePlan>(
            quellmar::PlanRenames(quellmar::RenameTargets(options, *paths)));
    });
    auto* watcher = new QFutureWatcher<std::shared_ptr<const quellmar::RenamePlan>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (planAgain_ || generation != generation_) {
            StartPlan();
            return;
        }
        awaitingPlan_ = false;
        ShowPlan(planning_.result());
    });
    watcher->setFuture(planning_);
}

void Tw_rename::ShowPlan(std::shared_ptr<const quellmar::RenamePlan> plan) {
    FreeOffThread(std::move(shown_));
    shown_ = std::move(plan);
    filled_ = 0;
    const std::size_t conflicts = shown_->conflicts;
    ui->L_STATUS->setStyleSheet(conflicts > 0 ? QStringLiteral("color: rgb(200, 0, 0);") : QString());
    ui->L_STATUS->setText(files_.isEmpty() || (shown_->renames == 0 && conflicts == 0)
                              ? QString()
                              : QString::fromStdString(quellmar::msg::RenameSummary(
                                    shown_->renames, conflicts, shown_->warned)));
    if (!filling_) {
        filling_ = true;
        FillPreview();
    }
}

// Sets the preview line of each listed file from the plan shown, a slice at a time for a long list.
void Tw_rename::FillPreview() {
    QElapsedTimer clock;
    clock.start();
    const int rows = std::min(ui->LB_FILES->count(), static_cast<int>(shown_->entries.size()));
    while (filled_ < rows && (rows <= kLongList || clock.elapsed() < kSliceMs)) {
        const quellmar::PlannedRename& entry = shown_->entries[static_cast<std::size_t>(filled_)];
        QListWidgetItem* item = ui->LB_FILES->item(filled_++);
        item->setData(kPreviewRole, QString::fromStdString(quellmar::PreviewLine(entry)));
        // A screen reader reads the preview line as the item's description.
        item->setData(Qt::AccessibleDescriptionRole, item->data(kPreviewRole));
        item->setData(kStateRole, static_cast<int>(StateOf(entry)));
    }
    if (filled_ < rows) {
        QTimer::singleShot(0, this, &Tw_rename::FillPreview);
        return;
    }
    filling_ = false;
}
