/*
 * Implements four texture-pack commands: listing each catalogue row's computed pack file names,
 * matching pictures to rows, importing a pack into an archive, and exporting rows as pack
 * pictures. Each command parses its words with ParsePackArgs, loads the archive's catalogue with
 * LoadCatalogue and the optional --palette file with LoadPalettes, then hands off to the pack
 * operations and prints what they return. The palette reaches those operations as two pointers,
 * both null when no --palette was given. Each command returns 0 or kExitError.
 */
#include "packs_commands.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "common.h"
#include "operations/import.h"
#include "operations/modpack.h"
#include "operations/packs.h"
#include "platform/errors.h"
#include "pvr/decode.h"
#include "pvr/picture.h"

namespace veskar::tex {

namespace {

struct PackArgs {
    std::vector<std::string> positional;
    std::optional<std::string> palettePath;
    bool dryRun = false, dither = false;
};

// --palette takes the next word only if one follows and no palette has been set yet, so a repeated
// or trailing --palette falls through to the "--" branch and throws as an unknown option. For
// example, "a.bin --palette p --palette q" throws on the second --palette. --dry-run and --dither
// count only when importFlags is set; otherwise they are rejected the same way.
PackArgs ParsePackArgs(const std::vector<std::string>& args, bool importFlags)
{
    PackArgs p;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--palette" && i + 1 < args.size() && !p.palettePath)
            p.palettePath = args[++i];
        else if (importFlags && a == "--dry-run")
            p.dryRun = true;
        else if (importFlags && a == "--dither")
            p.dither = true;
        else if (a.rfind("--", 0) == 0)
            throw UsageError{"veskar-tex: unknown option " + Escaped(a)};
        else
            p.positional.push_back(a);
    }
    return p;
}

// The palette file of --palette, both as its colours and as the words its name is hashed over.
struct Palettes {
    std::optional<pvr::Palette> colours;
    std::optional<PackPalette> words;
    const pvr::Palette* Colours() const { return colours ? &*colours : nullptr; }
    const PackPalette* Words() const { return words ? &*words : nullptr; }
};

// Both readers parse the same bytes, and a FormatError from either becomes an Error naming the
// path. ReadFileBytes is given a limit of 1 << 20 bytes.
Palettes LoadPalettes(const std::optional<std::string>& path)
{
    Palettes p;
    if (!path)
        return p;
    const std::vector<std::uint8_t> bytes =
        pvr::ReadFileBytes(*path, 1 << 20, "a palette file holds at most 256 colours");
    try {
        p.colours = pvr::ReadPalette(bytes);
        p.words = ReadPackPalette(bytes);
    } catch (const pvr::FormatError& e) {
        throw Error(Escaped(*path) + " is not a readable palette file: " + e.what());
    }
    // words is set here, because ReadPackPalette returned without throwing; a palette with no
    // words is refused.
    if (p.words->words.empty())
        throw Error(Escaped(*path) + " holds a palette of 0 colours; give a palette file with the texture's colours");
    return p;
}

// "-" matches the placeholder columns that PackNamesCommand prints for rows whose names cannot be
// computed.
std::string NameOr(const std::optional<std::uint32_t>& hash) { return hash ? PackFileName(*hash) : std::string("-"); }

// row is cast straight to an index into c.names, so callers must pass a row of this catalogue.
std::string RowText(const TextureCatalogue& c, int row)
{
    return std::to_string(row) + ' ' + Escaped(c.names[static_cast<std::size_t>(row)]);
}

}  // namespace

