/*
 * Supplies values a Configuration starts with before any text is read: the colour table and the
 * about box texts.
 */
#include "sources/configuration.h"

#include <initializer_list>

namespace velumar::sources {

InterfaceColours DefaultInterfaceColours() {
  InterfaceColours c{};
  // With blue in the high byte, 0xFFAA00 is blue FF, green AA, red 00. The lists below cover slots
  // 0 to 23 once each.
  auto set = [&c](std::initializer_list<size_t> slots, uint32_t colour) {
    for (size_t slot : slots) c[slot] = colour;
  };
  set({0, 6, 15, 17}, 0xFAF4F3);
  set({1, 7, 14}, 0xECE2E1);
  set({2}, 0xFFAA00);
  set({3}, 0xFF);
  set({4}, 0x100010);
  set({5, 20, 22}, 0);
  set({8, 16, 18}, 0xB59799);
  set({9, 10, 11, 12, 13, 19, 21, 23}, 0xF7F3F3);
  return c;
}

const AboutTexts& BuiltinAboutTexts() {
  // GBK: "关于 Velumar"; "Velumar 电子印章控件"; "版本 0.1".
  static const AboutTexts texts{
      "\xB9\xD8\xD3\xDA Velumar",
      {"Velumar \xB5\xE7\xD7\xD3\xD3\xA1\xD5\xC2\xBF\xD8\xBC\xFE", "\xB0\xE6\xB1\xBE 0.1", "", ""}};
  return texts;
}

}  // namespace velumar::sources
