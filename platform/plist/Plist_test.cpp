#include "platform/plist/Plist.h"

#include <gtest/gtest.h>
