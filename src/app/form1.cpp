#include "app/form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "app/accelerated_menu.h"
#include "app/converter_run.h"
#include "app/edit_session.h"
#include "app/editor_launch.h"
#include "app/save_watcher.h"
#include "app/guard.h"
#include "app/import_commands.h"
#include "app/journal_actions.h"
#include "app/list_sort.h"
#include "app/status_bar.h"
#include "catalogue/entry.h"
#include "display/form2.h"
#include "inspector/inspector_window.h"
#include "platform/files.h"

namespace veskar {

namespace {

enum Column { kNameColumn = 0, kOffsetColumn = 1, kPaletteColumn = 2, kDataFormatColumn = 3, kSizeColumn = 4 };
constexpr int kColumnCount = 5;
// The light 3-D colour of the classic desktop palette, the same whatever style the platform uses.
const QColor kLight3DColour(227, 227, 227);

QFont TahomaFont(int pixelHeight, bool bold = false)
{
    // Tahoma is rare on Linux; a condensed sans keeps the texts within the widths the layout gives them.
    static const bool substituted = [] {
        QFont::insertSubstitutions("Tahoma", {"DejaVu Sans Condensed", "Liberation Sans", "Arial", "DejaVu Sans"});
        return true;
    }();
    (void)substituted;
    QFont font("Tahoma");
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QIcon WindowIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            painter.fillRect(x * 8, y * 8, 8, 8, (x + y) % 2 ? QColor(128, 0, 128) : QColor(0, 128, 0));
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, "V");
    return QIcon(pixmap);
}

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

struct DrawnPanel {
    int index;
    const char* text;
    QColor colour;
    int width;
};
const std::array<DrawnPanel, 3> kDrawnPanels = {{
    {0, "File size (bytes):", QColor(128, 0, 128), 100},
    {2, "Total size of files (bytes):", QColor(0, 128, 0), 150},
    {4, "Total files:", QColor(0, 0, 255), 70},
}};

}  // namespace

TListView::TListView(QWidget* parent) : QTableView(parent), rows_(new CatalogueModel(this))
{
    setModel(rows_);
}

QString TListView::Text(int row, int column) const { return QString::fromStdString(rows_->CellText(row, column)); }

QString TListView::HeaderText(int column) const
{
    return rows_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

template <typename Handler>
void TListView::InInput(Handler&& handler)
{
    ++inputDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{inputDepth_};
    handler();
}

void TListView::mousePressEvent(QMouseEvent* event)
{
    InInput([&] {
        if (!indexAt(event->position().toPoint()).isValid())
            clearSelection();
        QTableView::mousePressEvent(event);
    });
}

void TListView::mouseReleaseEvent(QMouseEvent* event)
{
    InInput([&] { QTableView::mouseReleaseEvent(event); });
}

void TListView::mouseMoveEvent(QMouseEvent* event)
{
    InInput([&] { QTableView::mouseMoveEvent(event); });
}

void TListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    InInput([&] { QTableView::mouseDoubleClickEvent(event); });
}

void TListView::keyPressEvent(QKeyEvent* event)
{
    // Home and End go to the first and the last row, as in a list (a table's go along the row).
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && !(event->modifiers() & Qt::ControlModifier)) {
        QKeyEvent row(event->type(), event->key(), event->modifiers() | Qt::ControlModifier, event->text(),
                      event->isAutoRepeat(), static_cast<ushort>(event->count()));
        InInput([&] { QTableView::keyPressEvent(&row); });
        event->setAccepted(row.isAccepted());
        return;
    }
    InInput([&] { QTableView::keyPressEvent(event); });
}

