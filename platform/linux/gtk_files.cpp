// The open-file dialog (GtkFileChooserNative: the desktop portal inside a
// sandbox, GTK's own chooser elsewhere) and the desktop's viewer for a file.
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>

#include <string>
#include <utility>

#include "platform/linux/gtk_internal.h"

namespace velumar::desktop {

std::optional<std::string> GtkUi::OpenFile(const ui::OpenFileRequest& request) {
  State& s = *state_;
  if (s.lost) return std::nullopt;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      s.Utf8(request.title).c_str(), s.InnermostModal(), GTK_FILE_CHOOSER_ACTION_OPEN, "打开",
      "取消");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  for (const auto& [description, patterns] : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, s.Utf8(description).c_str());
    // "*.pfx;*.p12": one pattern each.
    size_t from = 0;
    while (from <= patterns.size()) {
      size_t end = patterns.find(';', from);
      if (end == std::string::npos) end = patterns.size();
      std::string pattern = s.Utf8(std::string_view(patterns).substr(from, end - from));
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
      from = end + 1;
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    g_object_unref(filter);
  }

  bool done = false;
  std::optional<std::string> chosen;
  On<void, GtkNativeDialog*, int>(chooser, "response", [&](GtkNativeDialog* d, int response) {
    done = true;
    if (response != GTK_RESPONSE_ACCEPT) return;
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
    if (file == nullptr) return;
    char* path = g_file_get_path(file);
    g_object_unref(file);
    if (path == nullptr) return;
    std::string utf8(path);
    g_free(path);
    // The control takes ANSI paths: one the code page cannot hold, or one
    // longer than the caller's room, is no answer.
    std::string ansiPath = s.ansi.FromUtf8(utf8);
    if (s.ansi.ToUtf8(ansiPath) != utf8 || ansiPath.size() > request.maxPathBytes) return;
    if (request.mustExist && !g_file_test(utf8.c_str(), G_FILE_TEST_EXISTS)) return;
    chosen = std::move(ansiPath);
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  s.RunUntil(done);
  if (!s.lost) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  return done ? chosen : std::nullopt;
}

// The viewer is the desktop's default application for the file's type.
// When it runs as a child of ours the call waits until it ends; when the
// desktop hands the file to a program that is already running (or starts
// one through D-Bus) there is nothing to wait for, and the call returns once
// the file was handed over.
bool GtkUi::OpenWithViewer(const std::string& path) {
  State& s = *state_;
  if (s.lost) return false;
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  GAppInfo* app = g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (app == nullptr) {
    g_free(uri);
    return false;
  }
  GAppLaunchContext* context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(s.display));
  GPid child = 0;
  On<void, GAppLaunchContext*, GAppInfo*, GVariant*>(
      context, "launched", [&child](GAppLaunchContext*, GAppInfo*, GVariant* data) {
        gint32 pid = 0;
        if (data != nullptr && g_variant_lookup(data, "pid", "i", &pid)) child = pid;
      });
  GList uris{uri, nullptr, nullptr};
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_uris(app, &uris, context, &error);
  g_free(uri);
  g_object_unref(app);
  g_object_unref(context);
  if (!launched) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  if (child > 0) {
    // The child's end is seen by our watch, or, when the launcher reaps it
    // itself, by the pid being gone.
    struct Wait {
      GPid pid;
      bool ended = false;
    } wait{child};
    guint watch = g_child_watch_add(
        child, [](GPid, gint, gpointer data) { static_cast<Wait*>(data)->ended = true; }, &wait);
    guint poll = g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Wait*>(data);
          if (kill(w->pid, 0) != 0) w->ended = true;
          return G_SOURCE_CONTINUE;
        },
        &wait);
    s.RunUntil(wait.ended);
    g_source_remove(poll);
    if (GSource* source = g_main_context_find_source_by_id(nullptr, watch))
      g_source_destroy(source);
  }
  return true;
}

}  // namespace velumar::desktop
