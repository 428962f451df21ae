// Every page's widgets, made before main and kept for the life of the process, and the look
// they share: the theme and the back icon (both set at start-up, before the first frame).
#pragma once

#include "ui/app_bar.h"
#include "ui/clickable.h"
#include "ui/editor.h"
#include "ui/icon.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace app {

struct Widgets {
  // signinsendcode
  ui::Editor signinEmail{"email"};
  ui::Clickable getCode{"getcode"};
  ui::AppBar signinsendcodeBar;
  // signin
  ui::Editor signinCode{"code"};
  ui::Clickable signin{"signin"};
  ui::AppBar signinBar{"back"};
  // account
  ui::Clickable vipChat{"vipchat"};
  ui::Clickable start{"start"};
  // vipchat
  ui::Clickable quelt{"quelt"};
  ui::Clickable copy1{"copy1"};
  ui::Clickable copy2{"copy2"};
  ui::AppBar vipchatBar{"back"};
  // login
  ui::Editor loginEmail{"email"};
  ui::Editor loginPassword{"password", '*'};
  ui::Editor loginPassphrase{"passphrase", '*'};
  ui::Clickable login{"login"};
  ui::AppBar loginBar{"back"};
  // authcode: the code kept from an earlier visit is selected as the page opens, so that
  // the new code replaces it
  ui::Editor authCode{"code", 0, ui::Editor::Opens::Selected};
  ui::Clickable authLogin{"login"};
  ui::AppBar authcodeBar{"back"};
  // search
  ui::Editor searchTerm{"term"};
  ui::Clickable search{"search"};
  ui::List appList;
  ui::AppBar searchBar{"back"};
  // version
  ui::List versionList;
  ui::AppBar versionBar{"back"};
  // download
  ui::Clickable download{"download"};
  ui::AppBar downloadBar{"back"};
  // message page
  ui::Clickable got{"got"};
};

extern Widgets widgets;
extern ui::Theme theme;
extern ui::Icon backIcon;

}  // namespace app
