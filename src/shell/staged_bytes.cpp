/*
 * Receives the byte arrays of command calls over a Unix socket and pairs them with their calls by
 * ticket. One thread accepts connections and each connection gets a reader thread, which checks
 * the token and then reads call after call. Arrays and call may come in either order:
 * State::complete and take meet under one mutex, and whichever comes second hands the arrays over.
 * The threads and timers share ownership of the State, so it can outlive the StagedBytes object.
 */
#include "shell/staged_bytes.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/folders.h"
#include "shell/call_key.h"
#include "shell/glib_handles.h"
#include "shell/shell.h"

namespace korval::shell {

namespace {
// A call's arrays are sent before its message; they are normally there first.
constexpr guint kWaitLimitMs = 30000;
// Arrays no call asked for (a page reloaded between staging and calling) are
// let go after this long.
constexpr auto kUnclaimedLimit = std::chrono::seconds(60);
constexpr std::uint32_t kMaxArrays = 64;
// 4 GiB for each array, not for the call. The 64-bit operand is needed, as 4 << 30 does not fit an
// int.
constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{4} << 30;

using Clock = std::chrono::steady_clock;
}  // namespace

// `mu` guards the two maps. The other fields are set before the accepting thread starts and are
// not reassigned, so the threads read them without it.
struct StagedBytes::State {
  std::filesystem::path folder;
  std::string path;
  std::string token;
  GRef<GSocketListener> listener;
  GRef<GCancellable> stop;
  std::mutex mu;
  struct Arrived {
    std::vector<Bytes> arrays;
    Clock::time_point at;
  };
  // A ticket sits in `arrived` when its arrays came first and in `waiting` when its call did.
  std::map<std::uint64_t, Arrived> arrived;
  std::map<std::uint64_t, Taken> waiting;

  // Reader threads: the arrays of one call are complete.
  void complete(std::uint64_t ticket, std::vector<Bytes> arrays) {
    std::unique_lock lock(mu);
    auto w = waiting.find(ticket);
    if (w == waiting.end()) {
      const auto now = Clock::now();
      // Old entries are swept only here, when another set has to be stored, so no timer is needed
      // for them.
      std::erase_if(arrived, [now](const auto& e) { return now - e.second.at > kUnclaimedLimit; });
      arrived[ticket] = Arrived{std::move(arrays), now};
      return;
    }
    Taken taken = std::move(w->second);
    waiting.erase(w);
    // Released before the hand-over, so that no callback runs under the lock; run_on_main moves it
    // off the reader thread.
    lock.unlock();
    run_on_main(
        [taken = std::move(taken), arrays = std::move(arrays)]() mutable { taken(std::move(arrays)); });
  }
};

namespace {

// At the end of the stream g_input_stream_read_all succeeds with fewer bytes, so the count has to
// be compared as well.
bool read_exactly(GInputStream* in, void* buffer, std::size_t size, GCancellable* stop) {
  gsize got = 0;
  return g_input_stream_read_all(in, buffer, size, &got, stop, nullptr) && got == size;
}

// Little-endian, whatever the host's order: the bytes 01 02 give (2 << 8) | 1 = 513.
std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// One web process's stream: its token, then calls until it ends.
void read_connection(std::shared_ptr<StagedBytes::State> state, GRef<GSocketConnection> connection) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  GCancellable* stop = state->stop.get();
  // The token comes first without a length or terminator, so exactly as many bytes are read as our
  // own token has.
  std::string token(state->token.size(), '\0');
  if (!read_exactly(in, token.data(), token.size(), stop) || !call_key_matches(token.c_str(), state->token))
    return;
  for (;;) {
    // A call is an 8-byte ticket and a 4-byte count, then for each array an 8-byte size and its
    // bytes. Two arrays of 3 and 0 bytes take 12 + 8 + 3 + 8 = 31 bytes.
    unsigned char head[12];
    if (!read_exactly(in, head, sizeof head, stop)) return;
    const std::uint64_t ticket = le(head, 8);
    const auto count = static_cast<std::uint32_t>(le(head + 8, 4));
    // Ends the whole connection: with the rest unread, the start of the next call could not be
    // found.
    if (count > kMaxArrays) return;
    std::vector<Bytes> arrays;
    arrays.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      unsigned char size_bytes[8];
      if (!read_exactly(in, size_bytes, sizeof size_bytes, stop)) return;
      const std::uint64_t size = le(size_bytes, 8);
      if (size > kMaxArrayBytes) return;
      Bytes bytes(static_cast<std::size_t>(size));
      // An empty array has nothing to read but is still stored, so that the later ones keep their
      // positions.
      if (size > 0 && !read_exactly(in, bytes.data(), bytes.size(), stop)) return;
      arrays.push_back(std::move(bytes));
    }
    // Reached only with every array read in full; a stream that breaks off earlier drops what it
    // had gathered.
    state->complete(ticket, std::move(arrays));
  }
}

