// The texts of a write say the same of every path it takes: the picture's path and the texture's name
// escaped, the texture's row, and the copies written with it.
#include <gtest/gtest.h>

#include "fixture.h"
#include "operations/archive_write.h"
#include "operations/copies.h"
#include "operations/edit_save.h"
#include "operations/import.h"
#include "operations/texture.h"
#include "platform/files.h"
#include "program.h"
#include "pvr/picture.h"

namespace veskar {
namespace {

using test::BaseFolder;
using test::Entry;
using test::Pattern;

// A name and a picture path with a tab and a backslash: what a message must never print raw.
const std::string kName = "w\\all\tx";

class WriteTexts : public testing::Test {
protected:
    BaseFolder base;
    // Rows 0 and 1 are identical copies (8 x 8 RGB565 twiddled); row 2 stands alone.
    std::string archive = base.WriteArchive("T.DAT", {Entry{1, 0x01, 8, 8, kName, Pattern(128, 1)},
                                                      Entry{1, 0x01, 8, 8, "copy", Pattern(128, 1)},
                                                      Entry{1, 0x01, 8, 8, "alone", Pattern(128, 2)}});
    TextureCatalogue catalogue = ReadEntryHeaders(archive, base.Offsets());
    std::string picture = base.Path() + "/p\tq.png";

    // A picture that differs from row 0's by `shift`.
    void WritePicture(int shift)
    {
        pvr::Image image = WholePicture(ReadEntryTexture(archive, catalogue, 0));
        for (pvr::Rgba& p : image.pixels)
            p ^= pvr::PackRgba(shift, shift, shift, 0);
        pvr::WritePng(picture, image);
    }
};

void ExpectEscaped(const std::string& text, const std::string& picturePath)
{
    EXPECT_NE(text.find("\"" + Escaped(kName) + "\" (row 0)"), std::string::npos) << text;
    EXPECT_EQ(text.find(kName), std::string::npos) << text;
    EXPECT_EQ(text.find('\t'), std::string::npos) << text;
    if (!picturePath.empty()) {
        EXPECT_NE(text.find(Escaped(picturePath)), std::string::npos) << text;
    }
}

TEST_F(WriteTexts, EveryImportPathSaysTheSameOfTheTextureAndItsCopies)
{
    const std::string copy = "its 1 identical copy (row 1)";
    // One texture, then it and its copy: the same line, the copies named in the second.
    WritePicture(0x20);
    ImportResult one = ImportPicture(base.Folders(), archive, catalogue, 0, picture);
    ExpectEscaped(one.text, picture);
    EXPECT_EQ(one.text.find("identical cop"), std::string::npos) << one.text;

    WritePicture(0x40);
    ImportOptions all;
    all.copies = {1};  // row 0 was written alone: row 1 is no longer its copy
    const ImportResult withCopies = ImportPicture(base.Folders(), archive, catalogue, 0, picture, all);
    ExpectEscaped(withCopies.text, picture);
    EXPECT_TRUE(withCopies.copies.empty()) << withCopies.text;  // checked again under the lock

    // Back to the copies' bytes: row 1 is its copy again, and both are written.
    pvr::WritePng(picture, WholePicture(ReadEntryTexture(archive, catalogue, 1)));
    ImportPicture(base.Folders(), archive, catalogue, 0, picture);
    WritePicture(0x10);
    const ImportResult both = ImportPicture(base.Folders(), archive, catalogue, 0, picture, all);
    ExpectEscaped(both.text, picture);
    EXPECT_EQ(both.copies, (std::vector<int>{1}));
    EXPECT_NE(both.text.find(" and " + copy + ": 128 bytes at offset "), std::string::npos) << both.text;

    // The same picture again: unchanged, said the same way.
    const ImportResult same = ImportPicture(base.Folders(), archive, catalogue, 0, picture, all);
    EXPECT_TRUE(same.unchanged);
    ExpectEscaped(same.text, "");

    // veskar-tex import --all-copies prints the line the function gives.
    WritePicture(0x08);
    const test::ProgramRun run = test::RunProgram(
        "/usr/bin/timeout", {"30", VESKAR_TEX, "--base", base.Path(), "import", archive, "0", picture, "--all-copies"},
        base.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectEscaped(run.out, picture);
    EXPECT_NE(run.out.find(" and " + copy + ": 128 bytes at offset "), std::string::npos) << run.out;

    // An edit save of row 0 with its copy names them the same way.
    WritePicture(0x04);
    const SavedEdit saved = WriteSavedEdit(base.Folders(), archive, catalogue, 0, picture, {1});
    ASSERT_EQ(saved.outcome, SavedEdit::Outcome::Written) << saved.text;
    EXPECT_EQ(saved.text, Escaped(kName) + ": saved edit written, and into " + copy);
}

}  // namespace
}  // namespace veskar
