// Drawing a seal into a caller's device context and exporting its picture.
#include "control/render/draw.h"
#include "control/render/export.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "platform/fs/files.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::S_OK;

namespace {

// The holder of the first live seal named `name`, or of the first live seal
// when the name is empty.
std::shared_ptr<WebObject> FirstLiveHolder(WebObjectImpl& master, const std::string& name) {
  // A name borne by several live seals resolves to the first in list order. The shared pointer
  // returned keeps the holder alive while the caller draws or exports it.
  for (const SealEntry& entry : master.seals) {
    if (!master.IsLive(entry) || (!name.empty() && entry.name != name)) continue;
    return master.HolderOf(entry);
  }
  return nullptr;
}

std::optional<std::vector<uint8_t>> Export(WebObjectImpl& master, const std::string& name,
                                           const std::string& type) {
  // The type is checked before the seal is looked up. An unknown type and a missing seal both give
  // nullopt, so the callers cannot tell them apart.
  auto kind = render::PictureTypeOf(type);
  if (!kind) return std::nullopt;
  auto holder = FirstLiveHolder(master, name);
  if (!holder) return std::nullopt;
  return render::ExportPicture(holder->impl(), *kind);
}

}  // namespace

HRESULT WebObjectImpl::DrawHDC(const std::string& name, int32_t hdc, int32_t left, int32_t top,
                               int32_t w, int32_t h, int32_t& result) {
  // Stays 0 on each early return; only a completed drawing call sets it to 1.
  result = 0;
  SealEntry* entry = FindLiveEntry(name);
  if (entry == nullptr) return S_OK;
  auto holder = HolderOf(*entry);
  // An entry whose holder is this very object is refused, so the object does not draw itself
  // through its own list.
  if (!holder || holder->Handle() == handle()) return S_OK;
  // The number is looked up among the registered surfaces and is not used as a raw device context
  // handle.
  gdi::DeviceContext* dc = process_.surfaces.Find(hdc);
  if (dc == nullptr) return S_OK;  // not a surface the host handed out
  render::DrawSealAt(holder->impl(), *dc, left, top, w, h);
  result = 1;
  return S_OK;
}

HRESULT WebObjectImpl::GetSealBmpString(const std::string& name, const std::string& type,
                                        std::string& result) {
  auto bytes = Export(*this, name, type);
  // An empty string is the only sign of failure, since the return value is S_OK either way.
  result = bytes ? crypto::Base64Encode(*bytes) : std::string();
  return S_OK;
}

HRESULT WebObjectImpl::GetSealBmpToFile(const std::string& name, const std::string& type,
                                        const std::string& path, int32_t& result) {
  result = 0;
  auto bytes = Export(*this, name, type);
  // The file is touched only once the picture exists, so a failed export leaves an existing file
  // as it was.
  if (bytes && fs::ReplaceFileInAllowedFolder(process_.files, process_.ansi().ToUtf8(path), *bytes))
    result = 1;
  return S_OK;
}

HRESULT WebObjectImpl::GetSealBP(const std::string& name, const std::string& path,
                                 int32_t& result) {
  auto holder = FirstLiveHolder(*this, name);
  if (!holder) {
    result = rc::kNoSuchSeal;
    return S_OK;
  }
  auto bytes = render::ExportMetafile(holder->impl());
  bool written =
      bytes && fs::ReplaceFileInAllowedFolder(process_.files, process_.ansi().ToUtf8(path), *bytes);
  // rc::kBadFilePath also covers a metafile that could not be made, not just a path that could not
  // be written.
  result = written ? rc::kOk : rc::kBadFilePath;
  return S_OK;
}

}  // namespace velumar::control
