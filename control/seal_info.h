// The seal information of a shown seal: the text of its tooltip and the
// information dialog of its menu.
#pragma once
#include <string>

namespace velumar::control {

class WebObjectImpl;

// Runs the holder's document check (repainting it when the result changed)
// and shows the seal information dialog with its user and seal time.
void ShowSealInformation(WebObjectImpl& holder);

// The markup text of the holder's tooltip: the tooltip colours, the holder's
// user (every "<" doubled, so the name shows as written), its local seal time
// and the document check's result, then the configured footer. Runs the
// document check (with its repaint).
std::string BuildSealInfoText(WebObjectImpl& holder);

}  // namespace velumar::control
