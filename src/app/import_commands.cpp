#include "app/import_commands.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/edit_session.h"
#include "operations/batch.h"
#include "operations/copies.h"
#include "operations/import.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// "PIXEL FORMAT, DATA FORMAT" of the entry when its layout is one that dithering changes (16-bit
// direct in ARGB1555, RGB565, ARGB4444 or RGB555, or palettised); nothing otherwise, or when the
// entry cannot be read (the import then says why).
std::optional<std::string> DitherableLayout(const std::string& archivePath, const TextureCatalogue& catalogue, int mark)
{
    try {
        const EntryTexture t = ReadEntryTexture(archivePath, catalogue, mark);
        if (!t.layout)
            return std::nullopt;
        const std::uint8_t pf = t.header.pixelFormat;
        const bool direct = t.layout->kind == pvr::Kind::Twiddled || t.layout->kind == pvr::Kind::Linear;
        const bool sixteenBit = pf == pvr::pixel::Argb1555 || pf == pvr::pixel::Rgb565 || pf == pvr::pixel::Argb4444 ||
                                pf == pvr::pixel::Rgb555;
        if (!pvr::IsPalettised(t.header.dataFormat) && !(direct && sixteenBit))
            return std::nullopt;
        return PixelFormatName(pf) + ", " + DataFormatName(t.header.dataFormat);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Carries the worker's progress to the window's thread: its signals are emitted on the worker and
// received through queued connections.
class ExportAllSignals : public QObject {
    Q_OBJECT
signals:
    void rowDone(int done, int total);
    void finished();
};

namespace {

bool ImportWithCopiesCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                             const std::string& archivePath, int mark, const std::string& picturePath,
                             const std::vector<int>& copies,
                             const std::function<void(const std::vector<int>& rows)>& showChanged)
{
    PictureChange how;
    how.copies = copies;
    const PictureChangeResult r = WritePictureChange(folders, archivePath, catalogue, mark, ReadPicture(picturePath), how);
    std::string text = "Texture \"" + r.name + "\" (row " + std::to_string(mark) + ") unchanged: the picture equals it";
    if (!r.unchanged) {
        const bool one = r.copies.size() == 1;
        if (showChanged) {
            std::vector<int> rows{mark};
            rows.insert(rows.end(), r.copies.begin(), r.copies.end());
            showChanged(rows);
        }
        text = "Imported " + picturePath + " into texture \"" + r.name + "\" (row " + std::to_string(mark) +
               ") and its " + std::to_string(r.copies.size()) + (one ? " identical copy (row " : " identical copies (rows ") +
               RowList(r.copies) + "): " + std::to_string(r.bytes) + " bytes each";
        if (r.psnr) {
            text += ", " + PsnrText(*r.psnr);
        }
    }
    dialogs.Message(MessageKind::Information, kInformationCaption, DisplayText(text));
    return !r.unchanged;
}

}  // namespace

bool ImportPictureCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                          const std::string& archivePath, int mark,
                          const std::function<void(const std::vector<int>& rows)>& showChanged)
{
    if (mark < 0 || static_cast<std::size_t>(mark) >= catalogue.Count())
        return false;
    const std::optional<QString> picture = dialogs.OpenFile("OpenDialog3", kImportPictureFilter);
    if (!picture)
        return false;
    ImportOptions options;
    if (const std::optional<std::string> layout = DitherableLayout(archivePath, catalogue, mark)) {
        const std::optional<bool> dither = dialogs.AskDither(
            Text("Import " + picture->toStdString() + " into texture \"" + catalogue.names[static_cast<std::size_t>(mark)] +
                 "\" (row " + std::to_string(mark) + ", " + *layout + ")."));
        if (!dither)
            return false;
        options.dither = *dither;
    }
    try {
        // A texture with identical copies: the user says whether they are written too.
        if (const std::vector<int> copies = IdenticalCopiesOf(archivePath, catalogue, mark);
            AskWriteCopies(dialogs, catalogue.names[static_cast<std::size_t>(mark)], copies))
            return ImportWithCopiesCommand(dialogs, folders, catalogue, archivePath, mark, picture->toStdString(), copies,
                                           showChanged);
        const ImportResult r = ImportPicture(folders, archivePath, catalogue, mark, picture->toStdString(), options);
        // The new texture is shown before the box that tells of it.
        if (!r.unchanged && showChanged)
            showChanged({mark});
        ShowOwnMessage(dialogs, MessageKind::Information, r.text);
        return !r.unchanged;
    } catch (const ImportRefused& e) {
        ShowOwnMessage(dialogs, MessageKind::Error, e.what());
    } catch (const pvr::PictureError& e) {
        ShowOwnMessage(dialogs, MessageKind::Error, e.what());
    }
    return false;
}

