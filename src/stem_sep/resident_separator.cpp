/*
 * Keeps one separation process alive between songs and talks to it in lines of JSON. Acquiring
 * locks the slot, replaces a process that has exited, starts one when there is none and waits for
 * its "ready". The lease it returns carries that lock, so a request uses the slot without locking
 * again. An error about the input leaves the process in place, while a timeout kills it and
 * empties the slot, and the next acquire starts another. An exception that unwinds through a lease
 * poisons the slot, and acquiring fails from then on.
 */
#include "stem_sep/resident_separator.h"

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "platform/piped_child.h"
#include "stem_sep/progress.h"
#include "stem_sep/progress_watch.h"
#include "stem_sep/python_command.h"
#include "stem_sep/runtime_text.h"

namespace korval::stem_sep {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";
constexpr const char* kGoneText = "分离常驻进程已退出";

// `mu` guards both other fields. A lease holds it for its whole life, so a stop or a query waits
// until the running separation is over.
struct Slot {
  std::mutex mu;
  bool poisoned = false;  // a holder left by an exception
  std::unique_ptr<platform::PipedChild> child;
};

Slot& slot() {
  static Slot s;
  return s;
}

// Gone and TimedOut are values rather than errors because callers treat them differently: a
// timeout makes them kill the process, an end of stream means it has closed its output.
enum class ReplyEnd { Reply, Gone, TimedOut };
struct NextReply {
  ReplyEnd end = ReplyEnd::Reply;
  Json value;
};

// The next JSON line, skipping blank lines and lines that are no JSON.
Result<NextReply> next_reply(platform::PipedChild& child, Clock::time_point deadline) {
  // The deadline is a fixed point in time, so skipped lines do not extend it: with 60 seconds
  // allowed, noise at second 59 leaves one second for a real reply.
  while (true) {
    auto read = child.read_line(deadline);
    if (!read) return read.err();
    if (read->end == platform::PipedChild::LineEnd::EndOfStream) return NextReply{ReplyEnd::Gone, {}};
    if (read->end == platform::PipedChild::LineEnd::TimedOut) return NextReply{ReplyEnd::TimedOut, {}};
    if (auto value = parse_reply_line(read->line)) return NextReply{ReplyEnd::Reply, std::move(*value)};
  }
}

// The longest wait for a killed process to end where no setting names one.
constexpr std::chrono::seconds kEndWait{30};

// A process we give up on is always ended, and reaped: here when it ends
// within `end_wait` of being killed, else by a thread of its own when it
// does (one stuck in the kernel ends only as it leaves it), so no caller
// waits for it without end. False when it was left to end so.
bool discard(std::unique_ptr<platform::PipedChild>& child, std::chrono::milliseconds end_wait = kEndWait) {
  if (!child) return true;
  child->kill();
  if (!child->exits_within(end_wait)) {
    // The move leaves `child` null, so the slot counts as empty at once even though the process
    // has not ended yet.
    std::thread([left = std::move(child)]() mutable { left.reset(); }).detach();
    return false;
  }
  (void)child->wait();
  child.reset();
  return true;
}

Result<std::unique_ptr<platform::PipedChild>> start_resident_separator(const CommandContext& ctx,
                                                                       const SeparatorLaunch& launch) {
  emit_stem_progress(ctx, "正在预热分离运行时（首次加载 CUDA 库，之后会常驻）…", 2);
  platform::ChildSpec spec = runtime_python_command(launch.python);
  add_torch_env(spec, launch.torch_dir);
  // "-u" turns off Python's output buffering; without it a reply could sit in the child's buffer
  // while this side waits for it.
  spec.args = {"-u", launch.script.string(), "--daemon"};
  auto started = platform::PipedChild::start(spec, platform::ChildInput::Pipe);
  if (!started) return Err(fmt::format("启动分离常驻进程失败：{}", started.error()));
  std::unique_ptr<platform::PipedChild> child = std::move(*started);
  // Nobody here reads stderr, and a child that fills that pipe would block on its next write and
  // never get to "ready".
  platform::drain_in_background(child->release_stderr());

  const auto limit = ctx.settings.stem_sep.ready_limit;
  // One deadline covers the whole start. Status lines on the way to "ready" are forwarded but buy
  // no more time, unlike in request, which asks for a new deadline before each read.
  const auto deadline = Clock::now() + limit;
  while (true) {
    auto reply = next_reply(*child, deadline);
    // Each way out of this loop other than "ready" discards the process first, so a half-started
    // one never reaches the slot.
    if (!reply || reply->end != ReplyEnd::Reply) {
      discard(child);
      if (!reply) return reply.err();
      if (reply->end == ReplyEnd::Gone) return Err(kGoneText);
      return Err(fmt::format("分离运行时启动超时：{} 秒内没有就绪，已结束该进程", seconds_text(limit)));
    }
    forward_status_line(ctx, reply->value);
    const std::string type = reply_type(reply->value);
    if (type == "ready") return child;
    if (type == "error") {
      discard(child);
      auto message = reply->value.find("message");
      if (message != reply->value.end() && message->is_string()) return Err(message->get<std::string>());
      return Err("常驻运行时启动失败");
    }
  }
}

}  // namespace

