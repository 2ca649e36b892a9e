/*
 * Makes the open archive's emulator names on one worker thread, looks dropped pictures up on that
 * thread, and hands each result back to the object's own thread through a queued call. SetArchive
 * and ArchiveWritten raise a generation counter. Each job carries the generation it was posted
 * under, and a result from an older generation is dropped when it arrives. The worker keeps the
 * last names it made together with their generation, so Want and FindDumps in the same generation
 * share one pass over the archive. The worker itself touches only made_, madeGeneration_ and,
 * under mutex_, the queue and its flags.
 */
#include "gallery/pack_names_service.h"

#include <QMetaObject>
#include <cmath>
#include <cstdio>

#include "inspector/inspector_model.h"

namespace veskar {

namespace {

// The row indexes catalogue.names directly, so it must come from a match on this same catalogue.
std::string RowText(const TextureCatalogue& catalogue, int row)
{
    return "\"" + PrintableName(catalogue.names[static_cast<std::size_t>(row)]) + "\" (row " + std::to_string(row) +
           ")";
}

// A match by name is reported as such. A picture match with no PSNR or an infinite one (identical
// pixels) is exact. Any other PSNR is printed to two decimals, so 41.237 gives "PSNR 41.24 dB".
std::string HowFound(const PictureMatch& match)
{
    if (match.byName)
        return "by its name";
    if (!match.psnr || std::isinf(*match.psnr))
        return "by its picture (exact)";
    char text[64];
    std::snprintf(text, sizeof text, "by its picture (PSNR %.2f dB)", *match.psnr);
    return text;
}

}  // namespace

std::string DumpLookupText(const DumpLookup& lookup, const TextureCatalogue& catalogue,
                           const std::string& archiveFileName)
{
    // find_last_of gives npos when there is no slash, and npos + 1 wraps to 0, so "a/b/c.png"
    // gives "c.png" and "c.png" stays whole.
    const std::string file = lookup.path.substr(lookup.path.find_last_of('/') + 1);
    if (!lookup.error.empty())
        return file + " was not looked up: " + lookup.error;
    // kDumpPsnr is cut to a whole number of decibels for this sentence only.
    if (lookup.matches.empty())
        return "No texture of " + archiveFileName + " is " + file +
               ": its name is none of the textures' emulator names, and no texture of its sides comes within " +
               std::to_string(static_cast<int>(kDumpPsnr)) + " dB of its picture.";
    const PictureMatch& first = lookup.matches.front();
    if (lookup.matches.size() == 1)
        return file + " is texture " + RowText(catalogue, first.row) + ", found " + HowFound(first) + ".";
    std::string rows;
    // Only the first eight rows are listed. With eleven matches the text names eleven textures,
    // gives eight rows and ends them with ", ...".
    for (std::size_t i = 0; i < lookup.matches.size() && i < 8; ++i)
        rows += (i ? ", " : "") + std::to_string(lookup.matches[i].row);
    if (lookup.matches.size() > 8)
        rows += ", ...";
    return file + " is " + std::to_string(lookup.matches.size()) + " textures (rows " + rows + "), found " +
           HowFound(first) + ": showing the first, " + RowText(catalogue, first.row) + ".";
}

// Remote URLs are skipped, and the dropped order is kept.
std::vector<std::string> DroppedPictures(const QList<QUrl>& urls)
{
    std::vector<std::string> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && IsPackPictureName(url.toLocalFile().toStdString()))
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

std::optional<std::uint32_t> HashOfTypedName(const QString& text)
{
    // Surrounding spaces are ignored, and any text with a slash is treated as a path rather than a
    // name.
    QString name = text.trimmed();
    if (name.isEmpty() || name.contains('/'))
        return std::nullopt;
    // A bare hash is read as the dump of that name would be.
    if (!name.contains('.'))
        name += ".png";
    const std::string utf8 = name.toStdString();
    if (!IsPackPictureName(utf8))
        return std::nullopt;
    // By this point "1a2b3c4" has become "1a2b3c4.png" and passed the same name test as a dropped
    // file.
    return HashOfPackFileName(utf8);
}

// worker_ is the last member declared, so the mutex, the condition variables and the queue already
// exist when the thread starts Run.
PackNamesService::PackNamesService(QObject* parent) : QObject(parent), worker_([this] { Run(); }) {}

PackNamesService::~PackNamesService()
{
    {
        const std::lock_guard lock(mutex_);
        // Clearing the queue under the lock means queued jobs never run. A job already running
        // finishes before join returns.
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

void PackNamesService::SetArchive(const std::string& archivePath, std::shared_ptr<const TextureCatalogue> catalogue)
{
    // With no catalogue the path is emptied too, so Want and FindDumps see no archive at all.
    archivePath_ = catalogue != nullptr ? archivePath : std::string();
    catalogue_ = std::move(catalogue);
    ArchiveWritten();
}

void PackNamesService::ArchiveWritten()
{
    // Any job still in flight now carries an older generation, and its queued callback returns
    // without effect. making_ is reset so the next Want starts a fresh pass.
    ++generation_;
    names_.reset();
    making_ = false;
}

void PackNamesService::Want()
{
    if (names_ || making_ || catalogue_ == nullptr)
        return;
    making_ = true;
    // The generation, the path and a shared catalogue are captured by value, so the worker never
    // reads members that the object's thread may change.
    const std::uint64_t generation = generation_;
    Post([this, generation, path = archivePath_, catalogue = Snapshot()] {
        std::shared_ptr<const ArchivePackNames> names;
        try {
            // A failure leaves names null. The callback still clears making_, so a later Want
            // tries again.
            names = NamesFor(generation, path, *catalogue);
        } catch (const std::exception&) {
            // an archive that cannot be read has no names; its rows say why elsewhere
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, names = std::move(names)]() mutable {
                // A stale result leaves making_ alone, because ArchiveWritten has already reset
                // it.
                if (generation != generation_)
                    return;
                making_ = false;
                if (!names)
                    return;
                names_ = std::move(names);
                emit NamesReady();
            },
            Qt::QueuedConnection);
    });
}

void PackNamesService::FindDumps(const std::vector<std::string>& paths,
                                 std::function<void(std::vector<DumpLookup>)> done)
{
    // With no archive, done runs at once, before FindDumps returns, with one lookup per path that
    // carries the reason.
    if (catalogue_ == nullptr) {
        std::vector<DumpLookup> none;
        for (const std::string& path : paths)
            none.push_back({path, {}, "no archive is open"});
        done(std::move(none));
        return;
    }
    const std::uint64_t generation = generation_;
    Post([this, generation, paths, done = std::move(done), path = archivePath_, catalogue = Snapshot()]() mutable {
        std::shared_ptr<const ArchivePackNames> names;
        std::string unread;
        try {
            // If the names cannot be made, every picture gets the same error and no matches.
            names = NamesFor(generation, path, *catalogue);
        } catch (const std::exception& e) {
            unread = std::string("the names of ") + path + " cannot be made: " + e.what();
        }
        std::vector<DumpLookup> found;
        for (const std::string& picture : paths) {
            DumpLookup lookup{picture, {}, unread};
            if (!names) {
                found.push_back(std::move(lookup));
                continue;
            }
            try {
                // An error on one picture is recorded in its own lookup, and the other pictures
                // are still looked up.
                lookup.matches = WhichTexture(path, *catalogue, *names, picture);
            } catch (const std::exception& e) {
                lookup.error = e.what();
            }
            found.push_back(std::move(lookup));
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, names, found = std::move(found), done = std::move(done)]() mutable {
                if (generation != generation_)
                    return;
                if (!names_ && names) {  // made along the way: the filter may use them too
                    names_ = names;
                    // Names made here also satisfy a pending Want, so making_ is cleared with
                    // them.
                    making_ = false;
                    emit NamesReady();
                }
                done(std::move(found));
            },
            Qt::QueuedConnection);
    });
}

std::shared_ptr<const ArchivePackNames> PackNamesService::NamesFor(std::uint64_t generation, const std::string& path,
                                                                   const TextureCatalogue& catalogue)
{
    // Names are rebuilt only when none exist yet or they belong to another generation. Otherwise
    // the same object is shared between jobs.
    if (!made_ || madeGeneration_ != generation) {
        made_ = std::make_shared<const ArchivePackNames>(path, catalogue);
        madeGeneration_ = generation;
    }
    return made_;
}

void PackNamesService::Post(Job job)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void PackNamesService::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // The lock is held while waiting and while taking a job, and released only while the job
        // runs.
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // Running the job unlocked lets Post queue more work and WaitIdle wait meanwhile.
        lock.unlock();
        job();
        // Destroys the job's captured catalogue, names and callback before the lock is taken
        // again.
        job = nullptr;
        lock.lock();
        busy_ = false;
        // busy_ and the empty queue are checked together under the lock, so WaitIdle cannot wake
        // between two jobs.
        if (jobs_.empty())
            idle_.notify_all();
    }
}

void PackNamesService::WaitIdle()
{
    std::unique_lock lock(mutex_);
    // Returns once the queue is empty and no job is running, or once the service is stopping.
    idle_.wait(lock, [this] { return stop_ || (jobs_.empty() && !busy_); });
}

}  // namespace veskar
