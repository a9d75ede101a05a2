#pragma once

#include <stdexcept>
#include <string>

// A failure with the message the user sees in the error report.
class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
};
