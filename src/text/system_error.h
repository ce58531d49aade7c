#pragma once
// The reason behind a failed file operation, in plain Chinese for the accountant reading it.

#include <string>

namespace text {

// errno to a short Chinese reason; an error number without a text of ours keeps the system's text.
std::string system_error_text(int error);

}  // namespace text
