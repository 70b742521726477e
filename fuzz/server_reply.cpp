// Seal-server replies of any bytes: the envelope reader, the seal list of a
// success's payload and the PFX structure test never read past the reply,
// and what they report holds: a message fits its limit and lies inside the
// reply, a payload lies inside the reply, list entries keep their limits.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "sources/dialogs/seal_list.h"
#include "sources/server/requests.h"

namespace server = velumar::sources::server;
namespace dialogs = velumar::sources;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::span<const uint8_t> bytes(data, size);
  std::string_view whole(reinterpret_cast<const char*>(data), size);
  std::string_view text = whole.substr(0, whole.find('\0'));
  server::ServerReply reply = server::ReadServerReply(bytes);
  if (text.empty() != (reply.outcome == server::ReplyOutcome::kEmpty)) std::abort();
  bool success = text.find("DataBegin::0") != std::string_view::npos;
  if (success != reply.succeeded()) std::abort();
  if (reply.message) {
    if (reply.succeeded() || reply.message->size() > server::kMaxServerMessageBytes) std::abort();
    if (text.find(*reply.message) == std::string_view::npos) std::abort();
  }
  if (reply.payload) {
    if (!reply.succeeded() || text.find(*reply.payload) == std::string_view::npos) std::abort();
    for (const dialogs::SealListEntry& e : dialogs::ParseSealList(*reply.payload)) {
      if (e.id.size() > dialogs::kSealListFieldBytes ||
          e.name.size() > dialogs::kSealListFieldBytes) {
        std::abort();
      }
    }
  }
  for (const dialogs::SealListEntry& e : dialogs::ParseSealList(whole)) {
    if (e.id.find("\r\n") != std::string::npos) std::abort();
  }
  (void)server::LooksLikePfx(bytes);
  return 0;
}
