/*
 * Makes minisign keys and signatures by running the command-line tool in a temporary folder that
 * lasts as long as the Signing object. Signing bytes first stores them as a numbered package file,
 * then follows the same path as signing a file: run the tool, read back the signature it wrote. A
 * command that does not exit with zero throws, so minisign must be installed.
 */
#include "support/signing.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The unsigned char casts keep bytes from 0x80 up from sign-extending over their neighbours'
    // bits.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left: "M" is 0x4D, so v is 0x4D0000, the indexes are 19 and 16, and the result is
  // "TQ==".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  // A missing file and an empty one both give an empty string, with no error.
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

namespace {
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}
}  // namespace

Signing::Signing() {
  std::string templ = (std::filesystem::temp_directory_path() / "updater-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("no temp folder");
  // mkdtemp has replaced the X's in place, so templ now holds the real folder name.
  dir_ = templ;
}

Signing::~Signing() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

KeyPair Signing::make_key(const std::string& name) {
  KeyPair k{dir_ / (name + ".pub"), dir_ / (name + ".key")};
  // -W makes a key without a password, so no prompt stops the test; -f lets a repeated name
  // overwrite the earlier pair.
  run("minisign -G -W -f -p '" + k.pub.string() + "' -s '" + k.sec.string() + "' >/dev/null");
  return k;
}

std::string Signing::sign(const KeyPair& key, const std::string& bytes, const std::string& trusted_comment,
                          bool legacy) {
  // The counter gives each call its own file, so earlier packages and signatures stay in place.
  const auto file = dir_ / ("package-" + std::to_string(++serial_));
  write_file(file, bytes);
  return sign_file(key, file, trusted_comment, legacy);
}

std::string Signing::sign_file(const KeyPair& key, const std::filesystem::path& file,
                               const std::string& trusted_comment, bool legacy) {
  const auto sig = file.string() + ".sig";
  // The shell sees these arguments in single quotes, so paths and the trusted comment must not
  // contain one.
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key.sec.string() + "' -m '" + file.string() +
      "' -x '" + sig + "' -t '" + trusted_comment + "' >/dev/null");
  return read_file(sig);
}
