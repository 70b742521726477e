// The control's use of the seal server: the request context of the process,
// the seal logs, GetCurSeal with its messages and the certificate fetch. The
// requests themselves live in sources/server/requests.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/process.h"
#include "sources/server/requests.h"

namespace velumar::control {

class WebObjectImpl;

// The process's server address, page suffix, machine identity and
// additional info (borrowed: valid while the process's value is unchanged).
sources::server::ServerContext ServerContextOf(Process& process);
// A server address is set and the option word has server mode.
bool InServerMode(Process& process);

// The removal log of a holder's seal (LOG_TYPE 4), sent when a server
// address is set and server mode is on: the seal's user, key serial, key DN
// and id, the master's document id, the seal name, and with
// option::kRemovalLogWithStoreData the master's store data as it is after the removal.
// `removed`: the seal is now removed (LOG_VALUE 0) or the removal was
// refused or cancelled (1). Every removal that did not fail the user
// comparison ends here, forced or asked for.
void SendRemovalLog(WebObjectImpl& holder, bool removed);

// The placement log (LOG_TYPE 3) of a placement on `instance`, sent when it
// has a master and a server address is set: the instance's user and seal
// name, the master's document id, and the loaded seal's key and id (empty
// when loading failed).
void SendPlacementLog(WebObjectImpl& instance, const std::string& keySerial,
                      const std::string& keyDn, const std::string& sealId, bool done);

// GetCurSeal with its messages (owned by the control's window): the server
// address, else the user's registry address; nothing without either.
std::optional<std::vector<uint8_t>> FetchServerSeal(Process& process,
                                                    const sources::server::CurSealRequest& request);

// The certificate fetch for the certificate user: made when no PFX is chosen,
// a server address is set and the user is not empty. A PFX reply forgets the
// whole signer and installs the PFX in memory with the default PFX password
// (signing with a PFX switched on); anything else changes nothing. True when
// a PFX was installed.
bool FetchSignerPfx(Process& process, const std::string& certUser);

}  // namespace velumar::control