std::string stalled_text(std::chrono::milliseconds limit) {
  return fmt::format("分离卡住了：进度 {} 秒没有变化，已结束分离进程。下次分离会重新启动运行时",
                     seconds_text(limit));
}

// The count of exceptions in flight is kept, not just whether there are any: a lease taken during
// another exception's unwinding starts at 1, and only a rise to 2 poisons the slot.
SeparatorLease::SeparatorLease(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

SeparatorLease::SeparatorLease(SeparatorLease&& other) noexcept
    : lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_),
      stalled_(other.stalled_) {}

// A moved-from lease no longer owns the lock and does nothing here. The flag is written while the
// mutex is still held, since `lock_` is released only after this body.
SeparatorLease::~SeparatorLease() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) slot().poisoned = true;
}

Result<SeparatorLease> acquire_resident_separator(const CommandContext& ctx, const SeparatorLaunch& launch) {
  Slot& s = slot();
  std::unique_lock lock(s.mu);
  if (s.poisoned) return Err(kPoisonedText);
  // Made before the start below, so an exception thrown while starting poisons the slot too.
  SeparatorLease lease(std::move(lock));
  if (s.child && s.child->has_exited()) discard(s.child);
  if (!s.child) {
    auto started = start_resident_separator(ctx, launch);
    if (!started) return started.err();
    s.child = std::move(*started);
  }
  return lease;
}

Result<SeparationResult> SeparatorLease::request(const CommandContext& ctx, const std::string& input,
                                                 const std::string& out_dir, const std::string& model,
                                                 const std::string& device) {
  Slot& s = slot();
  stalled_ = false;
  input_failed_ = false;
  // The slot can be empty under a valid lease: an earlier request on it may have timed out and
  // discarded the process.
  if (!s.child) return Err(kGoneText);
  if (auto sent = s.child->write_all(separation_request_line(input, out_dir, model, device)); !sent)
    return sent.err();
  const auto& limits = ctx.settings.stem_sep;
  ProgressWatch watch(limits.reply_silence_limit, limits.progress_limit);
  while (true) {
    // The watch is asked again on each turn, as the lines it has seen can move the deadline.
    auto reply = next_reply(*s.child, watch.next_deadline());
    if (!reply) return reply.err();
    // The process stays in the slot here; the next acquire discards it once it has exited.
    if (reply->end == ReplyEnd::Gone) return Err(kGoneText);
    if (reply->end == ReplyEnd::TimedOut) {
      // The outcome is ignored because the slot is empty either way, whether the process was
      // reaped now or left to a thread of its own.
      discard(s.child, limits.end_wait_limit);
      if (watch.stalled()) {
        stalled_ = true;
        return Err(stalled_text(limits.progress_limit));
      }
      return Err(fmt::format("分离常驻进程无响应：{} 秒没有输出，已结束该进程",
                             seconds_text(limits.reply_silence_limit)));
    }
    const Json& value = reply->value;
    watch.saw(value);
    forward_status_line(ctx, value);
    const std::string type = reply_type(value);
    if (type == "done") {
      SeparationResult result = done_result(value, model);
      if (result.stems.empty()) return Err("分离未返回结果");
      return result;
    }
    if (type == "error") {
      // The script says when the failure is the input's: the process is
      // well and stays in the slot for the next song.
      auto cause = value.find("cause");
      input_failed_ =
          cause != value.end() && cause->is_string() && cause->get_ref<const std::string&>() == "input";
      auto message = value.find("message");
      if (message == value.end() || !message->is_string()) return Err("分离失败");
      // An error with an empty message does not end the exchange: the mark is taken back and the
      // loop reads on.
      if (!message->get_ref<const std::string&>().empty()) return Err(message->get<std::string>());
      input_failed_ = false;
    }
  }
}

// Waits for the slot's lock first, so a separation in progress is not cut off. A caller that holds
// a lease on the same thread must let go of it before calling.
Status stop_resident_separator(std::chrono::milliseconds end_wait) {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  if (s.poisoned || !s.child) return {};
  // Told to quit first, and given a moment to do so, then ended for sure.
  if (s.child->write_all(kQuitLine)) (void)s.child->exits_within(std::chrono::seconds(1));
  // Needed even when the process has quit by itself, since this is also what reaps it and empties
  // the slot.
  if (discard(s.child, end_wait)) return {};
  return Err(fmt::format("分离常驻进程已被结束，但 {} 秒内没有退出；请稍后再试", seconds_text(end_wait)));
}

// Blocks while a lease is held, so it is no quick look during a separation.
bool resident_separator_running() {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  return s.child != nullptr;
}

}  // namespace korval::stem_sep
