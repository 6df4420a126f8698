#pragma once
// Test keys and signatures made with the minisign tool, in a folder of the test's.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

std::string base64(const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

struct KeyPair {
  std::filesystem::path pub, sec;
  std::string pub_file_text() const { return read_file(pub); }
};

class Signing {
 public:
  Signing();
  ~Signing();
  const std::filesystem::path& dir() const { return dir_; }
  KeyPair make_key(const std::string& name);
  // The signature file's text for the bytes, with the trusted comment; legacy signs the bytes
  // themselves, not their hash.
  std::string sign(const KeyPair& key, const std::string& bytes, const std::string& trusted_comment,
                   bool legacy = false);
  // The same for a file's contents.
  std::string sign_file(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                        bool legacy = false);

 private:
  std::filesystem::path dir_;
  int serial_ = 0;
};