TForm1::TForm1(UserDialogs& dialogs, ViewerOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs), options_(std::move(options))
{
    setObjectName("Form1");
    setWindowTitle("Veskar Textures Viewer (v1.1)");
    setWindowIcon(WindowIcon());
    setFixedSize(586, 522);
    setFont(TahomaFont(11));

    ListView1 = new TListView(this);
    ListView1->setObjectName("ListView1");
    ListView1->setGeometry(8, 8, 571, 442);
    ListView1->setFont(TahomaFont(12));
    const int widths[kColumnCount] = {120, 90, 70, 180, 90};
    for (int c = 0; c < kColumnCount; ++c)
        ListView1->setColumnWidth(c, widths[c]);
    ListView1->horizontalHeader()->setSectionsClickable(true);
    ListView1->horizontalHeader()->setSortIndicatorShown(false);
    ListView1->horizontalHeader()->setHighlightSections(false);
    ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setDefaultSectionSize(QFontMetrics(ListView1->font()).height() + 4);
    ListView1->setShowGrid(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setWordWrap(false);
    ListView1->setFrameShape(QFrame::NoFrame);
    ListView1->viewport()->setCursor(Qt::PointingHandCursor);
    ListView1->setAlternatingRowColors(true);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    {
        // White rows and rows of the light 3-D colour by position; the selection stays visible when
        // the list loses the focus.
        QPalette palette = ListView1->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::AlternateBase, kLight3DColour);
        for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
            palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
        ListView1->setPalette(palette);
    }

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(59, 457, 349, 12);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    LabeledEdit1 = new QLineEdit(this);
    LabeledEdit1->setObjectName("LabeledEdit1");
    LabeledEdit1->setGeometry(8, 474, 400, 21);
    LabeledEdit1->setReadOnly(true);
    LabeledEdit1Label = new QLabel("Load file", this);
    LabeledEdit1Label->setObjectName("LabeledEdit1Label");
    LabeledEdit1Label->setGeometry(8, 458, 48, 14);
    LabeledEdit1Label->setBuddy(LabeledEdit1);

    Button1 = new QPushButton("Open", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(424, 471, 113, 25);

    Button2 = new QPushButton("?", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(552, 471, 27, 25);
    Button2->setFont(TahomaFont(12, true));

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setGeometry(0, 522 - 19, 586, 19);
    {
        std::vector<TStatusBar::Panel> panels = {{100, true, {}}, {80, false, {}}, {150, true, {}},
                                                 {100, false, {}}, {70, true, {}}, {50, false, {}}};
        // A label panel is widened when its bold text would not fit the width the layout gives it.
        const QFontMetrics bold(TahomaFont(11, true));
        for (const DrawnPanel& drawn : kDrawnPanels)
            panels[static_cast<std::size_t>(drawn.index)].width =
                std::max(drawn.width, bold.horizontalAdvance(drawn.text) + 8);
        StatusBar1->SetPanels(std::move(panels));
    }
    StatusBar1->SetDrawPanel([this](QPainter& painter, int panel, const QRect& rect) {
        StatusBar1DrawPanel(painter, panel, rect);
    });

    ImageList1 = {style()->standardIcon(QStyle::SP_DialogSaveButton),
                  style()->standardIcon(QStyle::SP_FileDialogContentsView),
                  style()->standardIcon(QStyle::SP_ArrowDown)};
    PopupMenu1 = new AcceleratedMenu(this);  // every item gets a letter of its own
    PopupMenu1->setObjectName("PopupMenu1");
    ExtractPVRtexture1 = PopupMenu1->addAction(ImageList1[0], "Export \"PVR\"");
    ExtractPVRtexture1->setObjectName("ExtractPVRtexture1");
    ConverttoBMP1 = PopupMenu1->addAction(ImageList1[1], "Convert to \"BMP/PNG\"");
    ConverttoBMP1->setObjectName("ConverttoBMP1");
    InsertPVRtexture1 = PopupMenu1->addAction(ImageList1[2], "Insert \"PVR\" texture");
    InsertPVRtexture1->setObjectName("InsertPVRtexture1");
    PopupMenu1->addSeparator();
    ImportPicture1 = PopupMenu1->addAction("Import picture...");
    ImportPicture1->setObjectName("ImportPicture1");
    ExportAll1 = PopupMenu1->addAction("Export all...");
    ExportAll1->setObjectName("ExportAll1");
    PopupMenu1->addSeparator();
    UndoLastChange1 = PopupMenu1->addAction(kUndoLastChangeText);
    UndoLastChange1->setObjectName("UndoLastChange1");
    RedoLastUndo1 = PopupMenu1->addAction(kRedoLastUndoText);
    RedoLastUndo1->setObjectName("RedoLastUndo1");
    // The inspector, behind its own separator.
    PopupMenu1->addSeparator()->setObjectName("InspectSeparator");
    Inspect1 = PopupMenu1->addAction("Inspect...");
    Inspect1->setObjectName("Inspect1");

    setTabOrder(ListView1, LabeledEdit1);
    setTabOrder(LabeledEdit1, Button1);
    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ListView1SelectItem(); });
    connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { ListView1ColumnClick(column); });
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ContextMenuRequested(position); });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    connect(ExtractPVRtexture1, &QAction::triggered, this, [this] { ExtractPVRtexture1Click(); });
    connect(ConverttoBMP1, &QAction::triggered, this, [this] { ConverttoBMP1Click(); });
    connect(InsertPVRtexture1, &QAction::triggered, this, [this] { InsertPVRtexture1Click(); });
    connect(ImportPicture1, &QAction::triggered, this, [this] { ImportPicture1Click(); });
    connect(ExportAll1, &QAction::triggered, this, [this] { ExportAll1Click(); });
    connect(UndoLastChange1, &QAction::triggered, this, [this] { UndoLastChange1Click(); });
    connect(RedoLastUndo1, &QAction::triggered, this, [this] { RedoLastUndo1Click(); });
    connect(Inspect1, &QAction::triggered, this, [this] { Inspect1Click(); });
    AddBrowserCommands();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    FormCreate();
    connect(Form2, &TForm2::PictureDoubleClicked, this, [this] { Inspect1Click(); });
    SetUpEditing();
}