void accept_connections(std::shared_ptr<StagedBytes::State> state) {
  for (;;) {
    GError* err = nullptr;
    GSocketConnection* c = g_socket_listener_accept(state->listener.get(), nullptr, state->stop.get(), &err);
    GErrorPtr error(err);
    if (c == nullptr) {
      // A null connection can mean a stop or a failed accept; the cancellable tells them apart.
      if (g_cancellable_is_cancelled(state->stop.get())) return;
      continue;
    }
    std::thread(read_connection, state, GRef<GSocketConnection>::adopt(c)).detach();
  }
}

}  // namespace

Result<std::unique_ptr<StagedBytes>> StagedBytes::start() {
  auto folder = platform::make_private_temp_dir(platform::temp_dir(), "korval-bytes-");
  if (!folder) return folder.err();
  auto state = std::make_shared<State>();
  state->folder = *folder;
  state->path = (*folder / "s").string();
  state->token = new_call_key();
  state->listener = GRef<GSocketListener>::adopt(g_socket_listener_new());
  state->stop = GRef<GCancellable>::adopt(g_cancellable_new());
  const auto address = GRef<GSocketAddress>::adopt(g_unix_socket_address_new(state->path.c_str()));
  GError* err = nullptr;
  // Bound before the thread starts, so a failure can be returned to the caller, after the folder
  // made above is removed again.
  if (!g_socket_listener_add_address(state->listener.get(), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
    GErrorPtr error(err);
    std::error_code ec;
    std::filesystem::remove_all(*folder, ec);
    return Err(error ? error->message : "cannot listen");
  }
  std::thread(accept_connections, state).detach();
  return std::unique_ptr<StagedBytes>(new StagedBytes(std::move(state)));
}

StagedBytes::StagedBytes(std::shared_ptr<State> state) : state_(std::move(state)) {}

StagedBytes::~StagedBytes() {
  // Cancelled before the listener closes, so the accepting thread finds the flag set when its
  // accept fails. The readers use the same cancellable and end too.
  g_cancellable_cancel(state_->stop.get());
  g_socket_listener_close(state_->listener.get());
  std::error_code ec;
  std::filesystem::remove_all(state_->folder, ec);
}

const std::string& StagedBytes::socket_path() const { return state_->path; }
const std::string& StagedBytes::token() const { return state_->token; }

// Arrays already here are handed over before this returns; otherwise `taken` runs later, from the
// main loop.
void StagedBytes::take(std::uint64_t ticket, Taken taken) {
  std::unique_lock lock(state_->mu);
  if (auto a = state_->arrived.find(ticket); a != state_->arrived.end()) {
    std::vector<Bytes> arrays = std::move(a->second.arrays);
    state_->arrived.erase(a);
    lock.unlock();
    taken(std::move(arrays));
    return;
  }
  // Stored under the same lock as the lookup above, so an arrival cannot slip in between and be
  // missed.
  state_->waiting[ticket] = std::move(taken);
  lock.unlock();
  struct Wait {
    std::shared_ptr<State> state;
    std::uint64_t ticket;
  };
  // Whoever takes the waiter out of the map answers it: the arrival or this.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kWaitLimitMs,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        std::unique_lock lock(wait->state->mu);
        auto w = wait->state->waiting.find(wait->ticket);
        // The timer is not removed when the arrays come in time; it then finds no waiter and just
        // ends, releasing its hold on the State.
        if (w == wait->state->waiting.end()) return G_SOURCE_REMOVE;
        Taken taken = std::move(w->second);
        wait->state->waiting.erase(w);
        lock.unlock();
        taken(Err(kStagedBytesLostText));
        return G_SOURCE_REMOVE;
      },
      new Wait{state_, ticket}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

}  // namespace korval::shell
