// A vendor file-interface library for tests with all four interfaces (ESFE,
// HaiTai, M&W, ePass1000). Its devices are folders under $VELUMAR_FAKE_VENDOR:
//   esfe/N/eSignature/20            ESFE device N, file 0x20 of "eSignature"
//   haitai/READER/{state,serial,20,21}  a reader (state in decimal), its files
//   mw/N/{serial,10}                M&W key N (0-7), user file 16
//   epass/N/serial                  ePass1000 device N: s0, s1 little-endian
// Files are named by their file id in hex. A missing file fails its call.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vendor_tokens.h"

namespace {

using velumar::vendor::EsfeDirectory;

// Answers vendor calls from plain files: each family turns its arguments into a path below one
// root folder, and what is found there decides between 0 for success and 1 for failure. Open and
// connect calls hand out heap objects that carry the chosen device or path to the later calls, so
// the matching delete or disconnect must come last. File contents are read afresh on each call, so
// a test can change them while a device is open. With the root variable unset, paths fall under a
// folder that should not exist and lookups fail.
std::string Root(const std::string& kind) {
  const char* r = std::getenv("VELUMAR_FAKE_VENDOR");
  return std::string(r != nullptr ? r : "/nonexistent") + "/" + kind;
}

// True for files and folders alike; any stat error, such as a denied path, counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Leaves `out` untouched when the file cannot be opened; an empty file succeeds with no bytes.
bool ReadAll(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Lower case without prefix or padding, so id 16 names the file "10". Eight digits and the
// terminator are the longest result and fit the buffer.
std::string Hex(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "%x", id);
  return t;
}

struct EsfeContext {
  // Starting at -1 makes the first "next device" step land on device 0.
  int device = -1;
  bool inSignature = false;
  std::string file;
};

// Serves HaiTai devices, M&W keys and M&W user files alike; only the path tells them apart.
struct Handle {
  std::string path;
};

}  // namespace

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// ---- ESFE ----
EXPORT int ESFE_CreateContext(void** context, uint32_t, uint32_t) {
  *context = new EsfeContext;
  return 0;
}
EXPORT int ESFE_DeleteContext(void* context, uint32_t) {
  delete static_cast<EsfeContext*>(context);
  return 0;
}
EXPORT int ESFE_OpenDev(void* context, uint32_t, uint32_t, uint32_t flags) {
  auto* c = static_cast<EsfeContext*>(context);
  // One flag value restarts at device 0, any other moves on by one. With folders 0 and 1,
  // successive calls open 0, then 1, then fail; a gap in the numbering ends the walk early.
  int next = flags == 0x10100 ? 0 : c->device + 1;
  if (!Exists(Root("esfe") + "/" + std::to_string(next))) return 1;
  // Set only after the folder is found, so a failed call keeps the current device.
  c->device = next;
  c->inSignature = false;
  return 0;
}
// The context keeps its device number, so the next open continues the walk after a close.
EXPORT int ESFE_CloseDev(void*, uint32_t) { return 0; }
EXPORT int ESFE_ChangeDir(void* context, const EsfeDirectory* d, uint32_t kind, uint32_t) {
  auto* c = static_cast<EsfeContext*>(context);
  // A null directory leaves "eSignature", even when the kind makes the call fail.
  if (d == nullptr) {
    c->inSignature = false;
    return kind == 0 ? 0 : 1;
  }
  // The whole descriptor must match, its size and name length included, so a caller that fills the
  // structure wrongly gets a failure here.
  if (kind != 2 || d->type[0] != 2 || d->type[1] != 16 || d->nameLength != 10 ||
      std::memcmp(d->name, "eSignature", 10) != 0 || d->size != 528)
    return 1;
  c->inSignature = Exists(Root("esfe") + "/" + std::to_string(c->device) + "/eSignature");
  return c->inSignature ? 0 : 1;
}
EXPORT int ESFE_OpenFile(void* context, uint32_t id, uint32_t) {
  auto* c = static_cast<EsfeContext*>(context);
  std::string path = Root("esfe") + "/" + std::to_string(c->device) + "/eSignature/" + Hex(id);
  // The file opens only after a successful ESFE_ChangeDir; opening another device clears that
  // state.
  if (!c->inSignature || !Exists(path)) return 1;
  // Only the path is kept; ESFE_ReadFile opens the file itself.
  c->file = path;
  return 0;
}
EXPORT int ESFE_CloseFile(void*) { return 0; }
EXPORT int ESFE_ReadFile(void* context, uint32_t offset, uint8_t* buffer, uint32_t length,
                         uint32_t* read) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(static_cast<EsfeContext*>(context)->file, bytes)) return 1;
  // Reads may come up short: 100 bytes asked at offset 500 of a 528-byte file give 28, and an
  // offset at or past the end gives 0 with success.
  size_t n = offset < bytes.size() ? std::min<size_t>(length, bytes.size() - offset) : 0;
  std::memcpy(buffer, bytes.data() + offset, n);
  *read = static_cast<uint32_t>(n);
  return 0;
}
// The unsupported calls take no parameters because they only need to exist by name and fail.
EXPORT int ESFE_CreateFile() { return 1; }
EXPORT int ESFE_DeleteFile() { return 1; }
EXPORT int ESFE_GetFileInfo() { return 1; }
EXPORT int ESFE_WriteFile() { return 1; }
EXPORT int ESFE_VerifyPIN() { return 1; }
EXPORT int ESFE_ChangePIN() { return 1; }
EXPORT int ESFE_Clearup() { return 1; }
EXPORT int ESFE_GetCurrentDir() { return 1; }
EXPORT int ESFE_CreateDir() { return 1; }
EXPORT int ESFE_DeleteDir() { return 1; }

