// The fixed texts of the pages, each in English and Chinese. tr picks the Chinese form when
// isChinese is set; a text that is the same in both languages has an empty Chinese form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Text {
  std::string_view en;
  std::string_view zh;  // empty: the English form in both languages
};

// The form for the language chosen at start-up.
std::string tr(const Text& t);
// The form for a given language (jobs and tests that fix the language).
std::string tr(const Text& t, bool chinese);

// Every fixed text in both forms, or with chinese clear in the English form only: the texts
// the window must be able to draw from the start (their glyphs are baked then, and the fonts
// found must cover them; the Chinese faces are needed only when the Chinese texts are chosen).
std::vector<std::string> allFixedTexts(bool chinese = true);

namespace texts {

// Shown the same in both languages.
inline constexpr Text kWindowTitle{"Wendlecroft", ""};
inline constexpr Text kGot{"Got", ""};
inline constexpr Text kForgotSomething{"You forgot something", ""};
inline constexpr Text kVipChat{"VIP Chat", ""};
inline constexpr Text kQuelt{"Quelt", ""};
inline constexpr Text kVersionLabel{"v20251001", ""};

// Busy page and start-up failure.
inline constexpr Text kRequesting{"Requesting...", "请求中..."};
inline constexpr Text kPleaseRestart{"Please restart the app.", "请重启 App。"};
// A failure that came without a text of its own.
inline constexpr Text kUnknownError{"unknown error", "未知错误"};

// signinsendcode
inline constexpr Text kSigninSendCodeTitle{"Velmora Signin", "Velmora 登录"};
inline constexpr Text kEmailHint{"Email", "邮箱"};
inline constexpr Text kGetCode{"Get Code", "获取验证码"};
inline constexpr Text kSigninNote{"This step is to signin to Velmora. It has nothing to do with your Apple ID.",
                                  "这一步是登录 Velmora。与你的 Apple ID 无关。"};

// signin
inline constexpr Text kSigninTitle{"Velmora Code", "Velmora 验证码"};
inline constexpr Text kCodeHint{"Code", "验证码"};
inline constexpr Text kSignin{"Signin", "登录"};

// Titles of the other pages (their page texts live with the pages).
inline constexpr Text kAccountTitle{"Account", "账户"};
inline constexpr Text kLoginTitle{"Apple Login", "Apple 登录"};
inline constexpr Text kAuthCodeTitle{"Apple Auth Code", "Apple 验证码"};
inline constexpr Text kSearchTitle{"Search App", "搜索 App"};
inline constexpr Text kVersionTitle{"Version ID List", "版本 ID 列表"};
inline constexpr Text kDownloadTitle{"Download", "下载"};

}  // namespace texts
}  // namespace app
