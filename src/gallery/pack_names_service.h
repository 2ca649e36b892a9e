#pragma once
// The emulator's names of the open archive's textures (operations/packs.h), made on a thread of their
// own when first wanted and kept until the archive changes, and the dumped pictures looked up among
// them there: the windows never wait for a pass over the archive.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "operations/packs.h"

namespace veskar {

// What one dumped picture was found to be.
struct DumpLookup {
    std::string path;
    std::vector<PictureMatch> matches;  // the rows it belongs to (WhichTexture), first the one shown
    std::string error;                  // why it could not be looked at (its picture cannot be read)
};

// What a lookup found, in one sentence naming the picture's file, the texture and its row: the first
// texture found when there are several (with how many), or why none is.
std::string DumpLookupText(const DumpLookup& lookup, const TextureCatalogue& catalogue,
                           const std::string& archiveFileName);

// The local files among dropped URLs that a pack's loader reads (.png, .jpg, .jpeg).
std::vector<std::string> DroppedPictures(const QList<QUrl>& urls);

// "1a2b3c4", "1a2b3c4.png" (or .jpg, .jpeg): the hash a text names as a dump's or pack picture's
// name does; nothing for any other text.
std::optional<std::uint32_t> HashOfTypedName(const QString& text);

class PackNamesService : public QObject {
    Q_OBJECT
public:
    explicit PackNamesService(QObject* parent = nullptr);
    ~PackNamesService() override;

    // The archive whose names are given; null catalogue: none. The names made so far are dropped.
    void SetArchive(const std::string& archivePath, std::shared_ptr<const TextureCatalogue> catalogue);
    // The archive was written: its names are made again when next wanted.
    void ArchiveWritten();

    // The names of the archive as it stands, or null while they are not made yet.
    std::shared_ptr<const ArchivePackNames> Names() const { return names_; }
    // Starts making the names unless they are made or being made; NamesReady follows.
    void Want();
    // Looks the pictures up (by name, else by picture) on the worker; `done` runs on this object's
    // thread with one lookup per picture, unless the archive changed meanwhile.
    void FindDumps(const std::vector<std::string>& paths, std::function<void(std::vector<DumpLookup>)> done);

    // Waits until the worker has nothing left to do (tests).
    void WaitIdle();

signals:
    void NamesReady();

private:
    using Job = std::function<void()>;
    void Post(Job job);
    void Run();
    // On the worker: the names of this generation's archive, made when the last ones are of another.
    std::shared_ptr<const ArchivePackNames> NamesFor(std::uint64_t generation, const std::string& path,
                                                     const TextureCatalogue& catalogue);

    // The catalogue as the worker reads it: the one given, shared.
    std::shared_ptr<const TextureCatalogue> Snapshot() const { return catalogue_; }

    std::string archivePath_;
    std::shared_ptr<const TextureCatalogue> catalogue_;
    std::uint64_t generation_ = 0;                   // goes up with every archive and every write
    std::shared_ptr<const ArchivePackNames> names_;  // of generation_, once made
    bool making_ = false;

    // The worker's side.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    std::uint64_t madeGeneration_ = ~std::uint64_t{0};  // worker only
    std::shared_ptr<const ArchivePackNames> made_;      // worker only
    std::thread worker_;
};

}  // namespace veskar
