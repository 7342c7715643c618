// Base64: the program's encoder gives OpenSSL's text for every length and
// every byte value, and the decoder reads it back.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "base/base64.h"

namespace korval::testing {
namespace {

std::string openssl_encoding(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(Base64, RfcVectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
}

TEST(Base64, EveryLengthAndByteAsOpenSslEncodesThem) {
  Bytes bytes;
  std::uint32_t x = 12345;
  for (std::size_t length = 0; length <= 770; ++length) {
    SCOPED_TRACE(length);
    const std::string encoded = base64_encode(bytes);
    ASSERT_EQ(encoded, openssl_encoding(bytes));
    if (!bytes.empty()) {
      ASSERT_EQ(base64_decode(encoded), bytes);
    }
    // The first 256 lengths end in every byte value in turn, the rest at random.
    x = x * 1103515245 + 12345;
    bytes.push_back(length < 256 ? static_cast<std::uint8_t>(length) : static_cast<std::uint8_t>(x >> 16));
  }
  // Appending keeps what the text held.
  std::string out = "data:image/png;base64,";
  base64_append(out, bytes.data(), bytes.size());
  EXPECT_EQ(out, "data:image/png;base64," + openssl_encoding(bytes));
}

}  // namespace
}  // namespace korval::testing