TForm1::~TForm1() { delete Edits; }

void TForm1::FormCreate()
{
    RunGuarded(dialogs_, [&] {
        state_.folders.base = CurrentFolder();
        if (Form2 == nullptr)
            Form2 = new TForm2(this);
    });
}

void TForm1::FormClose()
{
    RunGuarded(dialogs_, [&] {
        Edits->StopAll();
        DeleteTempFiles(state_.folders, state_.current);
        Form2->hide();
    });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A running "Export all..." is cancelled and ends without a box; the program exits after it.
    if (exportStop_) {
        exportStop_->windowClosed = true;
        exportStop_->cancel = true;
    }
    FormClose();
    event->accept();
}

void TForm1::ShowMessage(MessageKind kind, std::string_view text)
{
    dialogs_.Message(kind, kind == MessageKind::Error ? kErrorCaption : kInformationCaption, DisplayText(text));
}

std::string TForm1::ArchivePath() const { return LabeledEdit1->text().toStdString(); }

QStringList TForm1::ConverterFolders() const
{
    if (!options_.converterFolders.isEmpty())
        return options_.converterFolders;
    // VESKAR_CONVERTER_FOLDER: where an install puts the converters, relative to the viewer's folder.
    const QString own = QCoreApplication::applicationDirPath();
    return {own, QDir::cleanPath(own + "/" VESKAR_CONVERTER_FOLDER), Text(state_.folders.base)};
}

void TForm1::Button1Click()
{
    RunGuarded(dialogs_, [&] {
        const std::optional<QString> path = dialogs_.OpenFile("OpenDialog1", kOpenDialog1Filter);
        if (path)
            OpenArchive(*path);
    });
}

void TForm1::OpenArchive(const QString& path)
{
    RunGuarded(dialogs_, [&] {
        SetCurrentFolder(state_.folders.base);
        LabeledEdit1->setText(path);
        state_.archiveFileName = FileNamePart(path.toStdString());
        DeleteTempFiles(state_.folders, state_.current);
        Edits->StopAll();

        ListView1->Rows().Clear();
        state_.catalogue = TextureCatalogue{};
        ++state_.catalogueGeneration;
        RecoverOnOpen(dialogs_, state_.folders, ArchivePath());

        IndexFileResult index = LoadIndexFile(state_.folders.System(), ArchivePath());
        state_.archiveFileName = index.archiveFileName;
        state_.indexLoaded = index.indexLoaded;
        if (!index.indexLoaded) {
            Form2->HideUnsupported();
            popupAllowed_ = false;
            ShowMessage(MessageKind::Error, UnsupportedArchiveMessage(state_.archiveFileName));
            return;
        }

        state_.catalogue = ReadEntryHeaders(ArchivePath(), index.offsets);
        ++state_.catalogueGeneration;
        FillCatalogueList();

        Form2->ShowLoaded();

        StatusBar1->SetPanelText(1, QString::number(state_.catalogue.archiveSize));
        StatusBar1->SetPanelText(3, Text(FloatToText(state_.catalogue.totalSize)));
        StatusBar1->SetPanelText(5, QString::number(ListView1->rowCount()));
    });
    FollowArchiveInBrowser();
}

