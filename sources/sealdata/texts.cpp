/*
 * Supplies the texts of the seal messages and the picking dialog, converted from UTF-8 literals to
 * code page 936. Codec and texts are function-local statics, built on first use and shared by
 * reference afterwards, so they do not depend on the start-up order of other globals.
 */
#include "sources/sealdata/internal/texts.h"

namespace velumar::sources::sealdata_internal {

const text::AnsiCodec& SealAnsi() {
  static const text::AnsiCodec codec(936);
  return codec;
}

const SealTexts& Texts() {
  // The lambda runs once, even when several threads make the first call together.
  static const SealTexts texts = [] {
    const text::AnsiCodec& a = SealAnsi();
    SealTexts t;
    t.storeRejected = a.FromUtf8("印章文件不正确或者密码错误!");
    t.formatError = a.FromUtf8("印章数据格式错误");
    t.expired = a.FromUtf8("此印章已过期");
    t.noRight = a.FromUtf8("你没有权限加盖此印章");
    t.titleError = a.FromUtf8("错误");
    t.titleExpired = a.FromUtf8("已过期");
    t.titleRights = a.FromUtf8("权限错误");
    t.titleNotice = a.FromUtf8("提示");
    t.titleWrongPassword = a.FromUtf8("密码错误");
    t.sealPasswordPrompt = a.FromUtf8("印章被密码保护，请输入解密密码");
    t.pickTitle = a.FromUtf8("选择印章");
    t.pickPasswordLabel = a.FromUtf8("印章密码:");
    t.pickPrompt = a.FromUtf8("选择要使用的印章");
    t.pickColumnId = a.FromUtf8("印章ID");
    t.pickColumnName = a.FromUtf8("印章名称");
    t.pickOk = a.FromUtf8("确 定");
    t.pickCancel = a.FromUtf8("取 消");
    t.pickNoSelection = a.FromUtf8("您必须选择一个有效的印章!");
    t.pickWrongPassword = a.FromUtf8("印章密码错误!");
    t.pickNeedsPassword = a.FromUtf8("本印章存在密码控制，请输入密码!");
    return t;
  }();
  return texts;
}

}  // namespace velumar::sources::sealdata_internal
