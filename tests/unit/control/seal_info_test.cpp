// The seal information of a shown seal: the tooltip's markup text, byte for
// byte, and the information dialog (206).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "control/seal_info.h"
#include "control/store/html_digest.h"
#include "store_fixture.h"

namespace velumar::testing {
namespace {

// Local time is Asia/Shanghai (UTC+8, no daylight saving) while it lives.
class ShanghaiTime {
 public:
  ShanghaiTime() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  ~ShanghaiTime() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ShanghaiTime(const ShanghaiTime&) = delete;
  ShanghaiTime& operator=(const ShanghaiTime&) = delete;

 private:
  std::optional<std::string> saved_;
};

class SealInfo : public StoreFixture {
 protected:
  control::WebObjectImpl& ShowSeal(const std::string& user) {
    TextRecordSpec s;
    s.user = user;
    s.sealData = crypto::Base64Encode(MakeSealData("S"));
    SetStore(TextRecord(s));
    control::WebObjectImpl& h = ShowEntry(0);
    // 2024-03-05 01:02:03 UTC is 09:02:03 in Shanghai.
    h.record.sealTime = 1709600523;
    return h;
  }
  void PassDocumentCheck(control::WebObjectImpl& h) {
    ASSERT_EQ(control::store::HtmlDigest(h, h.record.htmlDigest), 0);
  }
  std::string G(const char* utf8) { return process.ansi().FromUtf8(utf8); }
  ShanghaiTime tz_;
};

TEST_F(SealInfo, TooltipTextOfADataSealAndAHandwrittenPicture) {
  control::WebObjectImpl& h = ShowSeal("a<b<<c");
  EXPECT_EQ(h.currentUser, "a<b<<c");
  EXPECT_EQ(control::BuildSealInfoText(h),
            G("<b><ct=0xff><al_c>印章信息</b><br><ct=0xaa00><hr=100%></ct><br><ct=0x0><al>"
              "签章用户:a<<b<<<<c\r\n签章时间:2024年03月05日 09:02:03\r\n文档验证:未通过"
              "\r\n<hr=100%>\r\n<b><al_r></b>"));
  EXPECT_FALSE(h.docVerified);

  // Changed colours, a passing document check, a handwritten picture and a
  // configured footer with "%" and markup, which go in as they are.
  process.tipColours.title = 0x123456;
  process.tipColours.line = 0xABCDEF;
  process.tipColours.text = 0x10;
  process.configuration.sealInfoFooter = G("<ct=0xff>100%可信");
  PassDocumentCheck(h);
  h.record.isImageSeal = true;
  EXPECT_EQ(control::BuildSealInfoText(h),
            G("<b><ct=0x123456><al_c>签名信息</b><br><ct=0xabcdef><hr=100%></ct><br><ct=0x10><al>"
              "签章用户:a<<b<<<<c\r\n签名时间:2024年03月05日 09:02:03\r\n文档验证:通过"
              "\r\n<hr=100%>\r\n<b><al_r><ct=0xff>100%可信</b>"));
  EXPECT_TRUE(h.docVerified);  // the check ran and noted its result
}

TEST_F(SealInfo, InformationDialogNamesUserTimeAndCheck) {
  control::WebObjectImpl& h = ShowSeal("bob");
  ASSERT_NE(h.containerWindow, 0);
  control::ShowSealInformation(h);
  PassDocumentCheck(h);
  control::ShowSealInformation(h);
  std::vector<FakeUi::Shown> dialogs;
  for (const FakeUi::Shown& s : ui.shown)
    if (s.kind == "dialog") dialogs.push_back(s);
  ASSERT_EQ(dialogs.size(), 2u);
  for (const FakeUi::Shown& d : dialogs) {
    EXPECT_EQ(d.id, 206);
    EXPECT_EQ(d.title, G("签章信息"));
    EXPECT_EQ(d.ownerWindow, h.containerWindow);
  }
  EXPECT_EQ(dialogs[0].texts,
            (std::vector<std::string>{
                G("签章用户:bob\r\n签章时间:2024年03月05日 09:02:03\r\n文档验证:未通过"),
                G("文档验证未通过")}));
  EXPECT_EQ(dialogs[1].texts,
            (std::vector<std::string>{
                G("签章用户:bob\r\n签章时间:2024年03月05日 09:02:03\r\n文档验证:通过"),
                G("文档验证通过")}));
}

}  // namespace
}  // namespace velumar::testing
