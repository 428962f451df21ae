/*
 * Defines the one widget set, theme and back icon that all the pages share.
 */
#include "app/pages/widgets.h"

namespace app {

Widgets widgets;
ui::Theme theme;
ui::Icon backIcon;

}  // namespace app
