// The pages: each named page is a pair of functions, its click handling (Action, run first)
// and its layout (Page, run second), both on the window task with the frame's context.
#pragma once

#include <map>
#include <string>

#include "ui/context.h"

namespace app {

struct PageFuncs {
  void (*action)(const ui::Context&) = nullptr;
  ui::Dimensions (*layout)(const ui::Context&) = nullptr;
};

// The named pages by page name (page_state.h). A name that is not here draws nothing.
const std::map<std::string, PageFuncs, std::less<>>& pageTable();

// The message page (shown while errorText is not empty) and the busy page.
void errorAction(const ui::Context& gtx);
ui::Dimensions errorPage(const ui::Context& gtx);
ui::Dimensions ingPage(const ui::Context& gtx);

void signinsendcodeAction(const ui::Context& gtx);
ui::Dimensions signinsendcodePage(const ui::Context& gtx);
void signinAction(const ui::Context& gtx);
ui::Dimensions signinPage(const ui::Context& gtx);

// The jobs of the sign-in pages (run on the job worker).
void sendCodeJob();
void signinJob();

void accountAction(const ui::Context& gtx);
ui::Dimensions accountPage(const ui::Context& gtx);
void vipchatAction(const ui::Context& gtx);
ui::Dimensions vipchatPage(const ui::Context& gtx);
void loginAction(const ui::Context& gtx);
ui::Dimensions loginPage(const ui::Context& gtx);
void authcodeAction(const ui::Context& gtx);
ui::Dimensions authcodePage(const ui::Context& gtx);
void searchAction(const ui::Context& gtx);
ui::Dimensions searchPage(const ui::Context& gtx);
void versionAction(const ui::Context& gtx);
ui::Dimensions versionPage(const ui::Context& gtx);
void downloadAction(const ui::Context& gtx);
ui::Dimensions downloadPage(const ui::Context& gtx);

// The jobs of the account, VIP chat, Apple login, search, version and download pages.
void vipChatJob();
void chatPageJob();
void loginJob();
void authCodeJob();
void searchJob();
void versionsJob(size_t row);  // row of apps
void detailsJob(size_t row);   // row of versionIDs
void downloadJob();

// The chat's identifier and join key (step 5 of "vipchat", copied by its first "Copy").
extern const char* const kChatIdAndKey;
// The download job's success notice with the product page's address.
std::string downloadDoneNotice(bool chinese);

}  // namespace app
