/*
 * Reads, takes apart and saves the list of profile lines. Loading goes from file bytes through the
 * byte-order mark and decoding to lines, and notes in a ProfileFileForm what the next save needs.
 * Saving joins the lines, encodes them as that form says and replaces the file, first keeping a
 * copy when the lines could not show everything the file held. The same form should therefore
 * travel from LoadProfiles to SaveProfiles.
 */
#include "core/Profiles.h"

#include <system_error>
#include <utility>

#include "core/DisplayModes.h"
#include "core/Error.h"
#include "core/Text.h"
#include "platform/os/Files.h"

Profile SplitProfile(std::string_view line) {
    // Only the first "@" cuts: "a.exe@60" gives "a.exe" and "60", while "a@b@60" gives "a" and
    // "b@60".
    const size_t at = line.find('@');
    if (at == std::string_view::npos) {
        return Profile{std::string(), std::string(line)};
    }
    return Profile{std::string(line.substr(0, at)), std::string(line.substr(at + 1))};
}

ProfileEntry ParseProfileLine(std::string line) {
    // Must come before the entry is built, which moves `line` away; the parts are copies of their
    // own.
    Profile profile = SplitProfile(line);
    ProfileEntry entry{std::move(line), std::move(profile.ExeFile), std::move(profile.HzText), std::nullopt};
    int32_t milliHz = 0;
    // A rate that does not read leaves MilliHz empty, but the entry stays in the list, so a save
    // writes its line back.
    if (TryParseRate(entry.RateText, milliHz)) {
        entry.MilliHz = milliHz;
    }
    return entry;
}

std::vector<ProfileEntry> ParseProfileLines(const std::vector<std::string>& lines) {
    std::vector<ProfileEntry> profiles;
    profiles.reserve(lines.size());
    for (const std::string& line : lines) {
        profiles.push_back(ParseProfileLine(line));
    }
    return profiles;
}

std::vector<std::string> LinesOf(const std::vector<ProfileEntry>& profiles) {
    std::vector<std::string> lines;
    lines.reserve(profiles.size());
    for (const ProfileEntry& profile : profiles) {
        lines.push_back(profile.Line);
    }
    return lines;
}

std::string ProfileFilePath() {
    return FilesDirectory() + "profiles.prof";
}

std::vector<std::string> ParseProfileText(std::string_view bytes) {
    const size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
    }

    std::vector<std::string> lines;
    size_t start = 0;
    size_t pos = 0;
    // Example: "a", CR LF, "b", LF, LF, "c" gives "a", "b", an empty line and "c".
    while (pos < bytes.size()) {
        const char c = bytes[pos];
        if (c != '\r' && c != '\n') {
            ++pos;
            continue;
        }
        lines.emplace_back(bytes.substr(start, pos - start));
        ++pos;
        // Takes the LF of a CR LF pair along with its CR; otherwise each such pair would add an
        // empty line.
        if (c == '\r' && pos < bytes.size() && bytes[pos] == '\n') {
            ++pos;
        }
        start = pos;
    }
    // Keeps a last line without a line end; text that ends in one gets no extra empty line.
    if (start < bytes.size()) {
        lines.emplace_back(bytes.substr(start));
    }
    return lines;
}

std::string FormatProfileText(const std::vector<std::string>& lines) {
    size_t size = 0;
    for (const std::string& line : lines) {
        // The 2 is the CR LF added to each line, so the reserve below is exact.
        size += line.size() + 2;
    }
    std::string bytes;
    bytes.reserve(size);
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

}  // namespace

ProfileText ReadProfileText(std::string_view bytes) {
    ProfileText result;
    // Declared outside the branch that fills it, because `text` may view it until the lines are
    // cut.
    std::string decoded;
    std::string_view text = bytes;
    if (bytes.starts_with(kUtf8Mark)) {
        result.Form.Encoding = ProfileEncoding::Utf8Bom;
        text.remove_prefix(kUtf8Mark.size());
    } else if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
        const bool bigEndian = bytes.starts_with(kUtf16BeMark);
        result.Form.Encoding = bigEndian ? ProfileEncoding::Utf16Be : ProfileEncoding::Utf16Le;
        // Both UTF-16 marks are two bytes long, so the size of one serves for either.
        const std::string_view units = bytes.substr(kUtf16LeMark.size());
        decoded = Utf16ToText(units, bigEndian);
        // Encodes the decoded text again and compares: any difference means a save from the lines
        // could not restore the file's bytes.
        result.Form.KeepOriginal = TextToUtf16(decoded, bigEndian) != units;
        text = decoded;
    }
    // Looks at the decoded text, not at `bytes`, since plain ASCII letters in UTF-16 already carry
    // a zero byte each.
    result.Form.KeepOriginal = result.Form.KeepOriginal || text.find('\0') != std::string_view::npos;
    result.Lines = ParseProfileText(text);
    return result;
}

std::string WriteProfileText(const std::vector<std::string>& lines, ProfileEncoding encoding) {
    const std::string text = FormatProfileText(lines);
    switch (encoding) {
        case ProfileEncoding::Utf8Bom:
            return std::string(kUtf8Mark) + text;
        case ProfileEncoding::Utf16Le:
            return std::string(kUtf16LeMark) + TextToUtf16(text, false);
        case ProfileEncoding::Utf16Be:
            return std::string(kUtf16BeMark) + TextToUtf16(text, true);
        case ProfileEncoding::Bytes:
            break;
    }
    return text;
}

std::string OriginalKeptPath(const std::string& path) {
    return path + ".bak";
}

bool LoadProfiles(const std::string& path, std::vector<std::string>& lines, ProfileFileForm* form) {
    std::string bytes;
    try {
        if (!ReadExistingFile(path, bytes)) {
            return false;
        }
    } catch (const std::system_error& e) {
        throw AppError("Cannot open file \"" + path + "\". " + e.code().message());
    }
    // The outputs are assigned only from here on, after the read has succeeded, so a failed read
    // leaves the caller's lines and form as they were.
    ProfileText text = ReadProfileText(bytes);
    lines = std::move(text.Lines);
    if (form != nullptr) {
        *form = text.Form;
    }
    return true;
}

// The original is kept as it is on disk at the moment of the save, which is what the save would destroy.
std::string SaveProfiles(const std::string& path, const std::vector<std::string>& lines, ProfileFileForm* form) {
    std::string keptPath;
    // Names the file being written at each moment, so that the message below blames the right one.
    std::string writing = path;
    try {
        CreateFilesDirectoryFor(path);
        if (form != nullptr && form->KeepOriginal) {
            std::string original;
            // With no file there any more, there is nothing to keep and the save simply goes on.
            if (ReadExistingFile(path, original)) {
                writing = OriginalKeptPath(path);
                // Comes before the profile file is replaced: if the copy fails, the throw skips
                // that step and the original stays.
                ReplaceFileAtomically(writing, original);
                keptPath = writing;
                writing = path;
            }
        }
        const ProfileEncoding encoding = form != nullptr ? form->Encoding : ProfileEncoding::Bytes;
        ReplaceFileAtomically(path, WriteProfileText(lines, encoding));
    } catch (const std::system_error& e) {
        throw AppError("Cannot create file \"" + writing + "\". " + e.code().message());
    }
    // Reached only after both writes succeeded; after a failed save the form still asks, and the
    // next try makes the copy again. The encoding stays, so later saves keep the file's form.
    if (form != nullptr) {
        form->KeepOriginal = false;
    }
    return keptPath;
}
