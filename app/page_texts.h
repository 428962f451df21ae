// The fixed texts of the account, VIP chat, Apple login, search, version and download pages
// (English and Chinese; see texts.h for the rule).
#pragma once

#include <string>
#include <vector>

#include "app/texts.h"

namespace app {

// Every text below (allFixedTexts takes their forms).
std::vector<const Text*> pageFixedTexts();

namespace texts {

// account
inline constexpr Text kStart{"Start", "开始"};

// vipchat: the eight steps; steps 5 and 8 are followed by their value.
inline constexpr Text kChatStep1{"1. Install and Open Quelt", "1. 安装并打开 Quelt"};
inline constexpr Text kChatStep2{"2. Signin Quelt", "2. 登录 Quelt"};
inline constexpr Text kChatStep3{"3. Tap the upper right corner + icon", "3. 点击右上角 + 图标"};
inline constexpr Text kChatStep4{"4. Tap Join Chat", "4. 点击 加入 Chat"};
inline constexpr Text kChatStep5{"5. Enter Chat and Key: ", "5. 输入 Chat and Key: "};
inline constexpr Text kChatStep6{"6. Enter Chat Name and choose Chat Avatar", "6. 填写 Chat 名称并选择 Chat 头像"};
inline constexpr Text kChatStep7{"7. Enter Your Name and choose Your Avatar", "7. 填写你的名称并选择你的头像"};
inline constexpr Text kChatStep8{"8. Enter User Token: ", "8. 输入 User Token: "};
inline constexpr Text kCopy{"Copy", "复制"};

// login and authcode
inline constexpr Text kAppleEmailHint{"Apple ID Email", "Apple ID 邮箱"};
inline constexpr Text kApplePasswordHint{"Apple ID Password", "Apple ID 密码"};
inline constexpr Text kPassphraseHint{"Keychain Passphrase", "Keychain 密码"};
inline constexpr Text kLogin{"Login", "登录"};
inline constexpr Text kPassphraseNote{
    "The Keychain Passphrase is different from the Apple ID password and is usually the login "
    "password for the current device.",
    "Keychain Passphrase 与 Apple ID 密码不一样，一般是当前设备的登录密码。"};
inline constexpr Text kLoginFootNote{
    "The above information is only used to request Apple's servers. Because login sessions are "
    "limited in validity, this software does not store login status and requires logging in each "
    "time you open it. If your session expires, please exit the software and reopen it.",
    "以上信息仅用于请求 Apple 的服务器。因为登录会话有实效性，所以本软件不存储登录状态，每次打开都需"
    "登录。如果遇到会话过期的情况，请退出软件重新打开。"};
inline constexpr Text kAuthCodeHint{"Apple Auth Code", "Apple 验证码"};
inline constexpr Text kAuthCodeNote{"Please check the pop-up verification code on one of your Apple devices.",
                                    "请在你的某个苹果设备查看弹出的验证码。"};

// search and version
inline constexpr Text kAppNameHint{"App Name", "App 名称"};
inline constexpr Text kSearch{"Search", "搜索"};
inline constexpr Text kSearchNote{"Only free apps or paid apps purchased from the AppStore are supported for download.",
                                  "仅支持下载免费 App，或在 AppStore 购买过的付费 App。"};
inline constexpr Text kHistoricalVersions{"Historical versions", "历史版本"};
inline constexpr Text kDetails{"Details", "详情"};

// download: the success notice is these two parts around the product page's address.
inline constexpr Text kDownload{"Download", "下载"};
inline constexpr Text kDownloadDoneBefore{
    "Download successful. For instructions on installing the app on your device, please refer to "
    "the FAQ at ",
    "下载成功。如何安装到设备上，请查看 "};
inline constexpr Text kDownloadDoneAfter{".", " 的问答。"};
inline constexpr Text kPackageExists{
    "If the ipa file to be downloaded already exists in the target directory, you must delete it "
    "before downloading.",
    "如果目标目录内已有要下载的 ipa 文件，必须先删除再下载。"};

}  // namespace texts
}  // namespace app
