/*
 * Makes a builder from an empty argument and checks its plugin names, order included, against one
 * fixed list.
 */
#include <gtest/gtest.h>

#include "app/run.h"

namespace {

TEST(Startup, PluginsInTheirOrder) {
  auto builder = wobbin::make_builder({});
  EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"single-instance", "deep-link", "autostart", "store",
                                                               "dialog", "fs", "opener", "updater", "process"}));
}

}  // namespace