// Takes exactly one positional word, the archive. Each output line is tab-separated: row, name,
// current pack name, older VQ name or "-", older plain name, and the assumption. A row that is not
// computable gets three "-" and its reason instead.
int PackNamesCommand(const WorkFolders& folders, const std::vector<std::string>& args)
{
    const PackArgs p = ParsePackArgs(args, false);
    if (p.positional.size() != 1)
        throw UsageError{};
    const TextureCatalogue c = LoadCatalogue(folders, p.positional[0]);
    const Palettes palettes = LoadPalettes(p.palettePath);
    const ArchivePackNames names(p.positional[0], c, palettes.Words());
    std::string out;
    for (std::size_t row = 0; row < c.Count(); ++row) {
        const PackNames& n = names.Row(row);
        out += std::to_string(row) + '\t' + Escaped(c.names[row]) + '\t';
        if (n.computable)
            out += PackFileName(n.current) + '\t' + NameOr(n.olderVq) + '\t' + PackFileName(n.olderPlain) + '\t' +
                   n.assumption + '\n';
        else
            out += "-\t-\t-\t" + n.why + '\n';
        // Output is flushed whenever the buffer reaches 1 MiB, so a large catalogue does not build
        // one huge string; whatever is left is written after the loop.
        if (out.size() >= (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// Takes the archive followed by one or more pictures. A picture that throws or matches nothing
// sets the exit code to kExitError, and the remaining pictures are still checked.
int WhichCommand(const WorkFolders& folders, const std::vector<std::string>& args)
{
    const PackArgs p = ParsePackArgs(args, false);
    if (p.positional.size() < 2)
        throw UsageError{};
    const std::string& archive = p.positional[0];
    const TextureCatalogue c = LoadCatalogue(folders, archive);
    const Palettes palettes = LoadPalettes(p.palettePath);
    const ArchivePackNames names(archive, c, palettes.Words());
    int exit = 0;
    for (std::size_t i = 1; i < p.positional.size(); ++i) {
        const std::string& picture = p.positional[i];
        std::vector<PictureMatch> matches;
        try {
            matches = WhichTexture(archive, c, names, picture, palettes.Colours());
        } catch (const std::exception& e) {
            std::printf("%s\tno texture: %s\n", Escaped(picture).c_str(), TerminalSafe(e.what()).c_str());
            exit = kExitError;
            continue;
        }
        if (matches.empty()) {
            std::printf("%s\tno texture\n", Escaped(picture).c_str());
            exit = kExitError;
        }
        // Every match is printed, so one picture can list several rows. psnr is read only when the
        // match is not by name; an infinite PSNR is reported as an exact match, and any other
        // value is shown with two decimals.
        for (const PictureMatch& m : matches) {
            const std::string how = m.byName              ? "by name"
                                    : std::isinf(*m.psnr) ? "by picture (exact)"
                                                          : "by picture (PSNR " +
                                                                [&] {
                                                                    char t[32];
                                                                    std::snprintf(t, sizeof t, "%.2f", *m.psnr);
                                                                    return std::string(t);
                                                                }() +
                                                                " dB)";
            std::printf("%s\t%s\t%s\n", Escaped(picture).c_str(), RowText(c, m.row).c_str(), how.c_str());
        }
    }
    return exit;
}

// Takes the archive and the pack as two positional words. An ImportRefused from ImportPack is
// rethrown as Refused.
int PackImportCommand(const WorkFolders& folders, const std::vector<std::string>& args)
{
    const PackArgs p = ParsePackArgs(args, true);
    if (p.positional.size() != 2)
        throw UsageError{};
    const std::string& archive = p.positional[0];
    const TextureCatalogue c = LoadCatalogue(folders, archive);
    const Palettes palettes = LoadPalettes(p.palettePath);
    PackImportOptions options;
    options.namePalette = palettes.Words();
    options.palette = palettes.Colours();
    options.dither = p.dither;
    options.dryRun = p.dryRun;
    PackImportResult r;
    try {
        r = ImportPack(folders, archive, c, p.positional[1], options);
    } catch (const ImportRefused& refused) {
        throw Refused(refused.what());
    }
    for (const PackPicture& picture : r.pictures) {
        const std::string file = Escaped(picture.path);
        std::string rows;
        for (const int row : picture.rows)
            rows += (rows.empty() ? "" : ", ") + RowText(c, row);
        // Imported, Unchanged and NotInArchive lines go to stdout, while Failed and Ignored go to
        // stderr. The hash is printed in hexadecimal.
        switch (picture.status) {
        case PackPictureStatus::Imported:
            std::printf("%s %s: %s%s\n", p.dryRun ? "would write" : "wrote", file.c_str(), rows.c_str(),
                        picture.psnr ? (" (" + PsnrText(*picture.psnr) + ")").c_str() : "");
            break;
        case PackPictureStatus::Unchanged: std::printf("unchanged %s: %s\n", file.c_str(), rows.c_str()); break;
        case PackPictureStatus::NotInArchive:
            std::printf("not in this archive %s: no texture of %s is named %x\n", file.c_str(),
                        Escaped(archive).c_str(), static_cast<unsigned>(picture.hash));
            break;
        case PackPictureStatus::Failed:
            std::fprintf(stderr, "failed %s: %s\n", file.c_str(), TerminalSafe(picture.reason).c_str());
            break;
        case PackPictureStatus::Ignored:
            std::fprintf(stderr, "ignored %s: %s\n", file.c_str(), picture.reason.c_str());
            break;
        }
        // Row refusals are listed only for pictures that were imported or unchanged.
        if (picture.status == PackPictureStatus::Imported || picture.status == PackPictureStatus::Unchanged)
            for (const std::string& refusal : picture.rowRefusals)
                std::fprintf(stderr, "  not written into %s\n", TerminalSafe(refusal).c_str());
    }
    std::printf("%zu %s, %zu unchanged, %zu not in this archive, %zu failed\n", r.imported,
                p.dryRun ? "would be imported (dry run: nothing was written)" : "imported", r.unchanged, r.notInArchive,
                r.failed);
    // Only failures change the exit code; pictures that are not in the archive or are ignored
    // still return 0.
    return r.failed > 0 ? kExitError : 0;
}

// Takes two or three positional words: the original archive, an optional changed archive, and the
// output folder, which is always last. With three words, only rows changed between the two
// archives are exported, and archives that do not line up are refused.
int PackExportCommand(const WorkFolders& folders, const std::vector<std::string>& args)
{
    const PackArgs p = ParsePackArgs(args, false);
    if (p.positional.size() != 2 && p.positional.size() != 3)
        throw UsageError{};
    const Palettes palettes = LoadPalettes(p.palettePath);
    const std::string& original = p.positional[0];
    const std::string& outDir = p.positional.back();
    const TextureCatalogue o = LoadCatalogue(folders, original);
    PackExportResult r;
    if (p.positional.size() == 2) {
        r = ExportPack(original, o, outDir, palettes.Words(), palettes.Colours());
    } else {
        const TextureCatalogue changed = LoadCatalogue(folders, p.positional[1]);
        try {
            r = ExportChangedPack(original, o, p.positional[1], changed, outDir, palettes.Words(), palettes.Colours());
        } catch (const ArchivesDoNotLineUp& e) {
            throw Refused(e.what());
        }
    }
    // Rows written as identical copies are not counted as new files. For example, 5 written rows
    // of which 2 are copies report "3 pictures ... for 5 textures".
    std::size_t files = 0;
    for (const PackExportRow& row : r.written) {
        if (!row.copy)
            ++files;
        std::printf("%s\t%s%s\n", RowText(o, row.row).c_str(), Escaped(row.file).c_str(),
                    row.copy ? " (an identical copy: the same picture)" : "");
    }
    for (const PackExportRow& row : r.skipped)
        std::fprintf(stderr, "skipped %s: its name cannot be computed: %s\n", RowText(o, row.row).c_str(),
                     TerminalSafe(row.reason).c_str());
    for (const PackExportRow& row : r.failed)
        std::fprintf(stderr, "failed %s: %s\n", RowText(o, row.row).c_str(), TerminalSafe(row.reason).c_str());
    std::printf("%zu pictures written into %s for %zu textures, %zu skipped, %zu failed\n", files,
                Escaped(outDir).c_str(), r.written.size(), r.skipped.size(), r.failed.size());
    // Any skipped or failed row makes the exit code kExitError.
    return r.skipped.empty() && r.failed.empty() ? 0 : kExitError;
}

}  // namespace veskar::tex
