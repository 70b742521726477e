// Process-wide state shared by every control instance of a process: the
// registry of live instances, the values script sets for all instances, the
// signer's PFX selection and the services of the platform. Tests make their
// own Process and so start from a clean state.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "crypto/machine_identity.h"
#include "handwriting/tablet_input.h"
#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/gdi/surface_registry.h"
#include "platform/memory_budget.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/configuration.h"
#include "sources/module.h"

namespace velumar::crypto {
class SignerSession;
}

namespace velumar::control {

class WebObject;

// Live instances by opaque handle. Handles are never 0 and never reused while
// the registry lives; resolving an unknown or dead handle gives no instance.
class InstanceRegistry {
 public:
  uint32_t Register(const std::shared_ptr<WebObject>& object);
  void Unregister(uint32_t handle);
  std::shared_ptr<WebObject> Resolve(uint32_t handle) const;
  size_t size() const { return objects_.size(); }

 private:
  std::map<uint32_t, std::weak_ptr<WebObject>> objects_;
  uint32_t next_ = 0;
};

struct TipColours {
  int32_t leftBackground = 0xFFF0F0;
  int32_t rightBackground = 0xD8F8FA;
  int32_t line = 0x00AA00;
  int32_t title = 0x0000FF;
  int32_t text = 0x000000;
};

struct PopupRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The signer selection that the PFX commands of SetSealComment and the
// certificate fetch keep: a PFX file named by page script, or PFX bytes
// handed over whole, which stay in locked memory and never reach the disk.
struct PfxSigner {
  std::string path;       // ANSI path of the PFX file
  SecretString password;  // PFX password
  LockedBytes data;       // PFX bytes in memory; wiped when replaced or dropped
  // A PFX is chosen, by file or by bytes: no open-file dialog is needed and
  // no certificate is fetched.
  bool IsSet() const { return !path.empty() || !data.empty(); }
};

class Process {
 public:
  Process(ui::UiServices& ui, const clock::MonotonicClock& clock);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ui::UiServices& ui() { return ui_; }
  const clock::MonotonicClock& clock() const { return clock_; }
  text::AnsiCodec& ansi() { return *ansi_; }
  void SetCodePage(int codePage);
  InstanceRegistry& instances() { return instances_; }
  // The bytes of the decoded seal pictures alive in the process.
  memory::Budget& pictureBudget() { return pictureBudget_; }

  // Values every instance shares (ANSI texts).
  std::string serverAddress;  // at most 259 bytes
  // False where no seal server may be asked (the verifier without one): a seal
  // kept by reference is then not fetched, not even from the registry's address.
  bool fetchServerSeals = true;
  // At most 511 bytes; sent to the server as ADDITTION_INFO. A dialog login
  // makes it the typed password: held as a secret, and read back empty by
  // AdditionalInfo until script sets it again.
  SecretString additionalInfo;
  bool additionalInfoIsPassword = false;
  TipColours tipColours;
  PopupRect popupRect;
  bool creatingHolder = false;
  // A handwriting window (HandWrite, HandWritePop) is open.
  bool handwritingOpen = false;
  // The one pending overlay-click timer and document re-check timer of the
  // process (0: none pending) and the master that armed each.
  struct PageTimer {
    uint32_t id = 0;
    uint32_t master = 0;
  };
  PageTimer overlayTimer;
  PageTimer recheckTimer;

  // Server time: the time SetCurrTime gave and the monotonic clock at that moment.
  struct ServerTime {
    time_t serverTime;
    int64_t setAtMilliseconds;
  };
  std::optional<ServerTime> serverTime;
  // "Now" for new seals: the server time plus the time elapsed since it was set,
  // or the wall clock when none was set.
  time_t Now() const;

  // The option word and configured values (read on the first construction of a control).
  sources::Configuration configuration;
  uint32_t& options() { return configuration.options; }

  // Folders page script may reach with file paths, temporary names.
  fs::FileContext files;

  PfxSigner pfx;
  // Drops the current signer selection (chosen certificate, imported
  // containers, detected provider, certificate cache).
  std::function<void()> dropSignerSelection;
  // Asked before each signature the control makes; false refuses it as a
  // cancelled signature (the agent asks the user whether the page's origin
  // may sign). Unset: every signature is allowed.
  std::function<bool()> allowSigning;
  // The signer and token state (control/signing.h creates and reaches it).
  std::shared_ptr<crypto::SignerSession> signer;

  // Drawing surfaces the host hands to page script as device-context handles (DrawHDC).
  gdi::SurfaceRegistry surfaces;
  // Called with an instance's handle when it asks to be repainted; the host
  // redraws the seals it shows.
  std::function<void(uint32_t)> repaint;

  // Module state: the handwriting settings and the optional libraries, from
  // start-up (sources::StartModule, which a host calls before it creates a
  // control) to the end of this state, which shuts the module down after
  // every control is gone.
  sources::Module module;
  // The tablet of the process, made and dropped by the module's tablet hooks
  // (handwriting::InstallTabletHooks); null while the module is not started.
  std::unique_ptr<handwriting::TabletLink> tablet;
  // The machine's identity, looked up once.
  crypto::MachineIdentity machineIdentity;

 private:
  ui::UiServices& ui_;
  const clock::MonotonicClock& clock_;
  std::unique_ptr<text::AnsiCodec> ansi_;
  InstanceRegistry instances_;
  memory::Budget pictureBudget_;
};

}  // namespace velumar::control