void TForm1::FillCatalogueList()
{
    const int count = static_cast<int>(state_.catalogue.Count());
    // An empty catalogue makes an empty list; the progress bar has nothing to count.
    if (count > 0) {
        ProgressBar1->setRange(0, count - 1);
        ProgressBar1->setValue(0);
        ProgressBar1->show();
    }
    ListView1->Rows().SetCatalogue(state_.catalogue);
    if (count > 0)
        ProgressBar1->setValue(count - 1);
    ProgressBar1->hide();
}

void TForm1::Button2Click()
{
    RunGuarded(dialogs_, [&] { dialogs_.Message(MessageKind::Information, kAboutCaption, InformationText()); });
}

QString TForm1::InformationText()
{
    return DisplayText("Programm by: the Veskar textures viewer project\r\r"
                       "Technical support by: the project's README.md");
}

void TForm1::StatusBar1DrawPanel(QPainter& painter, int panel, const QRect& rect)
{
    painter.setFont(TahomaFont(11, true));
    for (const DrawnPanel& drawn : kDrawnPanels) {
        if (drawn.index != panel)
            continue;
        painter.setPen(drawn.colour);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, drawn.text);
    }
}

// ---- The list: selection, preview, sorting, context menu ----

int TForm1::SelectedListRow() const
{
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::string TForm1::CellText(int row, int column) const { return ListView1->Rows().CellText(row, column); }

void TForm1::RunConverter(const ConverterCommand& command)
{
    const QString program = FindConverter(Text(command.program), ConverterFolders());
    QStringList arguments;
    for (const std::string& argument : command.arguments)
        arguments << Text(argument);
    if (program.isEmpty() || !RunConverterProcess(program, arguments, Text(state_.folders.base)))
        ShowMessage(MessageKind::Error, ConverterNotFoundMessage(command.commandLine));
}

void TForm1::ListView1SelectItem()
{
    if (reordering_)
        return;
    const int row = SelectedListRow();
    if (row < 0)
        return;
    const SelectedRow selected{CellText(row, kNameColumn), CellText(row, kOffsetColumn),
                               CellText(row, kDataFormatColumn)};
    if (!ListView1->InInputHandler()) {
        PreviewSelectedRow(selected);
        return;
    }
    // Selected by a click or a key: previewed as soon as the view's handler has returned. A preview of
    // an archive that was replaced meanwhile is dropped.
    const std::uint64_t generation = state_.catalogueGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, selected, generation] {
            if (generation == state_.catalogueGeneration)
                PreviewSelectedRow(selected);
        },
        Qt::QueuedConnection);
}

