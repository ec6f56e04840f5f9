#include "app/ui/Formatting.h"

#include <gtest/gtest.h>

TEST(Formatting, Placeholder) {}
