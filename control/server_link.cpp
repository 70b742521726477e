/*
 * Turns process and holder state into seal server requests: log entries for placements and
 * removals, and fetches of a seal or a PFX. Each operation tests its own conditions first and
 * returns without a request when they are not met. The log functions return nothing, so callers
 * cannot learn from them whether an entry arrived.
 */
#include "control/server_link.h"

#include "control/signing.h"
#include "control/web_object_impl.h"
#include "platform/option_bits.h"
#include "platform/settings_store.h"

namespace velumar::control {

sources::server::ServerContext ServerContextOf(Process& process) {
  sources::server::ServerContext context;
  context.address = process.serverAddress;
  context.suffix = process.configuration.pageSuffix;
  context.machineIdentity = process.machineIdentity.Text();
  context.additionalInfo = process.additionalInfo.str();
  return context;
}

bool InServerMode(Process& process) {
  return !process.serverAddress.empty() && (process.options() & option::kServerMode) != 0;
}

void SendRemovalLog(WebObjectImpl& holder, bool removed) {
  Process& process = holder.process();
  if (!InServerMode(process)) return;
  std::shared_ptr<WebObject> master = holder.Master();
  sources::server::SealLogEntry entry;
  entry.type = sources::server::LogType::kRemoval;
  entry.done = removed;
  entry.userId = holder.currentUser;
  entry.keySerial = holder.record.keySerial;
  entry.keyDn = holder.record.keyDn;
  entry.sealId = holder.record.sealId;
  entry.objectId = holder.sealName;
  // A holder without a master still gets its removal logged, with the document id and store data
  // left out; SendPlacementLog sends nothing in that case.
  if (master) {
    WebObjectImpl& m = master->impl();
    entry.docId = m.docId;
    if ((process.options() & option::kRemovalLogWithStoreData) != 0) {
      std::string storeData;
      m.GetStoreData(storeData);
      entry.signData = std::move(storeData);
    }
  }
  sources::server::SendSealLog(ServerContextOf(process), entry);
}

// The key and seal id come from the arguments rather than from the instance's record, so a
// placement whose seal did not load can be logged too. Unlike the removal log, this one does not
// ask for server mode.
void SendPlacementLog(WebObjectImpl& instance, const std::string& keySerial,
                      const std::string& keyDn, const std::string& sealId, bool done) {
  Process& process = instance.process();
  std::shared_ptr<WebObject> master = instance.Master();
  if (!master || process.serverAddress.empty()) return;
  sources::server::SealLogEntry entry;
  entry.type = sources::server::LogType::kPlacement;
  entry.done = done;
  entry.userId = instance.currentUser;
  entry.keySerial = keySerial;
  entry.keyDn = keyDn;
  entry.sealId = sealId;
  entry.docId = master->impl().docId;
  entry.objectId = instance.sealName;
  sources::server::SendSealLog(ServerContextOf(process), entry);
}

std::optional<std::vector<uint8_t>> FetchServerSeal(
    Process& process, const sources::server::CurSealRequest& request) {
  if (!process.fetchServerSeals) return std::nullopt;
  std::unique_ptr<settings::SettingsStore> registry;
  // The user's settings are opened only as the fallback for a missing server address; otherwise a
  // null pointer is passed on. The unique_ptr keeps the store open until GetCurSeal has returned.
  if (process.serverAddress.empty()) registry = settings::OpenUserSettingsStore();
  return sources::server::GetCurSeal(ServerContextOf(process), registry.get(), request,
                                     {process.ui(), process.ansi()});
}

bool FetchSignerPfx(Process& process, const std::string& certUser) {
  // A PFX that is already set blocks the fetch, so the server's certificate never replaces it.
  if (process.pfx.IsSet() || process.serverAddress.empty() || certUser.empty()) return false;
  sources::server::PfxReply reply =
      sources::server::FetchCertificate(ServerContextOf(process), certUser, process.ansi());
  if (reply.outcome != sources::server::PfxOutcome::kPfx) return false;
  // Must come before the installation, since forgetting with all set also drops the PFX bytes and
  // password and would discard the new ones. It follows the outcome test so that an unsuccessful
  // fetch leaves the current signer alone.
  ForgetSigner(process, /*all=*/true);
  return InstallPfxBytes(process, reply.pfx.bytes());
}

}  // namespace velumar::control
