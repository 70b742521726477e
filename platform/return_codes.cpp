/*
 * Looks a return code up in a constant table and hands back its Chinese text as a new string. A
 * code the table lacks gets a generic text with the number in it, so the result is never empty.
 * The table is read-only, so concurrent calls don't disturb each other.
 */
#include "platform/return_codes.h"

#include <cstdio>

namespace velumar::rc {
namespace {

struct CodeText {
  int32_t code;
  const char* text;  // UTF-8
};

// Order carries no meaning, but the first entry with a code wins: a second one for the same code
// would never be reached. A code added without an entry still compiles and gets the numbered text.
constexpr CodeText kCodes[] = {
    {kOk, "处理成功"},
    {kNotDone, "YAZ服务器正忙，请稍候再试"},
    {kServerUnreachable, "服务器无效，请检查其是否已启动"},
    {kConnectionError, "出现未知的连接错误"},
    {kInvalidCommand, "无效的命令，可能系统不支持本操作"},
    {kNotSupported, "系统不支持本操作"},
    {kBadPacket, "错误的数据包格式，可能数据传输不正确"},
    {kClockMismatch,
     "本机与服务器时间不符，被拒绝登录，请保证本机时间和服务器时间误差在十五分钟之内"},
    {kCertificateRevoked, "您请求的证书已经被作废，无法使用"},
    {kCertificateExpired, "您请求的证书已经过期，无法使用"},
    {kNoUserCertificate, "服务器数据库中未发现本用户对应的证书"},
    {kSealNotPermitted, "权限错误，本用户无权使用指定的印章"},
    {kSealRevoked, "您请求的印章已经被作废，无法使用"},
    {kSealExpired, "您请求的印章已经过期，无法使用"},
    {kNoSuchSeal, "您没有权限或请求的印章不存在"},
    {kDocumentNotPermitted, "权限错误，你无权操作本文档"},
    {kDocumentLocked, "文档已经被锁定，你无权操作"},
    {kNoSuchDocument, "指定文档不存在"},
    {kPrintNotPermitted, "权限错误，你无权打印本文档"},
    {kNoPrintsLeft, "文档打印份数已用完，你无权打印本文档"},
    {kDatabaseOpenFailed, "打开服务器数据库失败"},
    {kDatabaseUpdateFailed, "更新服务器数据库失败"},
    {kDatabaseReadFailed, "读取服务器数据库失败"},
    {kDatabaseFailed, "操作服务器数据库失败"},
    {kNotLoggedIn, "本用户还没有登录服务器，无法进行本操作"},
    {kWrongLoginPassword, "用户登录密码错误"},
    {kUserRevoked, "本用户已被服务器作废"},
    {kNoSuchUser, "指定用户不存在"},
    {kBadPasswordFormat, "用户密码不符合格式，请联系管理员"},
    {kNoCertificateForUser, "未发现当前用户的证书信息"},
    {kNotInDomain, "本用户不属于本域服务器，请联系管理员"},
    {kLoginMethodNotSupported, "域服务器不支持此种登录方式"},
    {kServerTimeout, "服务器端处理超时"},
    {kServerError, "服务器端发生未知错误，请联系管理员"},
    {kBadServerAddress,
     "域服务器地址无效，请保证其类似于IP:Port(直连)，或HTTP URL(如"
     "http://server:8080/yazserver.jsp)"},
    {kConnectTimeout, "连接超时"},
    {kCancelled, "用户终止操作"},
    {kNoUserList, "未发现用户列表"},
    {kAborted, "出现错误, 操作被终止"},
    {kInvalidObject, "无效的对象"},
    {kInvalidData, "无效数据错误"},
    {kInvalidWindow, "无效的窗口"},
    {kWrongPassword, "无效的密码"},
    {kIdentityCheckFailed, "身份校验出错"},
    {kOutOfMemory, "内存无法分配"},
    {kWrongType, "错误的类型"},
    {kUnknownError, "未知错误"},
    {kNoSigner, "没有插入智能卡"},
    {kWrongPin, "错误的智能卡登录PIN码"},
    {kNoPrivateKey, "系统未发现有效的私钥"},
    {kNoValidCertificate, "系统未发现有效的证书"},
    {kNoCsp, "本机不存在CSP服务"},
    {kSeveralCards, "本机存在多个智能卡"},
    {kCspNotInstalled, "CSP驱动未安装"},
    {kKeyError, "操作智能卡过程中出现未知错误"},
    {kVerificationFailed, "身份验证未通过"},
    {kNoSealOnCard, "智能卡中不存在印章"},
    {kSealListExists, "已存在印章列表"},
    {kNoSeals, "未发现有效印章"},
    {kBadFilePath, "无效的文件路径"},
};

}  // namespace

std::string ReturnCodeTextUtf8(int32_t code) {
  for (const auto& entry : kCodes) {
    // kUnknownError is matched here too, so its text carries no number, unlike that of an unlisted
    // code.
    if (entry.code == code) return entry.text;
  }
  // The fixed part takes 23 bytes in UTF-8 and the longest int32_t, -2147483648, takes 11, so 35
  // with the terminator fit. kDocumentCheckFailed, for one, ends in "=-293".
  char buf[64];
  std::snprintf(buf, sizeof buf, "未知错误,错误码=%d", code);
  return buf;
}

}  // namespace velumar::rc
