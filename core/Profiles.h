#pragma once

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

// Returns the files directory (beside the executable, or the per-user one) followed by "profiles.prof".
std::string ProfileFilePath();

// Cuts file bytes into lines at CR LF, lone LF and lone CR, stopping at the first NUL byte.
std::vector<std::string> ParseProfileText(std::string_view bytes);

// Joins lines into file bytes, each line ended by CR LF; no lines give no bytes.
std::string FormatProfileText(const std::vector<std::string>& lines);

// Replaces `lines` with the contents of the file at `path`; returns false and leaves `lines` alone when the
// file does not exist. Throws AppError "Cannot open file "<path>". <system error>" when it cannot be read.
bool LoadProfiles(const std::string& path, std::vector<std::string>& lines);

// Writes `lines` to the file at `path`, replacing it whole; a missing per-user files directory is created first. Throws
// AppError "Cannot create file "<path>". <system error>" when it cannot be written; the old file is then intact.
void SaveProfiles(const std::string& path, const std::vector<std::string>& lines);
