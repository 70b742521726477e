// The one renderer of every dialog request: static texts, labelled fields
// (secret ones as password entries), a list with column titles, the
// request's buttons. The window stays open while the handler keeps it open.
#include <algorithm>
#include <utility>

#include "platform/desktop/ui_rules.h"
#include "platform/linux/gtk_internal.h"

namespace velumar::desktop {
namespace {

// Builds one modal window from a dialog request, waits until it is answered and returns the
// fields' text with the button and row. Buttons, an activated row, Enter, Escape and closing the
// window all lead to one answer step, which reads the fields, asks the accept handler unless it is
// a Cancel, and either keeps the window open or stores the result and sets done. Text is fitted to
// its field's limits while it is typed and again when it is read. The signal handlers use
// RunDialog's local variables by reference, so they must not run after it returns.
struct FieldWidget {
  const ui::DialogField* field;
  GtkWidget* entry;
  bool fitting = false;  // the handler is writing the cut text back

  // The typed UTF-8 text.
  std::string_view Typed() const {
    return field->secret ? SecretEntryText(entry) : gtk_editable_get_text(GTK_EDITABLE(entry));
  }
};

void SetMargins(GtkWidget* widget, int margin) {
  gtk_widget_set_margin_top(widget, margin);
  gtk_widget_set_margin_bottom(widget, margin);
  gtk_widget_set_margin_start(widget, margin);
  gtk_widget_set_margin_end(widget, margin);
}

GtkWidget* CellLabel(const std::string& utf8, int width, bool heading) {
  auto* label = gtk_label_new(utf8.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  // The width is a minimum in pixels, held between 24 and 600: 10 becomes 24 and 900 becomes 600.
  // Longer text may end in an ellipsis.
  gtk_widget_set_size_request(label, std::clamp(width, 24, 600), -1);
  gtk_label_set_width_chars(GTK_LABEL(label), 1);
  if (heading) gtk_widget_add_css_class(label, "heading");
  return label;
}

}  // namespace

ui::DialogResult GtkUi::RunDialog(const ui::DialogRequest& request,
                                  const ui::DialogHandler& onAccept) {
  State& s = *state_;
  ui::DialogResult result;
  // Starts from the request's own values, so a lost display returns them before any widget is
  // made.
  for (const auto& f : request.fields) result.fields[f.name] = f.value;
  if (s.lost) return result;

  GtkWindow* window = s.NewWindow(s.Utf8(request.title), s.OwnerWindow(request.ownerWindow), true);
  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  SetMargins(box, 16);

  for (const std::string& line : request.texts) {
    auto* label = gtk_label_new(s.Utf8(line).c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_append(GTK_BOX(box), label);
  }

  // The fields: a label beside each entry, which is also its accessible name.
  std::vector<FieldWidget> fields;
  // The signal handlers below keep pointers to these elements, so the vector must not grow once
  // they are connected.
  fields.reserve(request.fields.size());
  if (!request.fields.empty()) {
    auto* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    int line = 0;
    for (const ui::DialogField& f : request.fields) {
      const std::string labelText = s.Utf8(f.label);
      auto* label = gtk_label_new(labelText.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 1);
      GtkWidget* entry;
      if (f.secret) {
        // A secret's value from the request is not shown: the entry starts without it, and the
        // answer carries only what is typed.
        entry = NewSecretEntry();
      } else {
        entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(entry), s.Utf8(f.value).c_str());
      }
      gtk_widget_set_hexpand(entry, TRUE);
      gtk_widget_set_size_request(entry, 220, -1);
      gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                     labelText.c_str(), -1);
      gtk_grid_attach(GTK_GRID(grid), label, 0, line, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), entry, 1, line, 1, 1);
      ++line;
      fields.push_back({&f, entry});
    }
    gtk_box_append(GTK_BOX(box), grid);
  }

