#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One profile line taken apart at its first "@".
struct Profile {
    std::string ExeFile;  // text before the first "@"; empty when the line holds none
    std::string HzText;   // text after the first "@"; the whole line when it holds none
};

// Splits a profile line; neither part is trimmed.
Profile SplitProfile(std::string_view line);

// One line of the profile list, taken apart once when the list changes; the line's own bytes are kept for the
// save.
struct ProfileEntry {
    std::string Line;                // the line as loaded or added
    std::string Program;             // SplitProfile's ExeFile
    std::string RateText;            // SplitProfile's HzText, as written
    std::optional<int32_t> MilliHz;  // the rate in millihertz, when RateText reads by TryParseRate
};

// Takes `line` apart for the profile list.
ProfileEntry ParseProfileLine(std::string line);

// Every line of `lines`, in their order.
std::vector<ProfileEntry> ParseProfileLines(const std::vector<std::string>& lines);

// The lines' own bytes, in their order.
std::vector<std::string> LinesOf(const std::vector<ProfileEntry>& profiles);

// Returns the files directory (beside the executable, or the per-user one) followed by "profiles.prof".
std::string ProfileFilePath();

// Cuts file bytes into lines at CR LF, lone LF and lone CR, stopping at the first NUL byte.
std::vector<std::string> ParseProfileText(std::string_view bytes);

// Joins lines into file bytes, each line ended by CR LF; no lines give no bytes.
std::string FormatProfileText(const std::vector<std::string>& lines);

// How the profile file's text is stored: 8-bit bytes (the usual form, no byte-order mark), or text behind a
// byte-order mark as the editors save it (UTF-8, UTF-16 in either byte order).
enum class ProfileEncoding { Bytes, Utf8Bom, Utf16Le, Utf16Be };

// What a load learnt about the file that its next save needs.
struct ProfileFileForm {
    ProfileEncoding Encoding = ProfileEncoding::Bytes;
    // The file held bytes the lines do not show (text after a NUL, bytes the decoding cannot give back); the
    // next save keeps the original file beside it first.
    bool KeepOriginal = false;
};

// The lines of a file and its form.
struct ProfileText {
    std::vector<std::string> Lines;
    ProfileFileForm Form;
};

// Reads file bytes in any of the encodings: the byte-order mark chooses it, UTF-16 becomes 8-bit text as
// Utf16ToText gives it, and the text is cut into lines by ParseProfileText (stopping at the first NUL).
ProfileText ReadProfileText(std::string_view bytes);

// The file bytes for `lines` in `encoding`: FormatProfileText's text, behind the encoding's byte-order mark
// and in UTF-16 where the encoding says so (an empty list in an encoding with a mark is the mark alone).
std::string WriteProfileText(const std::vector<std::string>& lines, ProfileEncoding encoding);

// The name beside the profile file that keeps its original before a save over it: `path` + ".bak".
std::string OriginalKeptPath(const std::string& path);

// Replaces `lines` with the contents of the file at `path` and, when given, `form` with its form; returns
// false and leaves both alone when the file does not exist. Throws AppError "Cannot open file "<path>".
// <system error>" when it cannot be read.
bool LoadProfiles(const std::string& path, std::vector<std::string>& lines, ProfileFileForm* form = nullptr);

// Writes `lines` to the file at `path` in the encoding of `form` (8-bit without one), replacing it whole; a
// missing per-user files directory is created first. When `form` asks for it, the file as it is now is first
// copied to OriginalKeptPath(path) and `form` stops asking; the copy's path is returned then, an empty text
// otherwise. Throws AppError "Cannot create file "<path>". <system error>" when either file cannot be written
// (naming the one that failed); the old file is then intact.
std::string SaveProfiles(const std::string& path, const std::vector<std::string>& lines,
                         ProfileFileForm* form = nullptr);
