// The tray as a StatusNotifierItem through libayatana-appindicator3 (or the older
// libappindicator3 of the same interface) and GTK 3, both loaded at run time: a system without
// them has no tray. Desktops open the menu on a click, so the click action sits on the middle
// button. GTK's type-checking cast macros would link GTK, so widgets are cast plainly: each
// one's kind is known from the menu that made it.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix/desktop_library.h"
#include "platform/tray.h"

namespace lk::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIconName = "larkspur-tray";

// The indicator's functions and the GTK and GLib ones it brings.
struct Gtk {
  decltype(&gtk_init_check) init_check;
  decltype(&gtk_main) main;
  decltype(&gtk_main_quit) main_quit;
  decltype(&gtk_menu_new) menu_new;
  decltype(&gtk_menu_item_new_with_label) item_new;
  decltype(&gtk_check_menu_item_new_with_label) check_item_new;
  decltype(&gtk_separator_menu_item_new) separator_new;
  decltype(&gtk_menu_item_set_label) item_set_label;
  decltype(&gtk_check_menu_item_set_active) check_set_active;
  decltype(&gtk_check_menu_item_get_active) check_get_active;
  decltype(&gtk_widget_set_sensitive) set_sensitive;
  decltype(&gtk_widget_show_all) show_all;
  decltype(&gtk_menu_shell_append) shell_append;
  decltype(&g_signal_connect_data) signal_connect;
  decltype(&g_timeout_add_seconds) timeout_add_seconds;
  decltype(&g_object_unref) object_unref;
  decltype(&app_indicator_new) indicator_new;
  decltype(&app_indicator_set_icon_theme_path) set_icon_theme_path;
  decltype(&app_indicator_set_status) set_status;
  decltype(&app_indicator_set_menu) set_menu;
  decltype(&app_indicator_set_secondary_activate_target) set_secondary_target;
  decltype(&app_indicator_set_title) set_title;
};

// Null when neither indicator library is installed (or lacks one of these). Loaded once.
const Gtk* gtk() {
  static const Gtk* const loaded = []() -> const Gtk* {
    static Gtk g;
    const auto lib = posix::DesktopLibrary::open_first({"libayatana-appindicator3.so.1", "libappindicator3.so.1"});
    const bool ok =
        lib && lib.bind(g.init_check, "gtk_init_check") && lib.bind(g.main, "gtk_main") &&
        lib.bind(g.main_quit, "gtk_main_quit") && lib.bind(g.menu_new, "gtk_menu_new") &&
        lib.bind(g.item_new, "gtk_menu_item_new_with_label") &&
        lib.bind(g.check_item_new, "gtk_check_menu_item_new_with_label") &&
        lib.bind(g.separator_new, "gtk_separator_menu_item_new") && lib.bind(g.item_set_label, "gtk_menu_item_set_label") &&
        lib.bind(g.check_set_active, "gtk_check_menu_item_set_active") &&
        lib.bind(g.check_get_active, "gtk_check_menu_item_get_active") &&
        lib.bind(g.set_sensitive, "gtk_widget_set_sensitive") && lib.bind(g.show_all, "gtk_widget_show_all") &&
        lib.bind(g.shell_append, "gtk_menu_shell_append") && lib.bind(g.signal_connect, "g_signal_connect_data") &&
        lib.bind(g.timeout_add_seconds, "g_timeout_add_seconds") && lib.bind(g.object_unref, "g_object_unref") &&
        lib.bind(g.indicator_new, "app_indicator_new") &&
        lib.bind(g.set_icon_theme_path, "app_indicator_set_icon_theme_path") &&
        lib.bind(g.set_status, "app_indicator_set_status") && lib.bind(g.set_menu, "app_indicator_set_menu") &&
        lib.bind(g.set_secondary_target, "app_indicator_set_secondary_activate_target") &&
        lib.bind(g.set_title, "app_indicator_set_title");
    return ok ? &g : nullptr;
  }();
  return loaded;
}

