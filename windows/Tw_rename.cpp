#include "windows/Tw_rename.h"
#include "ui_Tw_rename.h"

#include "engine/messages.h"
#include "engine/rename.h"
#include "windows/command.h"
#include "windows/dialogs.h"
#include "windows/openfiles.h"
#include "windows/settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidgetItem>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

namespace {

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string ToPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// The line under a listed file: what it becomes, or why it cannot.
QString PreviewText(const QString& from, const QString& to, quellmar::RenameMark mark) {
    using quellmar::RenameMark;
    if (mark == RenameMark::Unchanged) {
        return QStringLiteral("不变");
    }
    if (mark == RenameMark::SourceMissing) {
        return QStringLiteral("冲突：文件已不存在");
    }
    // The new name alone when the file stays in its folder, else the whole new path. A conflict
    // says what it is first: in a narrow list the end of the line is what is cut.
    const QFileInfo target(to);
    const QString shown =
        QStringLiteral("→ ") + (target.path() == QFileInfo(from).path() ? target.fileName() : to);
    switch (mark) {
    case RenameMark::TargetExists:
        return QStringLiteral("冲突：已有同名文件 ") + shown;
    case RenameMark::SameTarget:
        return QStringLiteral("冲突：与前面的文件同名 ") + shown;
    case RenameMark::FolderMissing:
        return QStringLiteral("冲突：目标文件夹不存在 ") + shown;
    default:
        return shown;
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
    // Files dropped on the list replace it, as a choice with 选 取 does.
    ui->LB_FILES->viewport()->setAcceptDrops(true);
    ui->LB_FILES->viewport()->installEventFilter(this);

    // The preview follows the tool whose texts are being edited.
    for (QLineEdit* edit : {ui->E_SRC, ui->E_DEST, ui->E_HZ}) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { PreviewTool(edit == ui->E_HZ); });
    }

    quellmar::ConnectCommand(ui->E_SEL, &QPushButton::clicked, this, &Tw_rename::E_SELClick);
    quellmar::ConnectCommand(ui->E_REP, &QPushButton::clicked, this, &Tw_rename::E_REPClick);
    quellmar::ConnectCommand(ui->B_ADDN, &QPushButton::clicked, this, &Tw_rename::B_ADDNClick);
}

Tw_rename::~Tw_rename() = default;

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
    if (event->type() == QEvent::FocusIn &&
        (watched == ui->E_SRC || watched == ui->E_DEST || watched == ui->E_HZ)) {
        PreviewTool(watched == ui->E_HZ);
    }
    return QDialog::eventFilter(watched, event);
}

void Tw_rename::showEvent(QShowEvent* event) {
    // The files may have changed since the list was filled.
    UpdatePreview();
    QDialog::showEvent(event);
}

void Tw_rename::SetFiles(const QStringList& files) {
    ui->LB_FILES->clear();
    for (const QString& file : files) {
        auto* item = new QListWidgetItem(IconFor(file), file);
        item->setToolTip(file);
        ui->LB_FILES->addItem(item);
    }
    UpdatePreview();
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

std::string Tw_rename::Replaced(const std::string& path) const {
    const QString search = ui->E_SRC->text();
    const QString replacement = ui->E_DEST->text();
    if (search.isEmpty() || replacement.isEmpty()) {
        return {};
    }
    // The whole path is searched, so a match in a directory name moves the file to another
    // directory, or fails when that directory does not exist.
    return quellmar::ReplaceFirst(path, ToPath(search), ToPath(replacement));
}

std::string Tw_rename::Suffixed(const std::string& path) const {
    const QString suffix = ui->E_HZ->text();
    return suffix.isEmpty() ? std::string() : path + ToPath(suffix);
}

void Tw_rename::E_REPClick() {
    if (ui->E_SRC->text().isEmpty() || ui->E_DEST->text().isEmpty()) {
        return;
    }
    RenameAll([this](const std::string& path) { return Replaced(path); });
}

void Tw_rename::B_ADDNClick() {
    if (ui->E_HZ->text().isEmpty()) {
        return;
    }
    RenameAll([this](const std::string& path) { return Suffixed(path); });
}

void Tw_rename::RenameAll(const std::function<std::string(const std::string&)>& target) {
    std::vector<quellmar::RenameItem> items;
    for (int row = 0; row < ui->LB_FILES->count(); ++row) {
        const std::string from = ToPath(ui->LB_FILES->item(row)->text());
        items.push_back({from, target(from)});
    }
    // Never onto an existing name; the captions keep the old names, so a repeated run fails at the
    // first file renamed.
    const quellmar::RenameRun run = quellmar::RenameAll(items);
    if (run.failed) {
        UpdatePreview();
        quellmar::Dialogs::Message(this, QString::fromUtf8(quellmar::msg::kRenameFailed),
                                   QString::fromStdString(quellmar::FailureDetail(items, run)));
        return;
    }
    quellmar::Dialogs::Message(this, QString::fromUtf8(quellmar::msg::kRenameDone));
    ui->LB_FILES->clear();
}

void Tw_rename::PreviewTool(bool suffix) {
    previewSuffix_ = suffix;
    UpdatePreview();
}

void Tw_rename::UpdatePreview() {
    std::vector<quellmar::RenameItem> items;
    for (int row = 0; row < ui->LB_FILES->count(); ++row) {
        const std::string from = ToPath(ui->LB_FILES->item(row)->text());
        items.push_back({from, previewSuffix_ ? Suffixed(from) : Replaced(from)});
    }
    const std::vector<quellmar::RenameMark> marks = quellmar::PreviewRenames(items);
    for (int row = 0; row < ui->LB_FILES->count(); ++row) {
        const auto i = static_cast<std::size_t>(row);
        QListWidgetItem* item = ui->LB_FILES->item(row);
        const quellmar::RenameMark mark = marks[i];
        PreviewState state = PreviewState::Conflict;
        if (mark == quellmar::RenameMark::Ok) {
            state = PreviewState::Renamed;
        } else if (mark == quellmar::RenameMark::Unchanged) {
            state = PreviewState::Unchanged;
        }
        item->setData(kPreviewRole, PreviewText(item->text(), FromPath(items[i].to), mark));
        // A screen reader reads the preview line as the item's description.
        item->setData(Qt::AccessibleDescriptionRole, item->data(kPreviewRole));
        item->setData(kStateRole, static_cast<int>(state));
    }
}
