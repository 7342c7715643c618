// The call socket as the web process extension speaks it: a real local
// socket, a client that writes the records as the extension does, and this
// thread running the main loop the calls arrive on.
#include "shell/call_socket.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/call_wire.h"

namespace korval::shell {
namespace {

using Clock = std::chrono::steady_clock;

using call_wire::put_le;

std::uint64_t le(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

struct CallRecord {
  std::uint64_t id = 1;
  std::uint64_t page_id = 7;
  std::string key = "k";
  std::string command = "get_version";
  std::string json = "{}";
  std::vector<std::string> arrays;
  std::uint32_t claimed_arrays = 0;  // written as the count when non-zero
};

std::string record(const CallRecord& c) {
  std::string out;
  put_le(out, c.id, 8);
  put_le(out, c.page_id, 8);
  put_le(out, c.key.size(), 4);
  out += c.key;
  put_le(out, c.command.size(), 4);
  out += c.command;
  put_le(out, c.json.size(), 8);
  out += c.json;
  put_le(out, c.claimed_arrays != 0 ? c.claimed_arrays : c.arrays.size(), 4);
  for (const auto& a : c.arrays) {
    put_le(out, a.size(), 8);
    out += a;
  }
  return out;
}

// Runs the main loop until `done` holds or `limit` passes.
template <class Done>
bool pump_until(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Client {
 public:
  explicit Client(const std::string& path) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    connection_ = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
  }
  ~Client() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  bool connected() const { return connection_ != nullptr; }
  bool write(const std::string& bytes) {
    gsize n = 0;
    return g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection_)), bytes.data(),
                                     bytes.size(), &n, nullptr, nullptr) &&
           n == bytes.size();
  }
  // Exactly `size` bytes, or what came before the other side hung up.
  std::string read(std::size_t size) {
    std::string out(size, '\0');
    gsize n = 0;
    g_input_stream_read_all(g_io_stream_get_input_stream(G_IO_STREAM(connection_)), out.data(), size, &n,
                            nullptr, nullptr);
    out.resize(n);
    return out;
  }
  // One answer record: its id and text.
  std::pair<std::uint64_t, std::string> answer() {
    const std::string head = read(16);
    if (head.size() != 16) return {~std::uint64_t{0}, ""};
    return {le(head, 0), read(static_cast<std::size_t>(le(head, 8)))};
  }

 private:
  GSocketConnection* connection_ = nullptr;
};

class CallSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = CallSocket::start([this](SocketCall call) { calls_.push_back(std::move(call)); });
    ASSERT_TRUE(started) << started.error();
    socket_ = std::move(*started);
  }
  std::vector<SocketCall> calls_;
  std::unique_ptr<CallSocket> socket_;
};

TEST_F(CallSocketTest, ACallArrivesWholeAndItsAnswerAndEventsGoBackInOrder) {
  Client client(socket_->socket_path());
  ASSERT_TRUE(client.connected());
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  CallRecord c;
  c.id = 41;
  c.page_id = 9;
  c.key = "the-key";
  c.command = "write_file_bytes";
  c.json = R"({"filePath":"/tmp/x","data":{"$korvalBlob":1}})";
  c.arrays = {"", big, std::string("a\0b", 3)};
  // Written from a thread of its own, as from the web process: the
  // socket takes less than the record at once.
  std::atomic<bool> written{false};
  std::thread writer([&] { written = client.write(socket_->token() + record(c)); });
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  writer.join();
  EXPECT_TRUE(written);
  const SocketCall& got = calls_[0];
  EXPECT_EQ(got.id, 41u);
  EXPECT_EQ(got.page_id, 9u);
  EXPECT_EQ(got.key, "the-key");
  EXPECT_EQ(got.command, "write_file_bytes");
  EXPECT_EQ(got.json, c.json);
  ASSERT_EQ(got.arrays.size(), 3u);
  EXPECT_TRUE(got.arrays[0].empty());
  EXPECT_EQ(std::string(got.arrays[1].begin(), got.arrays[1].end()), big);
  EXPECT_EQ(std::string(got.arrays[2].begin(), got.arrays[2].end()), std::string("a\0b", 3));

  got.peer->events(R"([["p",{"n":1}]])");
  got.peer->answer(41, "1null");
  got.peer->events(R"([["p",{"n":2}]])");
  EXPECT_EQ(client.answer(), std::make_pair(std::uint64_t{0}, std::string(R"([["p",{"n":1}]])")));
  EXPECT_EQ(client.answer(), std::make_pair(std::uint64_t{41}, std::string("1null")));
  EXPECT_EQ(client.answer(), std::make_pair(std::uint64_t{0}, std::string(R"([["p",{"n":2}]])")));
  EXPECT_TRUE(got.peer->open());
}

