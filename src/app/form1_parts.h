#pragma once
// What the main window's files share: the list's columns, the window's fonts, icon and colours, and
// the status bar's drawn panels. For the files of TForm1 only.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <array>
#include <string>

#include "app/legacy_texts.h"
#include "app/qt_text.h"

namespace veskar::form1 {

enum Column { kNameColumn = 0, kOffsetColumn = 1, kPaletteColumn = 2, kDataFormatColumn = 3, kSizeColumn = 4 };
inline constexpr int kColumnCount = 5;
// The light 3-D colour of the classic desktop palette, the same whatever style the platform uses.
inline const QColor kLight3DColour(227, 227, 227);

inline QFont TahomaFont(int pixelHeight, bool bold = false)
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

inline QIcon WindowIcon()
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

struct DrawnPanel {
    int index;
    const char* text;
    QColor colour;
    int width;
};
inline const std::array<DrawnPanel, 3> kDrawnPanels = {{
    {0, kFileSizePanelText, QColor(128, 0, 128), 100},
    {2, kTotalSizePanelText, QColor(0, 128, 0), 150},
    {4, kTotalFilesPanelText, QColor(0, 0, 255), 70},
}};

}  // namespace veskar::form1
