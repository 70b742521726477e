// The PFX commands that page script sends through SetSealComment: the PFX
// password, a PKCS#12 file given as base64, and the path of one to sign with.
// The PKCS#12 bytes are kept in locked memory, never in a file.
#include <optional>

#include "control/signing.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "platform/option_bits.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

std::optional<HRESULT> WebObjectImpl::PfxCommand(const std::string& name, std::string_view comment,
                                                 std::string& result) {
  PfxSigner& pfx = process_.pfx;
  auto dropSelection = [this] {
    if (process_.dropSignerSelection) process_.dropSignerSelection();
  };
  if (name == "SET_PFX_PIN") {
    dropSelection();
    pfx.password.assign(comment);
    result = "1";
    return S_OK;
  }
  if (name == "SET_PFX_DATA") {
    if (comment.empty()) return S_FALSE;
    std::vector<uint8_t> bytes = crypto::Base64Decode(comment);
    if (bytes.empty()) {
      process_.ui().ShowMessage({process_.ansi().FromUtf8("无效的PFX数据!"),
                                 process_.ansi().FromUtf8("警告"), ui::Icon::Error,
                                 ui::Buttons::Ok});
      return S_OK;
    }
    // The new bytes are copied first, so running out of memory leaves the
    // old selection in force.
    bool installed = InstallPfxBytes(process_, bytes);
    WipeBytes(bytes);
    if (!installed) return S_OK;
    dropSelection();
    result = "1";
    return S_OK;
  }
  if (name == "SET_PFX_PATH") {
    dropSelection();
    pfx.data.Reset();
    pfx.path.assign(comment);
    if (comment.empty()) {
      process_.options() &= ~option::kSignWithPfx;
    } else {
      process_.options() |= option::kSignWithPfx;
    }
    result = "1";
    return S_OK;
  }
  return std::nullopt;
}

}  // namespace velumar::control