TEST_F(CallSocketTest, AnAnswerLargerThanTheSocketTakesNeverHoldsTheMainThread) {
  Client client(socket_->socket_path());
  ASSERT_TRUE(client.write(socket_->token() + record(CallRecord{})));
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  std::string text(32 << 20, 'x');
  text[0] = '1';
  // The client reads nothing until both answers were handed on, or until a
  // long while has passed: an answer that waited for the client to read
  // would then be let go, and the test fails instead of hanging.
  std::pair<std::uint64_t, std::string> first, second;
  std::atomic<bool> answered{false}, read{false}, gave_up{false};
  std::thread reader([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!answered && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gave_up = !answered;
    first = client.answer();
    second = client.answer();
    read = true;
  });
  calls_[0].peer->answer(1, text);
  calls_[0].peer->answer(2, "1\"after\"");
  answered = true;
  EXPECT_FALSE(gave_up) << "handing on the answers waited for the client to read";
  // 32 MB through the main loop: long enough for a sanitized build on a
  // loaded machine; the reader needs the loop turning to finish at all.
  EXPECT_TRUE(pump_until([&] { return read.load(); }, std::chrono::seconds(300)));
  reader.join();
  EXPECT_EQ(first.first, 1u);
  EXPECT_EQ(first.second.size(), text.size());
  EXPECT_TRUE(first.second == text);
  EXPECT_EQ(second, std::make_pair(std::uint64_t{2}, std::string("1\"after\"")));
}

// What the program hangs up on without passing a call on: a stranger
// without the token, and records past the limits.
TEST_F(CallSocketTest, StrangersAndRecordsPastTheLimitsAreDropped) {
  struct Case {
    const char* name;
    bool right_token;
    CallRecord call;
  };
  CallRecord many_arrays;
  many_arrays.claimed_arrays = 65;
  CallRecord long_key;
  long_key.key = std::string(1025, 'k');
  CallRecord long_command;
  long_command.command = std::string(64 * 1024 + 1, 'c');
  const Case cases[] = {{"wrong token", false, CallRecord{}},
                        {"65 arrays", true, many_arrays},
                        {"key of 1025 bytes", true, long_key},
                        {"command past 64 KiB", true, long_command}};
  for (const auto& c : cases) {
    Client client(socket_->socket_path());
    std::string token = socket_->token();
    if (!c.right_token) token[0] = token[0] == '0' ? '1' : '0';
    client.write(token + record(c.call));
    // The program closes the connection: the read ends with nothing.
    std::atomic<bool> ended{false};
    std::string rest;
    std::thread reader([&] {
      rest = client.read(1);
      ended = true;
    });
    EXPECT_TRUE(pump_until([&] { return ended.load(); })) << c.name;
    reader.join();
    EXPECT_TRUE(rest.empty()) << c.name;
    pump_until([] { return !g_main_context_pending(nullptr); });
    EXPECT_TRUE(calls_.empty()) << c.name;
  }
}

// A call whose dispatch runs a loop of its own, as a native dialog does:
// the calls behind it, sent with it or later, are handed on from that loop,
// in order.
TEST(CallSocketLoops, CallsGoOnWhileACallRunsALoopOfItsOwn) {
  std::vector<std::string> seen;
  std::atomic<int> count{0};
  GMainLoop* dialog = g_main_loop_new(nullptr, FALSE);
  auto started = CallSocket::start([&](SocketCall call) {
    seen.push_back(call.command + (g_main_loop_is_running(dialog) ? " (dialog open)" : ""));
    ++count;
    if (call.command == "pick") {
      // Ends by itself should the calls behind never come.
      const guint give_up = g_timeout_add_seconds(
          10,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          dialog);
      g_main_loop_run(dialog);
      if (count < 3) return;
      g_source_remove(give_up);
    }
    if (call.command == "close") g_main_loop_quit(dialog);
  });
  ASSERT_TRUE(started) << started.error();
  Client client((*started)->socket_path());
  CallRecord pick, behind, close;
  pick.command = "pick";
  behind.id = 2;
  behind.command = "behind";
  close.id = 3;
  close.command = "close";
  ASSERT_TRUE(client.write((*started)->token() + record(pick) + record(behind)));
  std::thread later([&] {
    for (int i = 0; i < 1000 && count < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client.write(record(close));
  });
  EXPECT_TRUE(pump_until([&] { return count == 3; }));
  later.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"pick", "behind (dialog open)", "close (dialog open)"}));
  g_main_loop_unref(dialog);
}

TEST_F(CallSocketTest, TheSocketSitsInAPrivateFolderThatGoesWithIt) {
  const std::filesystem::path folder = std::filesystem::path(socket_->socket_path()).parent_path();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(socket_->token().size(), 64u);
  socket_.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace korval::shell
