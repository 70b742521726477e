// The current user and the certificate user.
#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "platform/option_bits.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

HRESULT WebObjectImpl::SetCurrUser(const std::string& user) {
  if (user == "LOGIN_TO_SERVER") return LoginToServer();
  if (user.rfind("CHECK:", 0) == 0) return CheckUserWithServer(user.substr(6));
  std::string name = CutAnsi(user, kNameBytes);
  // The user goes into the records of the seals it places: refuse what they cannot carry.
  if (!store::IsTextRecordValue(name)) return S_FALSE;
  currentUser = name;
  return S_OK;
}

HRESULT WebObjectImpl::SetCurrCertUser(const std::string& user) {
  uint32_t options = process_.options();
  if ((options & option::kServerMode) != 0 || (options & option::kNoFallBack) == 0) {
    certUser = CutAnsi(user, kNameBytes);
  } else {
    certUser.clear();
  }
  return S_OK;
}

HRESULT WebObjectImpl::GetCurrUser(std::string& result) {
  result = currentUser;
  return S_OK;
}

}  // namespace velumar::control
