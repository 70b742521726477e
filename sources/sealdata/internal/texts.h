// The user-visible texts of the seal decoders and the seal pick dialog, in
// the ANSI code page (converted once from their UTF-8 spelling here).
#pragma once
#include <string>

#include "platform/text/ansi.h"

namespace velumar::sources::sealdata_internal {

struct SealTexts {
  std::string storeRejected;       // 印章文件不正确或者密码错误!
  std::string formatError;         // 印章数据格式错误
  std::string expired;             // 此印章已过期
  std::string noRight;             // 你没有权限加盖此印章
  std::string titleError;          // 错误
  std::string titleExpired;        // 已过期
  std::string titleRights;         // 权限错误
  std::string titleNotice;         // 提示
  std::string titleWrongPassword;  // 密码错误
  std::string sealPasswordPrompt;  // 印章被密码保护，请输入解密密码
  std::string pickTitle;           // 选择印章
  std::string pickPasswordLabel;   // 印章密码:
  std::string pickPrompt;          // 选择要使用的印章
  std::string pickColumnId;        // 印章ID
  std::string pickColumnName;      // 印章名称
  std::string pickOk;              // 确 定
  std::string pickCancel;          // 取 消
  std::string pickNoSelection;     // 您必须选择一个有效的印章!
  std::string pickWrongPassword;   // 印章密码错误!
  std::string pickNeedsPassword;   // 本印章存在密码控制，请输入密码!
};

const text::AnsiCodec& SealAnsi();
const SealTexts& Texts();

}  // namespace velumar::sources::sealdata_internal
