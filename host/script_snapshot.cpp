// host.snapshot(path): the page as static HTML with every shown seal as a
// picture (host/page_snapshot.h), written inside the folders the control may
// write to. Returns true when written.
#include "host/js_support.h"
#include "host/page_snapshot.h"
#include "host/script_internal.h"
#include "platform/fs/files.h"

namespace velumar::host::script {

duk_ret_t HostSnapshot(duk_context* ctx, PageHost& host) {
  bool saved = false;
  if (duk_get_top(ctx) > 0 && duk_is_string(ctx, 0) && host.document() != nullptr) {
    std::string html = SnapshotHtml(*host.document());
    saved = fs::ReplaceFileInAllowedFolder(
        host.process().files, GetUtf8(ctx, 0),
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(html.data()), html.size()));
  }
  duk_push_boolean(ctx, saved);
  return 1;
}

}  // namespace velumar::host::script