void ExportAllCommand(UserDialogs& dialogs, const WorkFolders& folders, const TextureCatalogue& catalogue,
                      const std::string& archivePath, const std::string& preselectedFolder, ExportAllStop* stop)
{
    const std::optional<QString> chosen =
        dialogs.SelectFolder("Select Folder", DirectoryExists(preselectedFolder) ? Text(preselectedFolder) : QString());
    if (!chosen)
        return;
    std::string folder = chosen->toStdString();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    const int total = static_cast<int>(catalogue.Count());
    const std::unique_ptr<ProgressReporter> progress = dialogs.StartProgress(
        kExportAllCaption, Text("Exporting " + std::to_string(total) + " textures into " + folder), total);

    // The worker reads its own copies: the window may open another archive meanwhile.
    const TextureCatalogue textures = catalogue;
    ExportAllStop ownStop;
    std::atomic<bool>& cancel = stop ? stop->cancel : ownStop.cancel;
    ExportAllResult result;
    std::string failure;
    ExportAllSignals relay;
    QObject receiver;
    QEventLoop loop;
    QObject::connect(&relay, &ExportAllSignals::rowDone, &receiver,
                     [&](int done, int all) {
                         progress->SetProgress(done, all);
                         if (progress->Cancelled())
                             cancel = true;
                     },
                     Qt::QueuedConnection);
    QObject::connect(&relay, &ExportAllSignals::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &receiver, [&] {
        if (progress->Cancelled())
            cancel = true;
    });
    poll.start(100);

    std::thread worker([&] {
        try {
            ExportAllOptions options;
            options.cancel = &cancel;
            options.rowDone = [&](const ExportRow&, std::size_t done, std::size_t all) {
                emit relay.rowDone(static_cast<int>(done), static_cast<int>(all));
            };
            result = ExportAll(folders, archivePath, textures, folder, options);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        emit relay.finished();
    });
    loop.exec();
    worker.join();
    poll.stop();

    // The window was closed meanwhile: what was written stays, and nothing more is shown.
    if (stop && stop->windowClosed)
        return;
    if (!failure.empty()) {
        ShowOwnMessage(dialogs, MessageKind::Error, failure);
        return;
    }
    std::string text = std::to_string(result.written) + " of " + std::to_string(total) + " textures written into " +
                       folder + " (list: " + result.tablePath + ")";
    if (result.cancelled)
        text += "\nCancelled: the textures written so far were kept.";
    if (result.stopped)
        text += "\nStopped: there is no space left for the files (" + result.stopError + "). The other " +
                std::to_string(result.notTried) + " textures were not tried; free some space and export again.";
    if (result.failed > 0) {
        text += "\n" + std::to_string(result.failed) + " failed" +
                (result.failures.size() < result.failed ? " (the first " + std::to_string(result.failures.size()) + ")" : "") +
                ":";
        for (const ExportRow& row : result.failures)
            text += "\nrow " + std::to_string(row.row) + " \"" + textures.names[row.row] + "\": " + row.error;
    }
    ShowOwnMessage(dialogs, result.failed == 0 && !result.stopped ? MessageKind::Information : MessageKind::Error, text);
}

}  // namespace veskar

#include "import_commands.moc"
