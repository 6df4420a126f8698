// The script every page runs first: Qt's channel client, then framework/js/bootstrap.js with the
// window's label written in.
#include <QFile>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "bootstrap_qt.h"

namespace framework::qt {

std::string bootstrap_script(const std::string& label) {
  QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  std::string channel;
  if (channel_js.open(QIODevice::ReadOnly)) channel = channel_js.readAll().toStdString();
  else std::fprintf(stderr, "framework: qwebchannel.js is missing from the Qt resources\n");
  std::string boot(bootstrap_js());
  boot.replace(boot.find("__LABEL__"), 9, nlohmann::json(label).dump());
  // On a line of its own after the channel client; its leading semicolon ends whatever that left open.
  return channel + "\n" + boot;
}

}  // namespace framework::qt