// ---- HaiTai ----
EXPORT int HSListReaders(char* buffer, uint32_t* size, uint32_t* count) {
  std::vector<std::string> names;
  if (DIR* d = opendir(Root("haitai").c_str())) {
    while (dirent* e = readdir(d)) {
      // Skips "." and ".." along with hidden entries.
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting keeps the reader list the same on each run.
  std::sort(names.begin(), names.end());
  std::string list;
  // Each name ends in a zero byte and one more closes the list: readers "A" and "B" give 5 bytes,
  // no readers give 1.
  for (const std::string& n : names) list += n + '\0';
  list += '\0';
  // A null buffer asks for the sizes only; the caller then comes back with a buffer of that size.
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(list.size());
    *count = static_cast<uint32_t>(names.size());
    return 0;
  }
  if (*size < list.size()) return 1;
  std::memcpy(buffer, list.data(), list.size());
  *count = static_cast<uint32_t>(names.size());
  return 0;
}
EXPORT int HSGetDevState(const char* reader, uint32_t* state) {
  std::vector<uint8_t> bytes;
  // The number ends at the first non-digit, so a trailing newline in the file does no harm.
  if (!ReadAll(Root("haitai") + "/" + reader + "/state", bytes)) return 1;
  *state = static_cast<uint32_t>(
      std::strtoul(std::string(bytes.begin(), bytes.end()).c_str(), nullptr, 10));
  return 0;
}
EXPORT int HSConnectDev(const char* reader, void** device) {
  if (*reader == '\0' || !Exists(Root("haitai") + "/" + reader)) return 1;
  *device = new Handle{Root("haitai") + "/" + reader};
  return 0;
}
EXPORT int HSDisconnectDev(void* device) {
  delete static_cast<Handle*>(device);
  return 0;
}
EXPORT int HSBeginTransaction(void*) { return 0; }
EXPORT int HSEndTransaction(void*) { return 0; }
EXPORT int HSGetSerial(void* device, char* serial) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(static_cast<Handle*>(device)->path + "/serial", bytes)) return 1;
  // The caller's buffer must hold 17 bytes: up to 16 of serial, and a terminator that is there
  // even when the file is longer.
  std::memset(serial, 0, 17);
  std::memcpy(serial, bytes.data(), std::min<size_t>(16, bytes.size()));
  return 0;
}
EXPORT int HSReadFile(void* device, uint32_t id, uint32_t offset, uint8_t* buffer,
                      uint32_t length) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(static_cast<Handle*>(device)->path + "/" + Hex(id), bytes)) return 1;
  // All or nothing, unlike ESFE_ReadFile: a range reaching past the end fails. Subtracting after
  // the offset check avoids unsigned wraparound.
  if (offset > bytes.size() || bytes.size() - offset < length) return 1;
  std::memcpy(buffer, bytes.data() + offset, length);
  return 0;
}
EXPORT int HSCreateFile() { return 1; }
EXPORT int HSWriteFile() { return 1; }
EXPORT int HSDeleteFile() { return 1; }
EXPORT int HSGetFileSize() { return 1; }
EXPORT int HSHasFileExist() { return 1; }
EXPORT int HSGetFreeSize() { return 1; }

