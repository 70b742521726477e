// JPEG encoding through libjpeg-turbo: BGR rows fed straight from the DIB,
// the encoder's default quality, a JFIF density in dots per inch.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>

#include "platform/gdi/image_codec.h"

namespace velumar::gdi {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(mgr->jump, 1);
}

void Silent(j_common_ptr, int) {}
void SilentOutput(j_common_ptr) {}

uint16_t Density(int32_t dpi) { return static_cast<uint16_t>(std::clamp(dpi, 1, 65535)); }

// Encodes into a buffer libjpeg allocates; false on any library error. No
// object with a destructor lives between setjmp and a possible longjmp.
bool Compress(const DibView& dib, const uint8_t** rows, uint16_t xd, uint16_t yd,
              unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = Silent;
  err.pub.output_message = SilentOutput;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(dib.width);
  cinfo.image_height = static_cast<JDIMENSION>(dib.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;  // dots per inch
  cinfo.X_density = xd;
  cinfo.Y_density = yd;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows[cinfo.next_scanline]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::optional<Bytes> EncodeJpeg(const DibView& dib, int32_t xDpi, int32_t yDpi) {
  if (!dib.valid() || dib.width > 65500 || dib.height > 65500) return std::nullopt;
  std::vector<const uint8_t*> rows(static_cast<size_t>(dib.height));
  for (int32_t y = 0; y < dib.height; ++y) rows[static_cast<size_t>(y)] = dib.RowFromTop(y);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool ok = Compress(dib, rows.data(), Density(xDpi), Density(yDpi), &buffer, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> owner(buffer, &std::free);
  if (!ok || buffer == nullptr) return std::nullopt;
  return Bytes(buffer, buffer + size);
}

}  // namespace velumar::gdi
