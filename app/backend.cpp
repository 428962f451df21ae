#include "app/backend.h"

namespace app {

KespFactory& kespFactory() {
  static KespFactory factory = newBackendKespClient;
  return factory;
}

}  // namespace app
