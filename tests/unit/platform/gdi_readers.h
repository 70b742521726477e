// Real picture readers for the drawing tests: ImageMagick's identify and
// convert, LibreOffice for metafiles. A missing reader skips the test on a
// developer's machine and fails it in CI, which installs them.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velumar::testing {

struct ToolOutput {
  int status = -1;
  std::string out;
};

inline ToolOutput RunTool(const std::string& command) {
  ToolOutput r;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// ImageMagick's own programs (not a stand-in earlier in PATH).
inline std::string ImageMagick(const char* program) {
  std::string path = std::string("/usr/bin/") + program + "-im6.q16";
  if (::access(path.c_str(), X_OK) == 0) return path;
  path = std::string("/usr/bin/") + program;
  if (::access(path.c_str(), X_OK) == 0 &&
      RunTool(path + " -version").out.find("ImageMagick") != std::string::npos)
    return path;
  return "";
}

#define VELUMAR_REQUIRE_TOOL(path, what)                                     \
  do {                                                                       \
    if ((path).empty()) {                                                    \
      if (::velumar::testing::InCi()) FAIL() << what << " is not installed"; \
      GTEST_SKIP() << what << " is not installed";                           \
    }                                                                        \
  } while (0)

struct Identified {
  int width = 0;
  int height = 0;
  double xResolution = 0;
  double yResolution = 0;
  std::string units;
};

inline std::optional<Identified> Identify(const std::string& file) {
  auto r = RunTool(ImageMagick("identify") + " -format '%w %h %x %y %U' '" + file + "'");
  if (r.status != 0) return std::nullopt;
  std::istringstream in(r.out);
  Identified id;
  in >> id.width >> id.height >> id.xResolution >> id.yResolution >> id.units;
  if (!in && !in.eof()) return std::nullopt;
  return id;
}

// The pixels as red, green, blue bytes, rows from the top.
inline std::vector<uint8_t> ReadRgb(const std::string& file) {
  auto r = RunTool(ImageMagick("convert") + " '" + file + "' -depth 8 rgb:-");
  if (r.status != 0) return {};
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder removed at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    char tmpl[] = "/tmp/velumar-gdi-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made != nullptr) path_ = made;
  }
  ~ScratchFolder() {
    if (!path_.empty()) RunTool("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace velumar::testing
