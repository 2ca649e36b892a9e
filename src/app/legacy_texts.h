#pragma once
// The viewer's texts that users of its earlier versions know word for word: window and box captions,
// labels, menu items, column and status-bar captions, dialog filters and the few messages the list
// itself gives. They stay exactly as they have always been, misspellings included ("Programm by: "),
// so that nothing a user or a script looks for changes. Texts added since are written where they are
// used; the catalogue's own names (format names, sizes) are in src/catalogue.
#include <array>
#include <string>

namespace veskar {

// Box captions: the application's title, and the boxes of opening, previewing, exporting and inserting.
inline const char* const kApplicationTitle = "Veskar textures viewer";
inline const char* const kErrorCaption = "Error";
inline const char* const kInformationCaption = "Information";

// The main window.
inline const char* const kMainWindowCaption = "Veskar Textures Viewer (v1.1)";
inline const char* const kLoadFileLabel = "Load file";
inline const char* const kOpenButtonText = "Open";
inline const char* const kAboutButtonText = "?";
inline const std::array<const char*, 5> kListColumnCaptions = {"Name", "Offset (Hex)", "Palette", "Data format",
                                                               "Size (bytes)"};
inline const char* const kFileSizePanelText = "File size (bytes):";
inline const char* const kTotalSizePanelText = "Total size of files (bytes):";
inline const char* const kTotalFilesPanelText = "Total files:";

// The list's context menu.
inline const char* const kExportPvrItemText = "Export \"PVR\"";
inline const char* const kConvertItemText = "Convert to \"BMP/PNG\"";
inline const char* const kInsertPvrItemText = "Insert \"PVR\" texture";

// Dialogs: the Open dialog's and the insertion's file filters, the folder dialog's title.
inline const char* const kOpenDialog1Filter = "Dat files|*.dat|All files|*.*";
inline const char* const kOpenDialog2Filter = "Dat files|*.pvr|All files|*.*";
inline const char* const kSelectFolderText = "Select Folder";

// The information box ("?"): its caption and the two lines' beginnings.
inline const char* const kAboutCaption = "\"Veskar\" textures viewer";
inline const char* const kProgrammedByText = "Programm by: ";
inline const char* const kTechnicalSupportText = "Technical support by: ";

// The size sort's error for a Size text that is not an integer.
inline std::string NotAValidIntegerText(const std::string& text)
{
    return "''" + text + "'' is not a valid integer value";
}

}  // namespace veskar