void TForm1::PreviewSelectedRow(const SelectedRow& selected)
{
    RunGuarded(dialogs_, [&] {
        const std::uint64_t generation = state_.catalogueGeneration;
        state_.currentCut = FindCutTexture(state_.catalogue, FindMark(state_.catalogue.offsets, selected.offsetText),
                                           ArchiveLengthNow(ArchivePath(), state_.catalogue.archiveSize));
        if (state_.currentCut) {
            PreviewCutTexture(selected, *state_.currentCut);
            return;
        }
        PreviewTexture(state_.folders, state_.catalogue, selected, ArchivePath(), state_.current,
                       [this](const ConverterCommand& command) { RunConverter(command); });
        // An archive opened during the converter's wait replaced the catalogue and emptied the
        // display; this preview belongs to the old one and shows nothing.
        if (generation != state_.catalogueGeneration)
            return;
        // An open inspector follows the preview.
        if (Inspector && Inspector->isVisible())
            Inspector->ShowTexture(ArchivePath(), state_.catalogue, state_.current.mark);

        Form2->ShowForPreview();
        Form2->Image1->show();
        popupAllowed_ = true;

        const std::string preview = state_.current.PreviewPath(state_.folders);
        if (!FileExists(preview)) {
            Form2->ShowNoPreview(Text(std::string(kNoPreviewAvailable)));
            return;
        }
        const TextureCatalogue& catalogue = state_.catalogue;
        const int mark = state_.current.mark;
        QString sizeText;
        if (mark >= 0 && static_cast<std::size_t>(mark) < catalogue.Count())
            sizeText = Text(catalogue.widths[static_cast<std::size_t>(mark)] + " x " +
                            catalogue.heights[static_cast<std::size_t>(mark)]);
        Form2->ShowPicture(Text(preview), sizeText);
    });
}

void TForm1::ListView1ColumnClick(int column)
{
    RunGuarded(dialogs_, [&] {
        const int count = ListView1->rowCount();
        std::vector<int> order;
        if (column == kNameColumn) {
            std::vector<QString> names;
            names.reserve(static_cast<std::size_t>(count));
            for (int r = 0; r < count; ++r)
                names.push_back(ListView1->Text(r, kNameColumn));
            order = SortedOrder(count, [&](int a, int b) {
                return QString::localeAwareCompare(names[static_cast<std::size_t>(a)],
                                                   names[static_cast<std::size_t>(b)]);
            });
        } else if (column == kOffsetColumn || column == kSizeColumn) {
            std::vector<std::string> texts;
            for (int r = 0; r < count; ++r)
                texts.push_back(CellText(r, column));
            const auto compare = column == kOffsetColumn ? CompareOffsetTexts : CompareSizeTexts;
            order = SortedOrder(count, [&](int a, int b) {
                return compare(texts[static_cast<std::size_t>(a)], texts[static_cast<std::size_t>(b)]);
            });
        } else {
            return;
        }
        ApplyRowOrder(order);
    });
}

void TForm1::ApplyRowOrder(const std::vector<int>& order)
{
    const int selected = SelectedListRow();
    int selectedAt = -1;
    for (std::size_t r = 0; r < order.size(); ++r)
        if (order[r] == selected)
            selectedAt = static_cast<int>(r);
    reordering_ = true;
    ListView1->Rows().Reorder(order);
    // The selected texture stays selected where it went; that is no new selection.
    if (selectedAt >= 0)
        ListView1->selectRow(selectedAt);
    else
        ListView1->clearSelection();
    reordering_ = false;
}

void TForm1::ContextMenuRequested(const QPoint& position)
{
    if (!popupAllowed_)
        return;
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(position));
}

void TForm1::PopupMenu1Popup()
{
    RunGuarded(dialogs_, [&] {
        ConverttoBMP1->setEnabled(FileExists(state_.current.PreviewPath(state_.folders)));
        ExtractPVRtexture1->setEnabled(true);
        InsertPVRtexture1->setEnabled(true);
        UndoLastChange1->setEnabled(HasChangeToUndo(state_.folders, ArchivePath()));
        RedoLastUndo1->setEnabled(HasUndoToRedo(state_.folders, ArchivePath()));
    });
}

// ---- The inspector ----

void TForm1::Inspect1Click()
{
    RunGuarded(dialogs_, [&] {
        if (state_.current.mark < 0)
            return;
        if (!Inspector) {
            Inspector = new InspectorWindow(this);
            connect(Inspector, &InspectorWindow::EditRequested, this, [this](int mark) { EditRow(mark); });
        }
        Inspector->ShowTexture(ArchivePath(), state_.catalogue, state_.current.mark);
        Inspector->show();
        Inspector->raise();
        Inspector->activateWindow();
    });
}

// ---- Export and insertion ----

void TForm1::ExtractPVRtexture1Click()
{
    RunGuarded(dialogs_, [&] {
        state_.exportSource = state_.current.pvrFileName;
        state_.exportFolder.clear();
        ExportToFolder();
    });
}

