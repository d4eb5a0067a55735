// The tray as a StatusNotifierItem through libayatana-appindicator3 and GTK 3. Desktops open
// the menu on a click, so the click action sits on the middle button.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/tray.h"

namespace lk::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIconName = "larkspur-tray";

class Shell final : public TrayControls {
 public:
  Shell(AppIndicator* indicator, const TrayHandlers& handlers) : indicator_(indicator), handlers_(handlers) {}

  void set_text(std::size_t entry, const std::string& text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(items_.at(entry)), text.c_str());
  }
  void set_checked(std::size_t entry, bool checked) override {
    // Setting the tick raises "activate" as a click would; that is no choice of the user's.
    quiet_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(items_.at(entry)), checked);
    quiet_ = false;
  }
  void set_tooltip(const std::string& text) override { app_indicator_set_title(indicator_, text.c_str()); }

  GtkWidget* build_menu(const std::vector<TrayMenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case TrayMenuEntry::Kind::Separator: item = gtk_separator_menu_item_new(); break;
        case TrayMenuEntry::Kind::Check:
          item = gtk_check_menu_item_new_with_label(entry.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
          break;
        case TrayMenuEntry::Kind::Plain: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      if (entry.kind != TrayMenuEntry::Kind::Separator)
        g_signal_connect(item, "activate", G_CALLBACK(&Shell::on_activate), this);
      items_.push_back(item);
    }
    gtk_widget_show_all(menu);
    return menu;
  }

  GtkWidget* item(std::size_t entry) const { return items_.at(entry); }

  static gboolean on_wake(gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->handlers_.wake(*self)) return G_SOURCE_CONTINUE;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->quiet_) return;
    for (std::size_t i = 0; i < self->items_.size(); ++i) {
      if (self->items_[i] != GTK_WIDGET(item)) continue;
      const bool checked = GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
      if (!self->handlers_.chosen(*self, i, checked)) gtk_main_quit();
      return;
    }
  }

  AppIndicator* indicator_;
  const TrayHandlers& handlers_;
  std::vector<GtkWidget*> items_;
  bool quiet_ = false;
};

// The icon as a file in a folder of this run's own, which the indicator takes as its theme path.
fs::path icon_folder() {
  fs::path base = fs::temp_directory_path();
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') base = *runtime;
  return base / ("larkspur-tray-" + std::to_string(::getpid()));
}

}  // namespace

TrayOutcome run_tray_shell(std::string_view icon_png, const std::vector<TrayMenuEntry>& menu,
                           std::chrono::seconds wake_every, const TrayHandlers& handlers) {
  if (!env("DISPLAY") && !env("WAYLAND_DISPLAY")) return TrayOutcome::NoDesktop;
  if (!gtk_init_check(nullptr, nullptr)) return TrayOutcome::NoDesktop;

  const fs::path folder = icon_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const bool have_icon = !ec && replace_file(folder / (std::string(kIconName) + ".png"), icon_png).has_value();

  AppIndicator* indicator = app_indicator_new("larkspur", have_icon ? kIconName : "applications-games",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (have_icon) app_indicator_set_icon_theme_path(indicator, folder.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  Shell shell(indicator, handlers);
  app_indicator_set_menu(indicator, GTK_MENU(shell.build_menu(menu)));
  app_indicator_set_secondary_activate_target(indicator, shell.item(handlers.click_entry));

  if (handlers.wake(shell)) {
    g_timeout_add_seconds(static_cast<guint>(wake_every.count()), &Shell::on_wake, &shell);
    gtk_main();
  }
  g_object_unref(indicator);
  fs::remove_all(folder, ec);
  return TrayOutcome::Ended;
}

}  // namespace lk::platform
