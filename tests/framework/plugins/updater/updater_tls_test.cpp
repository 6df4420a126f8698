/*
 * Runs the updater's check command against local HTTPS servers that use freshly made self-signed
 * certificates. Each test creates its certificates, starts a server with one of them and names one
 * file as trusted through an environment variable. The reply shows whether the connection was
 * accepted or refused.
 */
#include <updater/updater.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/calls.h"
#include "support/http_server.h"
#include "support/signing.h"

using nlohmann::json;
using ::testing::HasSubstr;
namespace up = framework::plugins::updater;

namespace {

// The updater over TLS with the production options: certificates and host names are checked.
class UpdaterTlsTest : public ::testing::Test {
 protected:
  Signing folder;
  // Made inside folder, so folder must be declared first: members are initialised in declaration
  // order.
  KeyPair key = folder.make_key("trusted");

  // A self-signed certificate for the name; returns the certificate file.
  std::string certificate(const std::string& name, const std::string& san) {
    // The name decides both file names: "updates" gives updates.pem and updates.key, and the tests
    // build the key path from the same name when they start a server.
    const auto cert = (folder.dir() / (name + ".pem")).string();
    const auto priv = (folder.dir() / (name + ".key")).string();
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -addext subjectAltName=" +
                            san + " -keyout '" + priv + "' -out '" + cert + "' 2>/dev/null";
    // EXPECT, not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return cert;
  }

  // Offers the same 1.0.0 that check_at configures, so a check that gets through finds nothing
  // newer and replies "null".
  framework::Reply check(HttpServer& server, const std::string& trusted_file) {
    server.route("/releases/latest.json", {200, json{{"version", "1.0.0"}}.dump()});
    return check_at(server.url("/releases/latest.json"), trusted_file);
  }

  framework::Reply check_at(const std::string& endpoint, const std::string& trusted_file) {
    // Must be set before the plugin call; it is removed afterwards because the environment belongs
    // to the whole process and would carry this trust into later tests.
    setenv("SSL_CERT_FILE", trusted_file.c_str(), 1);
    framework::AppConfig c;
    c.version = "1.0.0";
    c.plugins["updater"] = {{"endpoints", {endpoint}}, {"pubkey", base64(key.pub_file_text())}};
    std::shared_ptr<framework::App> app = configured_app(c);
    auto plugin = up::init();
    auto r = call_plugin(*plugin, app, "check", json::object());
    unsetenv("SSL_CERT_FILE");
    return r.reply;
  }
};

TEST_F(UpdaterTlsTest, TrustedCertificateForTheHostIsAccepted) {
  const auto cert = certificate("updates", "IP:127.0.0.1");
  HttpServer server(cert, (folder.dir() / "updates.key").string());
  auto r = check(server, cert);
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
}

TEST_F(UpdaterTlsTest, UntrustedOrMisnamedCertificatesAreRefused) {
  const auto good = certificate("updates", "IP:127.0.0.1");
  const auto other = certificate("other", "DNS:other.example");
  {
    HttpServer untrusted(good, (folder.dir() / "updates.key").string());
    auto r = check(untrusted, other);  // trusts only a certificate the server does not have
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.body, HasSubstr("secure connection to 127.0.0.1 failed"));
  }
  HttpServer misnamed(other, (folder.dir() / "other.key").string());
  auto r = check(misnamed, other);  // trusted, but made out to another host
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.body, HasSubstr("secure connection to 127.0.0.1 failed"));
}

TEST_F(UpdaterTlsTest, ARedirectFromHttpsToPlainHttpIsNotFollowed) {
  const auto cert = certificate("updates", "IP:127.0.0.1");
  HttpServer secure(cert, (folder.dir() / "updates.key").string());
  HttpServer plain;
  // 9.0.0 is above the configured 1.0.0, so following the redirect would report an update instead
  // of an error.
  plain.route("/releases/latest.json", {200, json{{"version", "9.0.0"}}.dump()});
  const std::string downgrade = plain.url("/releases/latest.json");
  secure.route("/moved", {302, "", false, 0, false, downgrade});
  auto r = check_at(secure.url("/moved"), cert);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "refusing an unencrypted address: " + downgrade);
  EXPECT_TRUE(plain.requested().empty());
}

}  // namespace
