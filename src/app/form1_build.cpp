#include "app/form1.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "app/accelerated_menu.h"
#include "app/form1_parts.h"
#include "app/journal_actions.h"
#include "app/status_bar.h"

// The main window's widgets, made by hand at the places and sizes the window has always had, and the
// wiring of its commands.

namespace veskar {

using namespace form1;

// The list of textures: five columns, rows of alternating colours, one row selected at a time.
void TForm1::BuildList()
{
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
}

// Under the list: the progress bar, the "Load file" box with its label, and the Open and "?" buttons.
void TForm1::BuildPathBar()
{
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(59, 457, 349, 12);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    LabeledEdit1 = new QLineEdit(this);
    LabeledEdit1->setObjectName("LabeledEdit1");
    LabeledEdit1->setGeometry(8, 474, 400, 21);
    LabeledEdit1->setReadOnly(true);
    LabeledEdit1Label = new QLabel(kLoadFileLabel, this);
    LabeledEdit1Label->setObjectName("LabeledEdit1Label");
    LabeledEdit1Label->setGeometry(8, 458, 48, 14);
    LabeledEdit1Label->setBuddy(LabeledEdit1);

    Button1 = new QPushButton(kOpenButtonText, this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(424, 471, 113, 25);

    Button2 = new QPushButton(kAboutButtonText, this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(552, 471, 27, 25);
    Button2->setFont(TahomaFont(12, true));
}

// The status bar: three drawn labels, each followed by its value.
void TForm1::BuildStatusBar()
{
    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setGeometry(0, 522 - 19, 586, 19);
    {
        std::vector<TStatusBar::Panel> panels = {{100, true, {}},  {80, false, {}}, {150, true, {}},
                                                 {100, false, {}}, {70, true, {}},  {50, false, {}}};
        // A label panel is widened when its bold text would not fit the width the layout gives it.
        const QFontMetrics bold(TahomaFont(11, true));
        for (const DrawnPanel& drawn : kDrawnPanels)
            panels[static_cast<std::size_t>(drawn.index)].width =
                std::max(drawn.width, bold.horizontalAdvance(drawn.text) + 8);
        StatusBar1->SetPanels(std::move(panels));
    }
    StatusBar1->SetDrawPanel(
        [this](QPainter& painter, int panel, const QRect& rect) { StatusBar1DrawPanel(painter, panel, rect); });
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

// The list's context menu, in its order: export and insertion, pictures, the journal, the inspector.
void TForm1::BuildContextMenu()
{
    ImageList1 = {style()->standardIcon(QStyle::SP_DialogSaveButton),
                  style()->standardIcon(QStyle::SP_FileDialogContentsView),
                  style()->standardIcon(QStyle::SP_ArrowDown)};
    PopupMenu1 = new AcceleratedMenu(this);  // every item gets a letter of its own
    PopupMenu1->setObjectName("PopupMenu1");
    ExtractPVRtexture1 = PopupMenu1->addAction(ImageList1[0], kExportPvrItemText);
    ExtractPVRtexture1->setObjectName("ExtractPVRtexture1");
    ConverttoBMP1 = PopupMenu1->addAction(ImageList1[1], kConvertItemText);
    ConverttoBMP1->setObjectName("ConverttoBMP1");
    InsertPVRtexture1 = PopupMenu1->addAction(ImageList1[2], kInsertPvrItemText);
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
}

// The tab order, and every control's and menu item's handler.
void TForm1::ConnectCommands()
{
    setTabOrder(ListView1, LabeledEdit1);
    setTabOrder(LabeledEdit1, Button1);
    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        ClearStatusLine();
        ListView1SelectItem();
    });
    connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { ListView1ColumnClick(column); });
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ContextMenuRequested(position); });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    // Every command empties the line under the list first: what it said belonged to the moment before.
    for (QAction* command : PopupMenu1->actions())
        if (!command->isSeparator())
            connect(command, &QAction::triggered, this, [this] { ClearStatusLine(); });
    connect(ExtractPVRtexture1, &QAction::triggered, this, [this] { ExtractPVRtexture1Click(); });
    connect(ConverttoBMP1, &QAction::triggered, this, [this] { ConverttoBMP1Click(); });
    connect(InsertPVRtexture1, &QAction::triggered, this, [this] { InsertPVRtexture1Click(); });
    connect(ImportPicture1, &QAction::triggered, this, [this] { ImportPicture1Click(); });
    connect(ExportAll1, &QAction::triggered, this, [this] { ExportAll1Click(); });
    connect(UndoLastChange1, &QAction::triggered, this, [this] { UndoLastChange1Click(); });
    connect(RedoLastUndo1, &QAction::triggered, this, [this] { RedoLastUndo1Click(); });
    connect(Inspect1, &QAction::triggered, this, [this] { Inspect1Click(); });
    AddBrowserCommands();
    AddPackCommands();
}

}  // namespace veskar