// ---- M&W ----
EXPORT int XC_ConnectEkey(uint32_t index, void** key) {
  std::string path = Root("mw") + "/" + std::to_string(index);
  // An index above 7 fails even if a folder of that number exists.
  if (index > 7 || !Exists(path)) return 1;
  *key = new Handle{path};
  return 0;
}
EXPORT int XC_DisconnectEkey(void* key) {
  delete static_cast<Handle*>(key);
  return 0;
}
EXPORT int XC_GetEkeyParam(void* key, uint32_t param, uint8_t* buffer, uint32_t length, uint32_t) {
  std::vector<uint8_t> bytes;
  if (param != 3 || !ReadAll(static_cast<Handle*>(key)->path + "/serial", bytes)) return 1;
  std::memset(buffer, 0, length);
  // The last byte stays zero as terminator, so a length of 17 copies at most 16 bytes.
  std::memcpy(buffer, bytes.data(), std::min<size_t>(length - 1, bytes.size()));
  return 0;
}
// Creates nothing: it opens a file that is already there and ignores the two arguments after the
// id.
EXPORT int XC_CreateUserFile(void* key, uint32_t id, uint32_t, uint32_t, void** file) {
  std::string path = static_cast<Handle*>(key)->path + "/" + Hex(id);
  if (!Exists(path)) return 1;
  // The file handle lives as long as its key; the test reads once.
  static Handle last;
  // All callers share this one object, so a later call redirects file handles given out earlier,
  // and nobody may delete it.
  last.path = path;
  *file = &last;
  return 0;
}
EXPORT int XC_ReadUserFile(void* file, uint8_t* buffer, uint32_t* length) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(static_cast<Handle*>(file)->path, bytes)) return 1;
  if (buffer == nullptr) {
    *length = static_cast<uint32_t>(bytes.size());
    return 0;
  }
  // A buffer that is too small fails without a partial copy, and the length is left as passed.
  if (*length < bytes.size()) return 1;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *length = static_cast<uint32_t>(bytes.size());
  return 0;
}
EXPORT int XC_WriteUserFile() { return 1; }
EXPORT int XC_DeleteUserFile() { return 1; }

// ---- ePass1000 ----
namespace {
struct EpassContext {
  int device = -1;
};
}  // namespace
EXPORT int epas_CreateContext(void** context, uint32_t, uint32_t) {
  *context = new EpassContext;
  return 0;
}
EXPORT int epas_DeleteContext(void* context) {
  delete static_cast<EpassContext*>(context);
  return 0;
}
EXPORT int epas_OpenDevice(void* context, uint32_t first, uint32_t) {
  auto* c = static_cast<EpassContext*>(context);
  // Walks the devices as ESFE_OpenDev does, with any nonzero `first` restarting at 0.
  int next = first != 0 ? 0 : c->device + 1;
  if (!Exists(Root("epass") + "/" + std::to_string(next))) return 1;
  c->device = next;
  return 0;
}
EXPORT int epas_CloseDevice(void*) { return 0; }
EXPORT int epas_GetProperty(void* context, uint32_t property, uint32_t, uint8_t* buffer,
                            uint32_t length) {
  std::vector<uint8_t> bytes;
  auto* c = static_cast<EpassContext*>(context);
  // Only property 7 with a length of exactly 8 is answered, and a serial file of any other size
  // fails too.
  if (property != 7 || length != 8 ||
      !ReadAll(Root("epass") + "/" + std::to_string(c->device) + "/serial", bytes) ||
      bytes.size() != 8)
    return 1;
  std::memcpy(buffer, bytes.data(), 8);
  return 0;
}
EXPORT int epas_OpenFile() { return 1; }
EXPORT int epas_CloseFile() { return 1; }
EXPORT int epas_Read() { return 1; }
EXPORT int epas_ChangeDir() { return 1; }
EXPORT int epas_Verify() { return 1; }
