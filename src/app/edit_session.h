#pragma once
// Textures in editing in the user's paint program: each one's picture file is watched, and every save is
// written back into the texture (and the identical copies the user chose) as one journaled change of
// kind "edit". What happens is told in one status line, never in a box: the user is in the other
// program meanwhile.
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/user_dialogs.h"
#include "catalogue/catalogue.h"
#include "operations/operations.h"

namespace veskar {

class EditorLauncher;
class SaveWatcher;

class EditSession : public QObject {
    Q_OBJECT
public:
    EditSession(UserDialogs& dialogs, SaveWatcher& watcher, EditorLauncher& launcher, QObject* parent = nullptr);
    ~EditSession() override;

    // Writes the texture's picture into Temp/edit, asks once whether its identical copies are written
    // with it, starts the editor on the file and watches it. An editor that cannot be started, or a
    // picture that cannot be written, is shown in a box. Returns whether the texture is in editing.
    // The session keeps the catalogue it was given (a later Open does not change what a save writes).
    bool Start(const WorkFolders& folders, const std::string& archivePath,
               std::shared_ptr<const TextureCatalogue> catalogue, int row);
    // Ends the watching of every texture (each save has been written already).
    void StopAll();

    int Count() const { return static_cast<int>(editing_.size()); }
    // The picture file of a row in editing; empty when the row is not.
    QString PathOf(int row) const;

    // Writes a save of the file now (what the watcher's Saved signal does).
    void SaveSeen(const QString& path);

signals:
    void Status(const QString& text);
    // A save was written into row and the copies.
    void Written(int row, const QList<int>& copies);

private:
    struct Editing {
        WorkFolders folders;
        std::string archivePath;
        std::shared_ptr<const TextureCatalogue> catalogue;
        int row = -1;
        std::vector<int> copies;  // the copies the user chose to write with it
    };

    UserDialogs& dialogs_;
    SaveWatcher& watcher_;
    EditorLauncher& launcher_;
    QMap<QString, Editing> editing_;
};

// "NAME has N identical copies (rows ...). Write the change to all of them?" (Yes / Only this one):
// whether the user wants them written too. Asks nothing and answers false when there are none.
bool AskWriteCopies(UserDialogs& dialogs, const std::string& name, const std::vector<int>& copies);

}  // namespace veskar
