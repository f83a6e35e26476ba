#include "platform/json/Json.h"

#include <gtest/gtest.h>
