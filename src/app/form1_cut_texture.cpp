// The main window's handling of a texture whose entry runs past the archive's end: no preview, a box
// that says how much is missing, and an export that says it is short.
#include "app/form1.h"
#include "display/form2.h"
#include "inspector/inspector_window.h"
#include "platform/files.h"

namespace veskar {

void TForm1::PreviewCutTexture(const SelectedRow& selected, const CutTexture& cut)
{
    SetCurrentFolder(state_.folders.base);
    DeleteTempFiles(state_.folders, state_.current);
    CurrentTexture& current = state_.current;
    current.mark = cut.mark;
    current.name = FileSafeName(selected.caption);
    const ConverterCommand command = ChooseConverter(state_.folders, selected.dataFormatText,
                                                     state_.catalogue->Values(cut.mark).width, current.name + ".pvr");
    current.previewExtension = command.previewExtension;
    current.commandLine = command.commandLine;
    // A picture of that name left from before is not this texture's.
    DeleteFileQuietly(current.PreviewPath(state_.folders));
    // What there is of it, for "Export \"PVR\"".
    ExtractCutTempPvr(state_.folders, cut, selected.caption, ArchivePath(), current);

    if (Inspector && Inspector->isVisible())
        Inspector->ShowTexture(ArchivePath(), *state_.catalogue, current.mark);
    Form2->ShowForPreview();
    Form2->Image1->show();
    popupAllowed_ = true;
    Form2->ShowNoPreview(QString::fromStdString(std::string(kNoPreviewAvailable)));
    Form2->Panel1->SetCaption(QString());
    ShowOwnMessage(dialogs_, MessageKind::Error, CutPreviewMessage(cut, ArchivePath()));
}

void TForm1::ShowExportDone(const std::string& targetPath)
{
    const bool cutPvr = state_.currentCut && state_.exportSource == state_.current.pvrFileName;
    if (!cutPvr) {
        ShowMessage(MessageKind::Information, kExtractingCompleted);
        return;
    }
    const std::int64_t written = FileStream(targetPath, FileStream::Mode::ReadShared).Size();
    ShowOwnMessage(dialogs_, MessageKind::Error, CutExportMessage(*state_.currentCut, targetPath, written));
}

}  // namespace veskar
