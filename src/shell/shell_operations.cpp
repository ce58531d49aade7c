// The window's own operations that the pages use: following events, the folder and save
// dialogs, the system browser, closing the window and the application's data folder.

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/settings_file.h"
#include "export/export_job.h"
#include "shell/chosen_path.h"
#include "shell/ui_thread.h"
#include "shell/window_state.h"

namespace shell {

namespace {

using nlohmann::json;
using Answer = std::shared_ptr<app::AnswerChannel>;

// The dialog's answer to the page: the chosen path, null when cancelled, or the message for a
// name that cannot be sent. Called where nothing above would catch an exception (the dialog's
// response), so it throws none: when even the failure cannot be sent, the answer, let go
// unanswered, fails the call.
void answer_choice(const Answer& answer, Chooser chooser, std::optional<std::string> path) noexcept {
  // Every path ends in answer or fail; the catches only turn a thrown error into a failure
  // message.
  try {
    // A cancelled dialog, or an empty preset, answers JSON null.
    if (!path) return answer->answer("null");
    // chosen_path may refuse the path, and its error text goes to the page.
    auto chosen = chosen_path(chooser, std::move(*path));
    if (!chosen) return answer->fail(chosen.error());
    answer->answer(json(*chosen).dump());
  } catch (const std::exception& error) {
    try {
      answer->fail(fmt::format("对话框的回答无法送出：{}", error.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      answer->fail("对话框的回答无法送出");
    } catch (...) {
    }
  }
}

// A missing key or a non-string value both give nullopt, so a numeric defaultPath is ignored.
std::optional<std::string> optional_text(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void run_dialog(WindowState& state, GtkFileChooserAction action, const json& args, Answer answer) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // Any action other than save, plain open included, counts as Chooser::Folder for presets and
  // chosen_path.
  const Chooser chooser = save ? Chooser::Save : Chooser::Folder;
  // A preset from the command line answers at once and no dialog is shown.
  if (const auto& preset = save ? state.options.preset_save : state.options.preset_folder) {
    answer_choice(answer, chooser, preset->empty() ? std::nullopt : preset);
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(save ? "保存文件" : "选择文件夹", GTK_WINDOW(state.window),
                                                             action, save ? "保存" : "选择", "取消");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(dialog);
  if (auto start = optional_text(args, "defaultPath")) {
    if (save) {
      // Only the base name of defaultPath becomes the suggested save name; its folder is not
      // applied.
      gchar* name = g_path_get_basename(start->c_str());
      gtk_file_chooser_set_current_name(file_chooser, name);
      g_free(name);
    } else {
      gtk_file_chooser_set_current_folder(file_chooser, start->c_str());
    }
  }
  if (save) {
    // GTK's own question would be about the typed name alone; the page asks about both outputs.
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, FALSE);
    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
      for (const auto& filter : *filters) {
        if (!filter.is_object()) continue;
        GtkFileFilter* file_filter = gtk_file_filter_new();
        // A filter without a name gets an empty name.
        gtk_file_filter_set_name(file_filter, filter.value("name", std::string()).c_str());
        // Example: extensions ["xlsx","csv"] add the patterns "*.xlsx" and "*.csv"; entries that
        // are not strings are skipped.
        if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array())
          for (const auto& extension : *extensions)
            if (extension.is_string())
              gtk_file_filter_add_pattern(file_filter, fmt::format("*.{}", extension.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(file_chooser, file_filter);
      }
    }
  }
  // Holds the answer for the response handler, which gets only a raw pointer.
  struct Pending {
    Answer answer;
    Chooser chooser;
  };
  // Ownership passes to the response handler, which takes it back into a unique_ptr.
  auto* held = new Pending{std::move(answer), chooser};
  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     std::optional<std::string> path;
                     // Any response other than accept, or an accept without a filename, is
                     // answered as a cancel.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     answer_choice(pending->answer, pending->chooser, std::move(path));
                     // Releases the reference made by gtk_file_chooser_native_new once the
                     // response has been handled.
                     g_object_unref(native);
                   }),
                   held);
  // Returns straight away; the answer comes later from the response handler.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_url(WindowState& state, const json& args, const Answer& answer) {
  // A missing url becomes an empty string and goes through the same scope check.
  const std::string url = args.value("url", std::string());
  if (!url_in_scope(state.context.permissions, url)) {
    answer->fail(url_refused_text(url));
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The text is built before the GError is freed, because it copies the error message.
    std::string text = fmt::format("could not open {}: {}", url, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    answer->fail(text);
    return;
  }
  answer->answer("null");
}

// Automated runs only: a worker sends a generated sheet as an event, to time the way back.
void emit_grid(WindowState& state, const json& args, const Answer& answer) {
  // Defaults: event "bench_grid", no rows, 15 columns.
  const std::string event = args.value("event", std::string("bench_grid"));
  const std::size_t rows = args.value("rows", std::size_t{0});
  const std::size_t columns = args.value("columns", std::size_t{15});
  // Copies of events and answer are captured, so the detached thread reads nothing from state.
  std::thread([events = state.events, event, rows, columns, answer] {
    const auto started = std::chrono::steady_clock::now();
    std::string grid;
    // Reserves about 12 bytes per cell, plus room for the brackets.
    grid.reserve(rows * columns * 12 + 16);
    grid += '[';
    for (std::size_t r = 0; r < rows; ++r) {
      grid += r ? ",[" : "[";
      for (std::size_t c = 0; c < columns; ++c) {
        if (c) grid += ',';
        // Columns cycle in threes: a quoted code with the row zero-padded to six digits (column 0,
        // row 5 gives "1001000005"), a number (row 2, column 1 gives 15.02), then null.
        if (c % 3 == 0) grid += fmt::format("\"{}{:06}\"", c == 0 ? "1001" : "科目", r);
        else if (c % 3 == 1) grid += fmt::format("{}.{:02}", r * 7 + c, r % 100);
        else grid += "null";
      }
      grid += ']';
    }
    grid += ']';
    // Measures building the grid only, not sending it.
    const double build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const std::size_t bytes = grid.size();
    // Wall-clock milliseconds since the epoch, unlike build_ms, which uses the steady clock.
    const auto sent_at = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The answer goes out even when emit returns false.
    events->emit(event, std::move(grid));
    answer->answer(json{{"buildMs", build_ms}, {"bytes", bytes}, {"sentAt", sent_at}}.dump());
  }).detach();
}

}  // namespace

void run_shell_operation(WindowState& state, std::string_view operation, std::string arguments, Answer answer) {
  // An empty body counts as {}. Parsing without exceptions turns bad JSON into a discarded value,
  // which is not an object and so fails below.
  json args = json::parse(arguments.empty() ? std::string("{}") : arguments, nullptr, false);
  if (!args.is_object()) {
    answer->fail(fmt::format("invalid arguments for {}", operation));
    return;
  }
  // Dialog and opener operations run only when their plugin is present; otherwise they reach the
  // refusal at the end.
  const bool dialogs = state.plugins.contains(Plugin::Dialog);
  const bool opener = state.plugins.contains(Plugin::Opener);
  if (operation == "event.listen" || operation == "event.unlisten") {
    auto event = args.find("event");
    auto id = args.find("id");
    // The id must be an unsigned integer, so negative or fractional ids are rejected.
    if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_unsigned()) {
      answer->fail(fmt::format("invalid arguments for {}", operation));
      return;
    }
    // operator[] creates the entry even on unlisten, leaving an empty set that deliver_event
    // treats as having no listeners.
    auto& ids = state.listeners[event->get<std::string>()];
    if (operation == "event.listen") ids.insert(id->get<std::uint64_t>());
    else ids.erase(id->get<std::uint64_t>());
    answer->answer("null");
  } else if (operation == "dialog.open" && dialogs) {
    run_dialog(state, args.value("directory", false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
               args, std::move(answer));
  } else if (operation == "dialog.save" && dialogs) {
    run_dialog(state, GTK_FILE_CHOOSER_ACTION_SAVE, args, std::move(answer));
  } else if (operation == "opener.open_url" && opener) {
    open_url(state, args, answer);
  } else if (operation == "window.close") {
    answer->answer("null");
    // After the answer has gone out; destroying the window ends the process.
    post_to_ui([window = state.window] { gtk_window_close(GTK_WINDOW(window)); });
  } else if (operation == "path.save_outputs") {
    // The files an export to the chosen path writes, and those of them already there: the page
    // asks before they are replaced.
    json files = json::array(), existing = json::array();
    // A missing path, or output_files giving nothing, answers two empty lists rather than an
    // error.
    if (auto path = optional_text(args, "path")) {
      if (auto outputs = app::output_files(*path)) {
        for (const auto& file : *outputs) files.push_back(file.filename().string());
        for (const auto& name : app::existing_outputs(*outputs)) existing.push_back(name);
      }
    }
    answer->answer(json{{"files", files}, {"existing", existing}}.dump());
  } else if (operation == "path.app_data_dir") {
    // The folder of the saved mappings, as the settings commands resolve it.
    answer->answer(json(app::settings_folder().string()).dump());
  } else if (operation == "bench.emit_grid" && state.options.automation) {
    emit_grid(state, args, answer);
  } else {
    // Unknown operations and disabled ones both get the same text that check_operation uses.
    answer->fail(operation_refused_text(operation));
  }
}

}  // namespace shell
