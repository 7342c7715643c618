// The object store's form upload, as the studio server's credentials point
// to it: fields token and key, then the file. The upload is read as it
// arrives (hashed, and kept in memory only while small), so a file of
// several hundred megabytes can be sent to it.
#include <openssl/evp.h>

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "fake_server/fake_server_context.h"
#include "fake_server/music_area.h"

namespace korval::fake {
namespace {

// Hashes data piece by piece, so the caller never needs the whole of it at once. hex() finalises
// the context: call it once, after the last add().
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    std::string out;
    // Two lowercase digits per byte, zero padded: a byte of 10 gives "0a", so the 32 byte digest
    // makes 64 characters.
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// What the two reader callbacks in receive() gather from one upload; the credential checks run on
// it once the body has ended.
struct ReceivedForm {
  std::map<std::string, std::string> fields;
  // Set when the file part begins, not when data arrives, so a file of zero bytes still counts as
  // sent.
  bool has_file = false;
  StoredObject file;
  Sha256 hash;
};

void qiniu_error(httplib::Response& res, int status, const std::string& error) {
  reply_json(res, Json{{"error", error}}, status);
}

void receive(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& reader) {
  std::uint64_t keep_limit = 0;
  std::int64_t delay_us = 0;
  {
    // Both settings are copied and the lock released, so a long upload doesn't block other
    // handlers, and a change made meanwhile affects only later uploads.
    std::lock_guard lock(ctx.state.mu);
    keep_limit = ctx.state.area<MusicArea>().keep_object_bytes;
    delay_us = ctx.state.area<MusicArea>().read_delay_us;
  }
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  for (const auto& [k, v] : req.headers) {
    // httplib adds these four to the headers itself; the client didn't send them, so they stay out
    // of the record.
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
      rec.headers.emplace_back(k, v);
  }

  ReceivedForm form;
  std::string current;
  bool in_file = false;
  if (!req.is_multipart_form_data()) return qiniu_error(res, 400, "multipart/form-data expected");
  // The first callback opens a part and the second gets its bytes, perhaps in many calls. That
  // order is why rec.parts.back() is the part being filled.
  reader(
      [&](const httplib::MultipartFormData& part) {
        current = part.name;
        in_file = !part.filename.empty();
        rec.parts.push_back({part.name, part.filename, part.content_type, {}});
        if (in_file && part.name == "file") {
          form.has_file = true;
          form.file.file_name = part.filename;
          form.file.content_type = part.content_type;
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        if (delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        if (in_file && current == "file") {
          form.file.size += n;
          form.hash.add(data, n);
          // The size grows before the test. With a limit of 10 and chunks of 6 and 6, the first is
          // kept; the second makes 12, so both copies are dropped. As the size never shrinks,
          // later chunks end here too, while size and hash still cover the whole file.
          if (form.file.size <= keep_limit) {
            form.file.data.append(data, n);
            rec.parts.back().data.append(data, n);
          } else {
            form.file.data_kept = false;
            form.file.data.clear();
            rec.parts.back().data.clear();
          }
        } else {
          form.fields[current].append(data, n);
          rec.parts.back().data.append(data, n);
        }
        return true;
      });
  // Logged before the fault and credential checks, so refused uploads are on record as well.
  ctx.log.add(std::move(rec));

  // A stall that ends with wait() true goes on to the normal checks. Another fault answers here
  // and leaves the credential unused, so the same token can be sent again.
  if (auto fault = ctx.faults.take(req.method, req.path)) {
    if (fault->action == FaultAction::Stall) {
      if (!ctx.faults.wait(fault->stall)) return;
    } else {
      res.status = fault->status;
      res.set_content(fault->body, fault->content_type);
      return;
    }
  }

  // Held from the lookup to the store, so two uploads with one token can't both find it unused.
  std::lock_guard lock(ctx.state.mu);
  MusicArea& m = ctx.state.area<MusicArea>();
  auto cred = m.credentials.find(form.fields["token"]);
  if (cred == m.credentials.end() || cred->second.used) return qiniu_error(res, 401, "bad token");
  if (cred->second.key != form.fields["key"]) return qiniu_error(res, 403, "key doesn't match with scope");
  if (!form.has_file) return qiniu_error(res, 400, "file is empty");
  // Spent only after the checks pass: a wrong key or a missing file doesn't use up the token.
  cred->second.used = true;
  StoredObject obj = std::move(form.file);
  obj.key = cred->second.key;
  obj.sha256 = form.hash.hex();
  // The reply must be built before the next line moves obj away. An object already stored under
  // the key is replaced.
  reply_json(res, Json{{"key", obj.key}, {"hash", obj.sha256}, {"fsize", obj.size}});
  m.objects[obj.key] = std::move(obj);
}

void serve_object(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const MusicArea& m = ctx.state.area<MusicArea>();
  auto it = m.objects.find(req.matches[1]);
  // An object over the keep limit is stored without its bytes, so it is answered as if it didn't
  // exist.
  if (it == m.objects.end() || !it->second.data_kept)
    return qiniu_error(res, 404, "no such file or directory");
  res.set_content(it->second.data,
                  it->second.content_type.empty() ? "application/octet-stream" : it->second.content_type);
}

}  // namespace

void register_object_store_routes(FakeServerContext& ctx) {
  // Read as a stream rather than through the recording wrapper, which keeps
  // whole bodies in memory.
  ctx.server.Post("/objstore/upload",
                  [&ctx](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { receive(ctx, req, res, reader); });
  // The pattern also takes slashes, so a key such as a/b.mp3 arrives whole.
  ctx.server.Get(R"(/objstore/files/(.+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    serve_object(ctx, req, res);
  });
}

}  // namespace korval::fake
