/*
 * Presents a holder's seal details in two ways, as a dialog and as tooltip markup. Both run the
 * document check first and reduce its code to passed or not passed. The markup is assembled in the
 * process's code page, so the UTF-8 literals are converted piece by piece while stored text such
 * as the user name is added as it is.
 */
#include "control/seal_info.h"

#include <cstdio>

#include "control/web_object_impl.h"
#include "platform/return_codes.h"
#include "sources/dialogs/seal_info_dialog.h"

namespace velumar::control {

void ShowSealInformation(WebObjectImpl& holder) {
  bool passed = holder.CheckDocument() == rc::kOk;
  Process& process = holder.process();
  sources::SealInfoDialog(process.ui(), process.ansi(), holder.currentUser, holder.record.sealTime,
                          passed, holder.containerWindow);
}

namespace {

// Prints without leading zeros, so 255 gives "0xff". The longest result, "0xffffffff", takes 11
// bytes with its NUL and fits the buffer.
std::string Hex(int32_t colour) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(colour));
  return buffer;
}

// A "<" doubled reads as a "<" in the tooltip's markup, never as a tag.
std::string MarkupLiteral(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '<') out += '<';
  }
  return out;
}

}  // namespace

std::string BuildSealInfoText(WebObjectImpl& holder) {
  Process& process = holder.process();
  const text::AnsiCodec& ansi = process.ansi();
  const TipColours& colours = process.tipColours;
  bool passed = holder.CheckDocument() == rc::kOk;
  // Selects the signature wording for the heading and time label instead of the seal wording.
  bool picture = holder.record.isImageSeal;
  std::string text = ansi.FromUtf8("<b><ct=") + Hex(colours.title) + "><al_c>" +
                     ansi.FromUtf8(picture ? "签名信息" : "印章信息") +
                     "</b><br><ct=" + Hex(colours.line) +
                     "><hr=100%></ct><br><ct=" + Hex(colours.text) + "><al>" +
                     ansi.FromUtf8("签章用户:") + MarkupLiteral(holder.currentUser) + "\r\n" +
                     ansi.FromUtf8(picture ? "签名时间:" : "签章时间:") +
                     sources::LocalSealTimeText(ansi, holder.record.sealTime) + "\r\n" +
                     ansi.FromUtf8("文档验证:") + ansi.FromUtf8(passed ? "通过" : "未通过");
  // The footer does not pass through MarkupLiteral, so tags in it act as markup. The rule above it
  // appears even when it is empty.
  text += "\r\n<hr=100%>\r\n<b><al_r>" + process.configuration.sealInfoFooter + "</b>";
  return text;
}

}  // namespace velumar::control
