/*
 * Builds the one GTK window with its WebKit view, then runs the event loop. build opens the
 * display and moves the context, options, plugins and invoke handler into a WindowState that is
 * never freed, registering it with set_window_state. It then registers the private URI scheme,
 * injects the bridge script with a fresh per-run key, and connects the view's signals, most of
 * which get that same state as user data. run loads the start page, shows the window and runs
 * gtk_main until the window's destroy handler quits it; the process then exits at once. build must
 * precede run, and run never returns.
 */
#include "shell/application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include <fmt/format.h>

#include "embedded/page_bridge_script.h"
#include "shell/window_state.h"

namespace shell {

namespace {

// Four draws from random_device, each printed as at least 8 hex digits, give a 32-character key
// when unsigned is 32 bits.
std::string random_key() {
  std::random_device device;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", device());
  return key;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // The scheme was registered without user data, so the state comes from window_state(); when none
  // is set, the request is not handled here.
  if (auto* state = window_state()) handle_scheme_request(request, *state);
}

// The view shows our own pages only: anything else is refused, and a web address within the
// opener's scope goes to the system browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves response decisions to WebKit's default; only navigation and new-window decisions
  // are judged below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& state = *static_cast<WindowState*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  // Only a plain navigation to one of our pages is allowed; a new-window request, even for our own
  // page, is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // All four must hold: a URI, the Opener plugin, a target within the permissions' scope, and a
  // user gesture. A script-driven navigation therefore never launches the browser.
  if (uri && state.plugins.contains(Plugin::Opener) && url_in_scope(state.context.permissions, target) &&
      webkit_navigation_action_is_user_gesture(action))
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  // TRUE tells WebKit the decision has been made here, including when it was ignored.
  return TRUE;
}

// The start page as loaded after a crash: the query tells the page to say what happened.
std::string start_page(const WindowState& state, bool after_crash) {
  // For example, the origin followed by "/index.html", with "?reloaded" appended only when
  // after_crash is true.
  return fmt::format("{}{}{}", kOrigin, state.context.window.page, after_crash ? "?reloaded" : "");
}

constexpr const char* kGivenUpPage =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"></head>"
    "<body style=\"background:#f4f4f5;font-family:sans-serif;text-align:center;padding-top:120px\">"
    "<p>页面多次意外停止，已不再重新载入。请关闭窗口后重新启动程序。</p></body></html>";

// The web process died under the page (a crash, or over its memory limit). The backend lives on
// with its stores, so the start page is loaded afresh in a new web process instead of leaving
// the window blank; an end that we asked for is not a crash.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // A termination requested through the API is not counted by the crash guard and loads nothing.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& state = *static_cast<WindowState*>(data);
  // Done before any reload, as on_load_changed does on each committed load.
  forget_page(state);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
  // A GTK callback: nothing above it catches.
  try {
    // Steady time feeds the guard: three reloads are allowed within 60 seconds, the next crash
    // gives up, and later crashes do nothing.
    switch (state.crashes.on_crash(CrashGuard::Clock::now())) {
      case AfterCrash::Reload:
        std::fprintf(stderr, "the page's web process %s: loading the start page again\n", why);
        webkit_web_view_load_uri(view, start_page(state, true).c_str());
        break;
      case AfterCrash::GiveUp:
        std::fprintf(stderr, "the page's web process %s again: no more reloads\n", why);
        // The notice comes from the constant above with the origin plus "/" as its base URI;
        // nothing is fetched through the scheme handler.
        webkit_web_view_load_html(view, kGivenUpPage, fmt::format("{}/", kOrigin).c_str());
        break;
      case AfterCrash::Nothing:
        break;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the page could not be loaded again: %s\n", error.what());
  }
  std::fflush(stderr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Each committed load forgets the previous page, pairing with the call made in the crash
  // handler.
  if (event == WEBKIT_LOAD_COMMITTED) forget_page(*static_cast<WindowState*>(data));
}

// A reload from the context menu would throw away the page's workflow state; editing items stay.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // The menu's own list is copied because removing items while walking that list would change it
  // under the loop.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        webkit_context_menu_remove(menu, entry);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // TRUE suppresses the menu; with items left, FALSE shows the pruned menu.
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: show no menu
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& version = static_cast<WindowState*>(data)->context.version;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "converter");  // the browserName a WebDriver session asks for
  // The session reports the app's semantic version, 0, 2 and 0 for "0.2.0".
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     // A session asking for a view gets the existing one, so automation drives the
                     // single window rather than a new one.
                     return static_cast<WindowState*>(data)->view;
                   }),
                   data);
}

}  // namespace

