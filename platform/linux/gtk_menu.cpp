// Popup menus: a GtkPopoverMenu on a small undecorated anchor window moved
// to the screen point. Checked items are stateful actions, disabled ones
// disabled actions, separators split the menu into sections.
#include <string>
#include <utility>

#include "platform/linux/gtk_internal.h"

namespace velumar::desktop {

int GtkUi::TrackPopupMenu(const std::vector<ui::MenuItem>& items, int x, int y) {
  State& s = *state_;
  if (s.lost) return 0;

  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  GSimpleActionGroup* actions = g_simple_action_group_new();
  int chosen = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const ui::MenuItem& item = items[i];
    if (item.command == 0) {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
      }
      continue;
    }
    const std::string name = "item" + std::to_string(i);
    GSimpleAction* action =
        item.checked ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(TRUE))
                     : g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, item.disabled ? FALSE : TRUE);
    const int command = item.command;
    On<void, GSimpleAction*, GVariant*>(action, "activate",
                                        [&chosen, command](GSimpleAction*, GVariant*) {
                                          chosen = command;
                                        });
    g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
    g_object_unref(action);
    // Mnemonics of the "(&X)" kind are shown as the desktop shows them.
    std::string label = s.Utf8(item.text);
    for (size_t at = label.find('&'); at != std::string::npos; at = label.find('&', at + 1)) {
      if (at + 1 < label.size() && label[at + 1] != '&') label[at] = '_';
    }
    g_menu_append(section, label.c_str(), ("menu." + name).c_str());
  }
  if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);

  // The menu opens on a small undecorated anchor window moved to the point.
  GtkWindow* anchorWindow = s.NewWindow("菜单", s.page, false);
  gtk_window_set_decorated(anchorWindow, FALSE);
  gtk_window_set_default_size(anchorWindow, 1, 1);
  GtkWidget* parent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_window_set_child(anchorWindow, parent);
  gtk_window_present(anchorWindow);
  if (s.placement) s.placement->MoveTo(anchorWindow, x, y);
  GdkRectangle at{0, 0, 1, 1};

  GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(menu));
  g_object_unref(menu);
  gtk_widget_insert_action_group(popover, "menu", G_ACTION_GROUP(actions));
  g_object_unref(actions);
  gtk_widget_set_parent(popover, parent);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);

  // The popover closes before its action runs: the menu ends on the next
  // idle turn, once the chosen item (if any) has been told.
  bool closed = false, done = false;
  On<void, GtkPopover*>(popover, "closed", [&closed, &done](GtkPopover*) {
    closed = true;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &done, nullptr);
  });
  // The popover has the focus (its first item).
  gtk_popover_popup(GTK_POPOVER(popover));
  gtk_widget_grab_focus(popover);
  s.RunUntil(done);
  if (!s.lost) {
    if (!closed) gtk_popover_popdown(GTK_POPOVER(popover));
    gtk_widget_unparent(popover);
    gtk_window_destroy(anchorWindow);
  }
  return chosen;
}

}  // namespace velumar::desktop