class Shell final : public TrayControls {
 public:
  Shell(const Gtk& gtk, AppIndicator* indicator, const TrayHandlers& handlers)
      : gtk_(gtk), indicator_(indicator), handlers_(handlers) {}

  void set_text(std::size_t entry, const std::string& text) override {
    gtk_.item_set_label(reinterpret_cast<GtkMenuItem*>(items_.at(entry)), text.c_str());
  }
  void set_checked(std::size_t entry, bool checked) override {
    if (kinds_.at(entry) != TrayMenuEntry::Kind::Check) return;
    // Setting the tick raises "activate" as a click would; that is no choice of the user's.
    quiet_ = true;
    gtk_.check_set_active(reinterpret_cast<GtkCheckMenuItem*>(items_[entry]), checked);
    quiet_ = false;
  }
  void set_tooltip(const std::string& text) override { gtk_.set_title(indicator_, text.c_str()); }

  GtkWidget* build_menu(const std::vector<TrayMenuEntry>& entries) {
    GtkWidget* menu = gtk_.menu_new();
    for (const auto& entry : entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case TrayMenuEntry::Kind::Separator: item = gtk_.separator_new(); break;
        case TrayMenuEntry::Kind::Check:
          item = gtk_.check_item_new(entry.text.c_str());
          gtk_.check_set_active(reinterpret_cast<GtkCheckMenuItem*>(item), entry.checked);
          break;
        case TrayMenuEntry::Kind::Plain: item = gtk_.item_new(entry.text.c_str()); break;
      }
      gtk_.set_sensitive(item, entry.enabled);
      gtk_.shell_append(reinterpret_cast<GtkMenuShell*>(menu), item);
      if (entry.kind != TrayMenuEntry::Kind::Separator)
        gtk_.signal_connect(item, "activate", G_CALLBACK(&Shell::on_activate), this, nullptr, GConnectFlags{});
      items_.push_back(item);
      kinds_.push_back(entry.kind);
    }
    gtk_.show_all(menu);
    return menu;
  }

  GtkWidget* item(std::size_t entry) const { return items_.at(entry); }

  static gboolean on_wake(gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->handlers_.wake(*self)) return G_SOURCE_CONTINUE;
    self->gtk_.main_quit();
    return G_SOURCE_REMOVE;
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->quiet_) return;
    for (std::size_t i = 0; i < self->items_.size(); ++i) {
      if (self->items_[i] != reinterpret_cast<GtkWidget*>(item)) continue;
      const bool checked = self->kinds_[i] == TrayMenuEntry::Kind::Check &&
                           self->gtk_.check_get_active(reinterpret_cast<GtkCheckMenuItem*>(item));
      if (!self->handlers_.chosen(*self, i, checked)) self->gtk_.main_quit();
      return;
    }
  }

  const Gtk& gtk_;
  AppIndicator* indicator_;
  const TrayHandlers& handlers_;
  std::vector<GtkWidget*> items_;
  std::vector<TrayMenuEntry::Kind> kinds_;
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
  const Gtk* api = gtk();
  if (api == nullptr) return TrayOutcome::NoLibrary;
  if (!api->init_check(nullptr, nullptr)) return TrayOutcome::NoDesktop;

  const fs::path folder = icon_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const bool have_icon = !ec && replace_file(folder / (std::string(kIconName) + ".png"), icon_png).has_value();

  AppIndicator* indicator = api->indicator_new("larkspur", have_icon ? kIconName : "applications-games",
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (have_icon) api->set_icon_theme_path(indicator, folder.c_str());
  api->set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  Shell shell(*api, indicator, handlers);
  api->set_menu(indicator, reinterpret_cast<GtkMenu*>(shell.build_menu(menu)));
  api->set_secondary_target(indicator, shell.item(handlers.click_entry));

  if (handlers.wake(shell)) {
    api->timeout_add_seconds(static_cast<guint>(wake_every.count()), &Shell::on_wake, &shell);
    api->main();
  }
  api->object_unref(indicator);
  fs::remove_all(folder, ec);
  return TrayOutcome::Ended;
}

}  // namespace lk::platform