ApplicationBuilder& ApplicationBuilder::plugin(Plugin plugin) {
  // A set, so naming a plugin twice has no further effect.
  plugins_.insert(plugin);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
  // The last handler set is the one used.
  invoke_ = handler;
  return *this;
}

std::expected<Application, std::string> ApplicationBuilder::build(AppContext context, ShellOptions options) {
  // Fails before anything is allocated, so a missing display leaves no state behind.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // Never deleted: the signal handlers and window_state() keep using this pointer until _Exit.
  auto* state = new WindowState{};  // lives as long as the process
  state->context = std::move(context);
  state->options = std::move(options);
  state->plugins = plugins_;
  state->invoke = invoke_;
  state->key = random_key();
  // Adds one grant to this run's copied permission table, only under automation.
  if (state->options.automation) state->context.permissions.grants.push_back(Grant{"bench.emit_grid", "main", true});
  // Set before the scheme is registered, so on_scheme_request can already find the state for the
  // first request.
  set_window_state(state);
  const bool automation = state->options.automation;

  WebKitWebContext* web_context = webkit_web_context_new();
  // Converted to std::string to get the null-terminated C string the C API needs.
  webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  // Automation is allowed only when the option asks for it; developer extras and the view's
  // automation flag below follow the same option.
  webkit_web_context_set_automation_allowed(web_context, automation);
  if (automation) g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), state);

  // The bridge goes into our own pages' top frame only, so no other frame can call.
  auto bridge = page_bridge_script();
  // The bridge source is preceded by a constant holding this run's key, so the script sees
  // BRIDGE_KEY as soon as it runs at document start.
  std::string source = fmt::format("const BRIDGE_KEY = \"{}\";\n", state->key);
  source.append(reinterpret_cast<const char*>(bridge.data()), bridge.size());
  const std::string allowed = fmt::format("{}/*", kOrigin);
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference to the script, so this one is dropped.
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, state->options.page_console);

  // The web context, content manager, settings and automation flag are passed at construction
  // because WebKit reads them only when the view is created.
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             content, "settings", settings, "is-controlled-by-automation", automation,
                                             nullptr));
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  // No user data is passed: pruning the menu needs no state.
  g_signal_connect(state->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // No page may open a window of its own.
  g_signal_connect(state->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  const auto& config = state->context.window;
  state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  // Only the minimum size is hinted, since GDK_HINT_MIN_SIZE is the sole flag given.
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (const auto& icon = state->context.icon) {
    // Wraps the icon's vector without copying and with no destroy function. Rows are width * 4
    // bytes with alpha, matching load_window_icon's packing, and the vector lives in the
    // never-freed state.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height,
                                                 icon->width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    gtk_window_set_icon(window, pixbuf);
    // The window and the default icon hold their own references, so ours is released.
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
  g_signal_connect(state->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // Marks the event side closed before leaving the loop, then gtk_main_quit
                     // lets run reach its exit.
                     static_cast<WindowState*>(data)->events->open = false;
                     gtk_main_quit();
                   }),
                   state);
  return Application(state);
}

void Application::run() {
  // The load is started before the window is shown, so the first frame already belongs to the
  // start page.
  webkit_web_view_load_uri(state_->view, start_page(*state_, false).c_str());
  gtk_widget_show_all(state_->window);
  gtk_widget_grab_focus(GTK_WIDGET(state_->view));
  gtk_main();
  // The window is gone: end at once, without waiting for workers still running.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers and does not flush, hence the flushes just before.
  std::_Exit(0);
}

}  // namespace shell
