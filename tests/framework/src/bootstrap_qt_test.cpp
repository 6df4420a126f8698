#include <gtest/gtest.h>

#include <QFile>
#include <QWebChannel>

#include <fstream>
#include <iterator>
#include <string>

#include "bootstrap_qt.h"

namespace {

std::string source_bootstrap() {
  std::ifstream in(WOBBIN_SOURCE_DIR "/framework/js/bootstrap.js", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Qt's channel client, from the resources of the channel library, which is loaded here as in the
// program: by making a channel.
std::string channel_client() {
  QWebChannel channel;
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// The script compiled in is the file's every byte: its semicolons, quotes, backslashes and last
// newline included, and its latest edit.
TEST(Bootstrap, EmbeddedScriptIsTheSourceFileByteForByte) {
  const std::string file = source_bootstrap();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(framework::qt::bootstrap_js()), file);
}

// A page gets Qt's channel client, then the bootstrap naming its window; a label reaches the page
// as one string literal whatever it holds, its UTF-8 kept.
TEST(Bootstrap, PageScriptIsTheChannelClientThenTheBootstrapWithTheLabel) {
  const std::string client = channel_client();
  ASSERT_NE(client.find("QWebChannel"), std::string::npos) << "qwebchannel.js is not in the Qt resources";
  const std::string file = source_bootstrap();
  const std::string::size_type at = file.find("__LABEL__");
  ASSERT_NE(at, std::string::npos);

  struct Case {
    std::string label, literal;
  };
  for (const Case& c : {Case{"pet", R"("pet")"},
                        Case{"a\"b\\c\nd", R"("a\"b\\c\nd")"},
                        Case{"\xe4\xb8\xad", "\"\xe4\xb8\xad\""}}) {
    SCOPED_TRACE(c.label);
    const std::string script = framework::qt::bootstrap_script(c.label);
    std::string expected_boot = file;
    expected_boot.replace(at, 9, c.literal);
    EXPECT_EQ(script, client + "\n" + expected_boot);
    EXPECT_NE(script.find("var label = " + c.literal + ";"), std::string::npos);
  }
}

}  // namespace
