#pragma once
// An Ed25519 key pair made for one test, to sign installers with.
#include <string>
#include <string_view>

namespace korval::testing {

class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;
  std::string public_key_hex() const;
  // The 64 raw bytes of the detached signature.
  std::string sign(std::string_view data) const;

 private:
  void* key_;
};

std::string to_hex(std::string_view bytes);

}  // namespace korval::testing
