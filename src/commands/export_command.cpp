/*
 * Forwards the save dialog's export command to export_workbook, passing every argument through
 * unchanged.
 */
#include "commands/export_command.h"

#include "export/export_job.h"

namespace app {

void save_excel_file(utils::EventSink& window, std::string_view select_type, std::string_view file_path,
                     bool replace) {
  export_workbook(window, select_type, file_path, replace);
}

}  // namespace app
