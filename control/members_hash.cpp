// GetHashFromFile: the digest of what a web server hands out.
#include "control/web_object_impl.h"
#include "sources/hash_from_file.h"

namespace velumar::control {

HRESULT WebObjectImpl::GetHashFromFile(const std::string& path, int32_t type, std::string& result) {
  result = sources::GetHashFromFile(path, type);
  return com::S_OK;
}

}  // namespace velumar::control
