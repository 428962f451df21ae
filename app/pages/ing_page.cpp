/*
 * Draws the busy page: one label with the requesting text.
 */
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/texts.h"

namespace app {

ui::Dimensions ingPage(const ui::Context& gtx) {
  return plainPage(gtx, {item(labelItem(tr(texts::kRequesting), true))});
}

}  // namespace app
