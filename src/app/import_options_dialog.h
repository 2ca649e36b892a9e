#pragma once
// The window that asks how a picture is imported into a texture whose layout can be dithered: a
// "Dither" check box (unchecked at first), OK and Cancel.
#include <QDialog>

class QCheckBox;

namespace veskar {

inline const char* const kImportOptionsCaption = "Import picture";
inline const char* const kDitherCheckBoxText = "Dither (error diffusion in the texture's stored bit depths)";

class ImportOptionsDialog : public QDialog {
public:
    ImportOptionsDialog(const QString& text, QWidget* parent);
    bool Dither() const;
    QCheckBox* DitherBox() const { return dither_; }

private:
    QCheckBox* dither_;
};

}  // namespace veskar
