/*
 * Compares the server's reply with the running version and words the question put to the user. The
 * comparison takes the reply raw; only the copy put into the question goes through ShownVersion.
 */
#include "app/UpdateCheck.h"

bool IsNewVersion(std::string_view body, std::string_view appVersion) {
    return body != appVersion;
}

std::string ShownVersion(std::string_view body) {
    const std::size_t end = body.find_first_of("\r\n");
    if (end != std::string_view::npos) {
        body = body.substr(0, end);
    }
    // Taken before the text is shortened: 100 characters are shown whole, 101 become 100 plus
    // "...".
    const bool cut = body.size() > ShownVersionLength;
    if (cut) {
        body = body.substr(0, ShownVersionLength);
    }
    std::string shown;
    shown.reserve(body.size() + 3);
    for (const char c : body) {
        // Where char is signed, bytes from 0x80 up would be negative and all turn into "?" without
        // this conversion.
        const auto byte = static_cast<unsigned char>(c);
        // The text is 8-bit in the system's code page: only the ASCII control characters are unprintable.
        shown += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    if (cut) {
        shown += "...";
    }
    return shown;
}

std::string NewVersionQuestion(std::string_view body, std::string_view appVersion) {
    return "New version of Vantrel was found.\r\nAvailable version: " + ShownVersion(body) +
           "\r\nCurrent version: " + std::string(appVersion) + "\r\n\r\nDo you want to download now?";
}
