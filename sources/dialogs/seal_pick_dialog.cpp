/*
 * Shows the seals of a store in a dialog and returns the record the user picks. Rows are collected
 * first, then the dialog's callback checks selection and password on each attempt and lets the
 * dialog close only when both hold. The chosen record is captured by the callback and returned
 * after the dialog ends.
 */
#include "sources/dialogs/seal_pick_dialog.h"

#include <vector>

#include "platform/secure.h"
#include "platform/ui/ui.h"
#include "sources/sealdata/internal/texts.h"

namespace velumar::sources {

using sealdata_internal::Texts;

std::optional<StoreRecord> SealPickDialog(const SealStore& store, const SealServices& services) {
  if (services.ui == nullptr) return std::nullopt;
  const sealdata_internal::SealTexts& t = Texts();
  std::vector<StoreRecord> seals;
  ui::DialogRequest request;
  request.id = kSealPickDialogId;
  request.ownerWindow = services.ownerWindow;
  request.title = t.pickTitle;
  request.texts = {t.pickPrompt};
  request.fields.push_back({"password", t.pickPasswordLabel, "", true, kPasswordBytes});
  request.columns = {{t.pickColumnId, 100}, {t.pickColumnName, 200}};
  request.buttons = {t.pickOk, t.pickCancel};
  for (const StoreRecord& r : store.list()) {
    // Rows and seals must grow together, since the row number of the answer is used as an index
    // into seals. If the second of three records is skipped, row 1 still means seals[1], the third
    // record.
    if (r.type != kRecordSeal) continue;
    std::optional<SealRecordFields> fields = store.SealFields(r);
    if (!fields) continue;
    request.rows.push_back({fields->sealId, fields->name});
    seals.push_back(r);
  }

  auto notice = [&](const std::string& text, const std::string& title) {
    ui::MessageBoxRequest box;
    box.text = text;
    box.title = title;
    box.icon = ui::Icon::Information;
    box.owner = ui::Owner::Dialog;
    services.ui->ShowMessage(box);
  };
  std::optional<StoreRecord> chosen;
  ui::DialogResult result = services.ui->RunDialog(request, [&](const ui::DialogResult& answer) {
    // Covers both a negative row and an empty list, where no row number is below seals.size().
    if (answer.row < 0 || static_cast<size_t>(answer.row) >= seals.size()) {
      notice(t.pickNoSelection, t.titleNotice);
      return false;
    }
    const StoreRecord& seal = seals[static_cast<size_t>(answer.row)];
    SecretString typed;
    auto field = answer.fields.find("password");
    if (field != answer.fields.end()) typed.assign(field->second);
    if (!typed.empty()) {
      if (!CheckSealPassword(store, seal, typed.str())) {
        notice(t.pickWrongPassword, t.titleWrongPassword);
        return false;
      }
    } else if (!CheckSealPassword(store, seal, {})) {
      notice(t.pickNeedsPassword, t.titleNotice);
      return false;
    }
    chosen = seal;
    return true;
  });
  if (result.button == ui::DialogResult::Button::Cancel) return std::nullopt;
  return chosen;
}

}  // namespace velumar::sources