  // The list: column titles above single-selection rows that scroll.
  GtkListBox* list = nullptr;
  if (!request.columns.empty() || !request.rows.empty()) {
    std::vector<int> widths;
    // A column without a positive width gets 120, and so does a cell beyond the last column, so
    // rows may be longer than the header or come without one.
    for (const ui::DialogColumn& c : request.columns) widths.push_back(c.width > 0 ? c.width : 120);
    auto widthOf = [&widths](size_t i) { return i < widths.size() ? widths[i] : 120; };
    if (!request.columns.empty()) {
      auto* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_widget_set_margin_start(header, 6);
      for (size_t i = 0; i < request.columns.size(); ++i)
        gtk_box_append(GTK_BOX(header), CellLabel(s.Utf8(request.columns[i].title), widthOf(i), true));
      gtk_box_append(GTK_BOX(box), header);
    }
    list = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(list, GTK_SELECTION_SINGLE);
    // With single-click activation a plain click would already fire row-activated and answer the
    // dialog instead of just selecting.
    gtk_list_box_set_activate_on_single_click(list, FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(list), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   s.Utf8(request.title).c_str(), -1);
    for (const auto& cells : request.rows) {
      auto* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_widget_set_margin_start(line, 6);
      std::string name;
      for (size_t i = 0; i < cells.size(); ++i) {
        std::string cell = s.Utf8(cells[i]);
        // The row's accessible name joins its non-empty cells with spaces: "a", "", "c" is read as
        // "a c".
        if (!cell.empty()) name += (name.empty() ? "" : " ") + cell;
        gtk_box_append(GTK_BOX(line), CellLabel(cell, widthOf(i), false));
      }
      auto* row = gtk_list_box_row_new();
      gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), line);
      gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                     name.c_str(), -1);
      gtk_list_box_append(list, row);
    }
    auto* scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    // The list takes its natural size within the bounds below: content from 120 to 420 high, then
    // it scrolls.
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 120);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 420);
    gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroll), 1000);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(list));
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_box_append(GTK_BOX(box), scroll);
  }

  bool done = false;
  // Gives -1 both without a list and with nothing selected.
  auto selectedRow = [list]() -> int {
    if (list == nullptr) return -1;
    GtkListBoxRow* row = gtk_list_box_get_selected_row(list);
    return row == nullptr ? -1 : gtk_list_box_row_get_index(row);
  };
  // What the fields hold now, as the control's ANSI text.
  auto collect = [&s, &fields](ui::DialogResult& into) {
    for (const FieldWidget& w : fields) {
      // Fitted once more here, so the answer keeps to the limits whatever the entry holds at this
      // moment.
      FittedText text = FitFieldText(s.ansi, w.Typed(), w.field->maxBytes, w.field->digitsOnly);
      into.fields[w.field->name] = std::string(text.ansi.str());
    }
  };
  // The one way a dialog is answered. The answer is built apart from result, so one the handler
  // refuses leaves no trace there. Cancel does not ask the handler and cannot be refused.
  auto answer = [&](ui::DialogResult::Button button, int row, int index, const std::string& key) {
    ui::DialogResult given;
    collect(given);
    given.button = button;
    given.row = row;
    given.buttonIndex = index;
    // A button's key travels as an extra field named "button", added after the typed fields.
    if (!key.empty()) given.fields["button"] = key;
    if (button != ui::DialogResult::Button::Cancel && onAccept && !onAccept(given)) {
      // Kept open: the typed text stays, a secret is typed again.
      // Focus on the first cleared secret, else the first field.
      GtkWidget* again = fields.empty() ? nullptr : fields.front().entry;
      // Walks backwards and clears every secret, so the last one visited, the first on screen,
      // gets the focus.
      for (auto w = fields.rbegin(); w != fields.rend(); ++w) {
        if (!w->field->secret) continue;
        ClearSecretEntry(w->entry);
        again = w->entry;
      }
      if (again != nullptr) gtk_widget_grab_focus(again);
      return;
    }
    result = std::move(given);
    done = true;
  };

  // Typed text: held to the field's byte limit in the code page, and told to
  // the change handler, which may move the list's selection.
  for (FieldWidget& w : fields) {
    FieldWidget* held = &w;
    On<void, GtkEditable*>(w.entry, "changed", [&, held](GtkEditable* editable) {
      // gtk_editable_set_text below emits "changed" again while this handler still runs; the flag
      // makes that inner call return at once.
      if (held->fitting) return;
      FittedText text =
          FitFieldText(s.ansi, held->Typed(), held->field->maxBytes, held->field->digitsOnly);
      // Set when the typed text had to be altered; the entry then shows the fitted text with the
      // cursor at its end.
      if (text.fitted) {
        held->fitting = true;
        if (held->field->secret) ClearSecretEntry(held->entry);
        gtk_editable_set_text(editable, text.fitted->c_str());
        gtk_editable_set_position(editable, -1);
        held->fitting = false;
      }
      if (!request.onFieldChange) return;
      // The handler gets the fitted text and may name a row; no row, or one outside the list,
      // leaves the selection alone. Selecting a row does not activate it, so the dialog stays
      // unanswered.
      std::optional<int> row = request.onFieldChange(held->field->name, std::string(text.ansi.str()));
      if (list == nullptr || !row || *row < 0 || static_cast<size_t>(*row) >= request.rows.size())
        return;
      GtkListBoxRow* target = gtk_list_box_get_row_at_index(list, *row);
      gtk_list_box_select_row(list, target);
    });
  }
  if (list != nullptr) {
    On<void, GtkListBox*, GtkListBoxRow*>(
        list, "row-activated", [&](GtkListBox*, GtkListBoxRow* row) {
          answer(ui::DialogResult::Button::DoubleClick, gtk_list_box_row_get_index(row), -1, "");
        });
  }

  auto* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* okButton = nullptr;
  for (size_t i = 0; i < request.buttons.size(); ++i) {
    const std::string caption = s.Utf8(request.buttons[i]);
    auto* button = gtk_button_new_with_label(caption.c_str());
    gtk_widget_set_size_request(button, 80, -1);
    // The caption alone decides the kind of button; a key, where there is one, tells buttons
    // apart. The key list may be shorter than the button list.
    const ui::DialogResult::Button kind = DialogButtonOf(caption);
    const std::string key = i < request.buttonKeys.size() ? request.buttonKeys[i] : "";
    const int index = static_cast<int>(i);
    // Kind, index and key are copied because they end with this pass of the loop, while the click
    // comes later.
    On<void, GtkButton*>(button, "clicked", [&, kind, index, key](GtkButton*) {
      answer(kind, selectedRow(), index, key);
    });
    // The first Ok button without a key becomes the default. If there is none, Enter in a field
    // does nothing.
    if (okButton == nullptr && kind == ui::DialogResult::Button::Ok && key.empty())
      okButton = button;
    gtk_box_append(GTK_BOX(buttons), button);
  }
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(window, box);
  gtk_window_set_default_widget(window, okButton);
  // Enter in a field presses the default button at once (a button's own
  // activation would answer only after its pressed look, taking keys typed
  // meanwhile into the answer).
  for (const FieldWidget& w : fields) {
    // Turned off so that Enter does not also activate the default widget by GTK's own route,
    // beside the click sent here.
    gtk_entry_set_activates_default(GTK_ENTRY(w.entry), FALSE);
    On<void, GtkEntry*>(w.entry, "activate", [&, okButton](GtkEntry*) {
      if (okButton == nullptr) return;
      g_signal_emit_by_name(okButton, "clicked");
    });
  }

  auto* keys = gtk_event_controller_key_new();
  On<gboolean, GtkEventControllerKey*, guint, guint, GdkModifierType>(
      keys, "key-pressed", [&](GtkEventControllerKey*, guint key, guint, GdkModifierType) -> gboolean {
        // Escape is a Cancel but still reports the row selected at that moment.
        if (key == GDK_KEY_Escape) {
          answer(ui::DialogResult::Button::Cancel, selectedRow(), -1, "");
          return TRUE;
        }
        // Enter on a row of the list answers with that row, as a double-click does.
        GtkWidget* focus = gtk_window_get_focus(window);
        const bool enter =
            key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
        // The focused widget must be a row of this very list. Enter elsewhere is passed on, so a
        // field's own "activate" or a focused button still gets it.
        if (!enter || list == nullptr || focus == nullptr || !GTK_IS_LIST_BOX_ROW(focus) ||
            gtk_widget_get_parent(focus) != GTK_WIDGET(list))
          return FALSE;
        answer(ui::DialogResult::Button::DoubleClick,
               gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus)), -1, "");
        return TRUE;
      });
  // In the capture phase the window sees a key before the focused widget does, so an entry or the
  // list cannot use up Escape or Enter first.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  On<gboolean, GtkWindow*>(window, "close-request", [&](GtkWindow*) -> gboolean {
    answer(ui::DialogResult::Button::Cancel, selectedRow(), -1, "");
    // TRUE keeps GTK from destroying the window itself; it is closed once, after the wait below
    // has ended.
    return TRUE;
  });

  if (list != nullptr && request.initialRow >= 0 &&
      static_cast<size_t>(request.initialRow) < request.rows.size())
    gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, request.initialRow));
  // Pushed before the wait and popped after it. pop_back removes the newest entry, so a dialog
  // opened meanwhile must have removed its own by then.
  s.modal.push_back(window);
  s.Present(window, false);
  // The first field gets the focus; without fields it is the initial row, or row 0 when that is
  // out of range. Enter answers with the focused row, so it works even when none is selected.
  if (!fields.empty()) {
    gtk_widget_grab_focus(fields.front().entry);
  } else if (list != nullptr && !request.rows.empty()) {
    const int first = request.initialRow >= 0 &&
                              static_cast<size_t>(request.initialRow) < request.rows.size()
                          ? request.initialRow
                          : 0;
    gtk_widget_grab_focus(GTK_WIDGET(gtk_list_box_get_row_at_index(list, first)));
  }
  s.RunUntil(done);
  s.modal.pop_back();
  // The wait can end without an answer; the text typed so far is still returned, without asking
  // the accept handler.
  if (!done) collect(result);  // the display went away: a Cancel
  if (!done) result.button = ui::DialogResult::Button::Cancel;
  s.Close(window);
  return result;
}

}  // namespace velumar::desktop
