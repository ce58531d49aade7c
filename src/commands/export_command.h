#pragma once
// The page command behind the save dialog: runs the export, which sends its own events.

#include <string_view>

#include "utils/core/event_sink.h"

namespace app {

// Returns when the export has ended, after its last event. `replace`: the user agreed that the
// export replaces the files already there.
void save_excel_file(utils::EventSink& window, std::string_view select_type, std::string_view file_path,
                     bool replace = false);

}  // namespace app
