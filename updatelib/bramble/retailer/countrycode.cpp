/*
 * Builds the one shared language-code object on the first call.
 */
#include "updatelib/bramble/retailer/countrycode.h"

namespace bramble {

countrycode& countrycode::Instance() {
  static countrycode instance;
  return instance;
}

}  // namespace bramble
