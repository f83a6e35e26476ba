#include "platform/value/Value.h"

#include <gtest/gtest.h>
