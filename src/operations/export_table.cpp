/*
 * Reads and writes the tab-separated textures table of an export. Names are escaped so that a
 * field never holds a tab or a line break. Hex32 and the digit checks turn fields back into
 * numbers. ReadRecords gives the last export's values per row, and KeptLine writes such a record
 * back out. OtherRowsLines returns the lines of rows an export leaves alone. UpdateTable rewrites
 * the whole table, turning the 9-field layout into the 11-field one.
 */
#include "operations/export_table.h"

#include <cctype>
#include <cstdio>

#include <libdeflate.h>

#include "catalogue/entry.h"
#include "pvr/format.h"

namespace veskar {

namespace detail {

std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes, DEL and the backslash itself become \xHH, so "a\tb" becomes "a\x09b".
        // Escaping the backslash lets Unescape restore any name exactly.
        if (u < 0x20 || u == 0x7F || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A sequence needs all four characters and two hex digits. Anything else, such as a
        // trailing "\x4", is copied literally.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const std::string hex = text.substr(i + 2, 2);
            if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                out += static_cast<char>(std::stoi(hex, nullptr, 16));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::uint32_t> Hex32(const std::string& text)
{
    // One to eight hex digits only, so stoul's result always fits 32 bits.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

// Records keep this CRC of the file name rather than the name, so comparing a name means comparing
// its CRC.
std::uint32_t Crc32Of(const std::string& text) { return libdeflate_crc32(0, text.data(), text.size()); }

std::vector<Recorded> ReadRecords(const std::string& tablePath, std::size_t rows)
{
    std::vector<Recorded> records;
    TableFile table(tablePath);
    // A table with any other header gives no records, and every row then counts as unknown.
    if (table.Header() != kTexturesTableHeader && table.Header() != kTexturesTableHeaderWithoutFiles)
        return records;
    try {
        const std::size_t fields = table.Header() == kTexturesTableHeader ? 11 : 9;
        // The result always has `rows` entries; rows with no valid line stay not present, and a
        // later line for a row replaces an earlier one.
        records.resize(rows);
        std::string text;
        while (table.Next(text)) {
            const std::vector<std::string> f = SplitTabs(text);
            // The row number is at most nine digits, so stoul cannot overflow.
            if (f.size() != fields || f[0].empty() || f[0].size() > 9 ||
                f[0].find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::size_t row = std::stoul(f[0]);
            // The format fields must be four characters, and only their last two are read as hex.
            const std::optional<std::uint32_t> pf = f[3].size() == 4 ? Hex32(f[3].substr(2)) : std::nullopt;
            const std::optional<std::uint32_t> df = f[4].size() == 4 ? Hex32(f[4].substr(2)) : std::nullopt;
            const std::optional<std::int32_t> w = ParseDecimal(f[5]), h = ParseDecimal(f[6]);
            const std::optional<std::uint32_t> sum = Hex32(f[8]);
            // An offset of at most 15 hex digits always fits a non-negative std::int64_t.
            if (row >= rows || !pf || !df || !w || !h || *w < 0 || *w > 0xFFFF || *h < 0 || *h > 0xFFFF || !sum ||
                f[1].empty() || f[1].size() > 15 ||
                f[1].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
                continue;
            Recorded& r = records[row];
            r.present = true;
            r.offset = static_cast<std::int64_t>(std::stoull(f[1], nullptr, 16));
            r.pixelFormat = static_cast<std::uint8_t>(*pf);
            r.dataFormat = static_cast<std::uint8_t>(*df);
            r.width = static_cast<std::uint16_t>(*w);
            r.height = static_cast<std::uint16_t>(*h);
            r.textureSum = *sum;
            r.fileName = Crc32Of(f[7]);
            const std::optional<std::uint32_t> fileSum = fields == 11 ? Hex32(f[9]) : std::nullopt;
            r.fileKnown = fileSum.has_value();
            r.fileSum = fileSum.value_or(0);
            // The written field is kept only when it reads as hex; otherwise it becomes "-".
            r.written = fields == 11 && Hex32(f[10]) ? f[10] : "-";
        }
    } catch (const std::exception&) {
        // Any parse failure discards everything read so far, so no partial record set is returned.
        return {};
    }
    return records;
}

std::string Hex8(std::uint32_t v)
{
    char text[9];
    // Zero-padded uppercase, so 0x1A2B gives "00001A2B".
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(v));
    return text;
}

std::vector<std::pair<std::size_t, std::string>> OtherRowsLines(const std::string& tablePath,
                                                                const std::vector<std::size_t>& rows)
{
    std::vector<std::pair<std::size_t, std::string>> lines;
    TableFile table(tablePath);
    if (table.Header() != kTexturesTableHeader)
        return lines;
    try {
        std::string text;
        while (table.Next(text)) {
            const std::size_t tab = text.find('\t');
            const std::string first = text.substr(0, tab);
            if (tab == std::string::npos || first.empty() || first.size() > 9 ||
                first.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::size_t row = std::stoul(first);
            // binary_search requires `rows` to be sorted ascending.
            if (!std::binary_search(rows.begin(), rows.end(), row))
                lines.emplace_back(row, text);
        }
    } catch (const std::exception&) {
        return {};
    }
    return lines;
}

std::string KeptLine(std::size_t row, const std::string& name, const std::string& file, const Recorded& r)
{
    char offset[24];
    std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(r.offset));
    // Rebuilds the 11-field line from the record, with the current name and file. An unknown file
    // checksum is written as "-".
    return std::to_string(row) + '\t' + offset + '\t' + Escape(name) + '\t' + pvr::HexCode(r.pixelFormat) + '\t' +
           pvr::HexCode(r.dataFormat) + '\t' + std::to_string(r.width) + '\t' + std::to_string(r.height) + '\t' + file +
           '\t' + Hex8(r.textureSum) + '\t' + (r.fileKnown ? Hex8(r.fileSum) : std::string("-")) + '\t' + r.written;
}

std::string UpdateTable(const std::string& tablePath, const std::map<std::size_t, std::string>& checksumOfLine)
{
    try {
        std::string out;
        {
            // The scope closes the table before WriteWholeFile replaces the same path.
            TableFile table(tablePath);
            if (!table.Opened())
                ThrowCannotOpen(tablePath, table.Error());
            const bool upgrade = table.Header() == kTexturesTableHeaderWithoutFiles;
            out += std::string(kTexturesTableHeader) + '\n';
            std::string text;
            for (std::size_t line = 2; table.Next(text); ++line) {
                std::vector<std::string> f = SplitTabs(text);
                if (upgrade && f.size() == 9) {
                    f.push_back("-");
                    f.push_back("-");
                }
                // Only lines with exactly 11 fields get field 10 replaced. Other lines are
                // rejoined with tabs, which gives back their text unchanged.
                if (const auto it = checksumOfLine.find(line); it != checksumOfLine.end() && f.size() == 11)
                    f[10] = it->second;
                for (std::size_t i = 0; i < f.size(); ++i)
                    out += (i ? "\t" : "") + f[i];
                out += '\n';
            }
        }
        WriteWholeFile(tablePath, out, true);
        // An empty string means success; otherwise the error text is returned instead of thrown.
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace detail

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // A line with n tabs gives n+1 fields, so "a\t\tb" yields "a", "", "b" and an empty line
        // yields one empty field.
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) { return libdeflate_crc32(0, bytes.data(), bytes.size()); }

std::string Checksum(const std::vector<std::uint8_t>& bytes)
{
    char text[9];
    // Gives the same text as Hex8(Crc32(bytes)).
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(Crc32(bytes)));
    return text;
}

}  // namespace veskar