void TForm1::ConverttoBMP1Click()
{
    RunGuarded(dialogs_, [&] {
        state_.exportSource = state_.current.name + state_.current.previewExtension;
        ExportToFolder();
    });
}

void TForm1::ExportToFolder()
{
    if (!DirectoryExists(state_.exportFolder))
        state_.exportFolder.clear();
    const std::optional<QString> chosen = dialogs_.SelectFolder(kSelectFolderText, Text(state_.exportFolder));
    if (!chosen)
        return;
    std::string folder = chosen->toStdString();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    state_.exportFolder = folder;
    const std::string target = ExportTargetName(state_.exportFolder, state_.archiveFileName, state_.exportSource);
    ExportCopy(state_.folders.Temp() + state_.exportSource, target);
    ShowExportDone(target);
}

void TForm1::InsertPVRtexture1Click()
{
    RunGuarded(dialogs_, [&] {
        const std::optional<QString> path = dialogs_.OpenFile("OpenDialog2", kOpenDialog2Filter);
        if (path)
            InsertPvrTexture(*path);
    });
}

void TForm1::UndoLastChange1Click()
{
    RunGuarded(dialogs_, [&] {
        const std::vector<int> rows = UndoableRows(state_.folders, ArchivePath());
        if (const std::optional<std::string> undone = UndoLastChange(dialogs_, state_.folders, ArchivePath()))
            JournalChanged(*undone, rows);
    });
}

void TForm1::RedoLastUndo1Click()
{
    RunGuarded(dialogs_, [&] {
        const std::vector<int> rows = RedoableRows(state_.folders, ArchivePath());
        if (const std::optional<std::string> redone = RedoLastUndo(dialogs_, state_.folders, ArchivePath()))
            JournalChanged(*redone, rows);
    });
}

void TForm1::JournalChanged(const std::string& message, const std::vector<int>& rows)
{
    NoteRowsWritten(rows);
    ListView1SelectItem();
    ShowOwnMessage(dialogs_, MessageKind::Information, message);
}

void TForm1::InsertPvrTexture(const QString& pvrPath)
{
    const int row = SelectedListRow();
    if (row < 0)
        return;
    std::string refusal;
    const InsertResult result =
        veskar::InsertPvrTexture(state_.folders, ArchivePath(), state_.catalogue, CellText(row, kOffsetColumn),
                                 CellText(row, kSizeColumn), pvrPath.toStdString(), &refusal);
    if (result == InsertResult::SizesDoNotMatch)
        ShowMessage(MessageKind::Error, kSizesDoNotMatch);
    else if (result == InsertResult::WouldOverwrite)
        ShowOwnMessage(dialogs_, MessageKind::Error, refusal);
    else {
        NoteRowsWritten({FindMark(state_.catalogue.offsets, CellText(row, kOffsetColumn))});
        ShowMessage(MessageKind::Information, kInsertingCompleted);
    }
}

// ---- Edited pictures (import_commands.h) ----

void TForm1::ImportPicture1Click()
{
    RunGuarded(dialogs_, [&] {
        const int row = SelectedListRow();
        if (row < 0)
            return;
        const int mark = FindMark(state_.catalogue.offsets, CellText(row, kOffsetColumn));
        // The new texture shows before the box that tells of it.
        ImportPictureCommand(dialogs_, state_.folders, state_.catalogue, ArchivePath(), mark, [this, mark] {
            NoteRowsWritten({mark});
            ListView1SelectItem();
        });
    });
}

void TForm1::ExportAll1Click()
{
    RunGuarded(dialogs_, [&] {
        ExportAllStop stop;
        exportStop_ = &stop;
        struct Leave {
            ExportAllStop*& running;
            ~Leave() { running = nullptr; }
        } leave{exportStop_};
        ExportAllCommand(dialogs_, state_.folders, state_.catalogue, ArchivePath(), state_.exportFolder, &stop);
        // The window was closed during the export: nothing is left to wait for.
        if (stop.windowClosed)
            QCoreApplication::quit();
    });
}

}  // namespace veskar
