// Update downloads of the fake studio server: whatever tests put under
// /downloads/, delivered whole, without a declared length, or cut off.
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "fake_server/fake_server_context.h"
#include "fake_server/update_release.h"
#include "base/base64.h"

namespace korval::fake {
namespace {

// A fixed test key: the fake server is no place for a real one.
constexpr unsigned char kTestSeed[32] = {0x4b, 0x6f, 0x72, 0x76, 0x61, 0x6c, 0x20, 0x66, 0x61, 0x6b, 0x65,
                                         0x20, 0x75, 0x70, 0x64, 0x61, 0x74, 0x65, 0x20, 0x74, 0x65, 0x73,
                                         0x74, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x30, 0x30, 0x30, 0x31};

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Builds the key anew from the fixed seed on each call, so the public key and the signatures stay
// the same from run to run. The returned pointer owns the key and frees it.
Key test_key() {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kTestSeed, sizeof kTestSeed),
          EVP_PKEY_free);
  if (!key) throw std::runtime_error("fake studio: Ed25519 test key unavailable");
  return key;
}

// The loop variable must be unsigned: a byte such as 0xab would be negative as a signed char and
// would not print as "ab".
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string download_url(const FakeState& state, const std::string& path) {
  return state.base_url + "/downloads/" + path;
}

// An empty name means the default, a declared length. An unknown name gives nullopt, which the
// handler turns into a 400.
std::optional<Delivery> delivery_named(const std::string& name) {
  if (name.empty() || name == "length") return Delivery::Length;
  if (name == "chunked") return Delivery::Chunked;
  if (name == "cut") return Delivery::Cut;
  return std::nullopt;
}

// Empty counts as valid, so an installer posted without a signature field in a release is properly
// signed.
std::optional<Signature> signature_named(const std::string& name) {
  if (name.empty() || name == "valid") return Signature::Valid;
  if (name == "wrong") return Signature::Wrong;
  if (name == "none") return Signature::None;
  return std::nullopt;
}

// A body given as "body" (text) or "body_base64".
std::optional<std::string> body_of(const Json& j, const char* text_key = "body",
                                   const char* b64_key = "body_base64") {
  // Text wins when both keys are present. Undecodable base64 gives the same nullopt as no body, so
  // callers report both alike.
  if (j.contains(text_key) && j[text_key].is_string()) return j[text_key].get<std::string>();
  if (j.contains(b64_key) && j[b64_key].is_string()) {
    auto bytes = base64_decode(j[b64_key].get<std::string>());
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  return std::nullopt;
}

void serve(const UpdateDownload& d, httplib::Response& res) {
  const std::string type = "application/octet-stream";
  // A copy of its own, because the providers below run after the handler has released the state
  // lock, when a test may already have replaced the stored download.
  auto data = std::make_shared<std::string>(d.data);
  switch (d.delivery) {
    case Delivery::Length: res.set_content(*data, type); break;
    case Delivery::Chunked:
      res.set_chunked_content_provider(type, [data](std::size_t offset, httplib::DataSink& sink) {
        if (offset < data->size()) {
          std::size_t n = std::min<std::size_t>(16 * 1024, data->size() - offset);
          return sink.write(data->data() + offset, n);
        }
        sink.done();
        return true;
      });
      break;
    case Delivery::Cut:
      res.set_content_provider(data->size(), type,
                               [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // The full size is declared but only half is sent: of 100 bytes
                                 // the client gets 50, and of a single byte none. The min keeps a
                                 // block from crossing that point.
                                 std::size_t half = data->size() / 2;
                                 if (offset >= half) return false;  // the connection drops here
                                 return sink.write(data->data() + offset, std::min(length, half - offset));
                               });
      break;
  }
}

}  // namespace

std::string fake_update_public_key_hex() {
  Key key = test_key();
  unsigned char raw[32];
  // Goes in as the buffer's size and comes back as the key's length, 32 bytes for Ed25519, which
  // gives 64 hex digits.
  std::size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(key.get(), raw, &len);
  return hex(std::string_view(reinterpret_cast<char*>(raw), len));
}

std::string fake_update_signature(std::string_view data) {
  Key key = test_key();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 does its own hashing, so the digest argument must be null and the data must be signed
  // in one call; OpenSSL offers no update and final steps for it. The result fills the 64 bytes of
  // sig.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    throw std::runtime_error("fake studio: signing failed");
  }
  return std::string(reinterpret_cast<char*>(sig), len);
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return hex(std::string_view(reinterpret_cast<char*>(digest), len));
}

// Stores the body under its path, replacing what was there, and returns its link. It takes no lock
// itself; the routes below call it with the state lock held.
std::string put_update_download(FakeState& state, const std::string& path, std::string data,
                                Delivery delivery) {
  state.area<UpdateArea>().downloads[path] = {std::move(data), delivery};
  return download_url(state, path);
}

std::string put_update_installer(FakeState& state, const std::string& path, const std::string& data,
                                 Signature signature) {
  auto& downloads = state.area<UpdateArea>().downloads;
  // Drops the signature of an earlier installer at this path. Without this, Signature::None would
  // leave the old .sig file downloadable.
  downloads.erase(path + ".sig");
  if (signature == Signature::Valid)
    downloads[path + ".sig"] = {fake_update_signature(data), Delivery::Length};
  // A well-formed signature by the right key, but over other bytes, so it fails when checked
  // against the installer.
  if (signature == Signature::Wrong)
    downloads[path + ".sig"] = {fake_update_signature(data + "tampered"), Delivery::Length};
  return put_update_download(state, path, data);
}

std::string put_update_manifest(FakeState& state, const std::string& release,
                                const std::vector<ReleaseFile>& files,
                                const std::optional<ReleaseRuntime>& runtime) {
  Json manifest = {{"files", Json::array()}};
  for (const auto& f : files) {
    // The file is stored below the release while the manifest lists its bare path: for release
    // "r1", "bin/a.dll" is served at /downloads/r1/files/bin/a.dll. Hash and size come from the
    // same bytes, so they match what is downloaded.
    put_update_download(state, release + "/files/" + f.path, f.data);
    manifest["files"].push_back({{"path", f.path}, {"sha256", sha256_hex(f.data)}, {"size", f.data.size()}});
  }
  // Without a runtime the three runtime fields are absent, not empty.
  if (runtime) {
    manifest["runtime_version"] = runtime->version;
    manifest["runtime_url"] = put_update_download(state, release + "/stem-runtime.zip", runtime->archive);
    manifest["runtime_sha256"] = sha256_hex(runtime->archive);
  }
  // Comes last, since the text must already hold the hashes and the runtime link.
  return put_update_download(state, release + "/manifest.json", manifest.dump());
}

void register_update_download_routes(FakeServerContext& ctx) {
  ctx.get("/downloads/(.+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    auto& downloads = ctx.state.area<UpdateArea>().downloads;
    // The pattern lets slashes through, so names with folders, such as those of a release, are
    // found as one key.
    auto it = downloads.find(req.matches[1].str());
    if (it == downloads.end()) {
      res.status = 404;
      res.set_content("no such download", "text/plain");
      return;
    }
    serve(it->second, res);
  });

  // {path, body | body_base64, delivery: "length"|"chunked"|"cut",
  //  signature: "valid"|"wrong"|"none" (an installer, with "<path>.sig")} -> {url}
  ctx.control_post("/__fake/update-download", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    auto body = j.is_object() ? body_of(j) : std::nullopt;
    // The body test comes first: it is empty for anything but an object, so the later lookups run
    // on objects only.
    if (!body || !j.contains("path") || !j["path"].is_string()) {
      return reply_fail(res, 400, "need path and body or body_base64", 400);
    }
    auto delivery = delivery_named(j.value("delivery", ""));
    if (!delivery) return reply_fail(res, 400, "delivery is length, chunked or cut", 400);
    std::lock_guard lock(ctx.state.mu);
    std::string path = j["path"];
    std::string url;
    // The mere presence of the field makes this an installer with a signature beside it; otherwise
    // no .sig is written or removed.
    if (j.contains("signature")) {
      auto signature = signature_named(j.value("signature", ""));
      if (!signature) return reply_fail(res, 400, "signature is valid, wrong or none", 400);
      url = put_update_installer(ctx.state, path, *body, *signature);
    } else {
      url = put_update_download(ctx.state, path, *body, *delivery);
    }
    reply_ok(res, {{"url", url}});
  });

  // {version, release_notes, force, installer: {name, body | body_base64, signature},
  //  manifest: {files: [{path, body | body_base64}], runtime: {version, archive_base64}}}
  // -> the offer the update check now answers.
  ctx.control_post("/__fake/update-release", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) {
      return reply_fail(res, 400, "need version", 400);
    }
    const std::string version = j["version"];
    const std::string release = "release-" + safe_component(version);
    // Held to the end, so no other request sees the release's files and its offer half replaced.
    std::lock_guard lock(ctx.state.mu);
    Json offer = {{"version", version},
                  {"release_notes", j.value("release_notes", "")},
                  {"force", j.value("force", false)}};
    if (j.contains("installer")) {
      const Json& inst = j["installer"];
      auto body = inst.is_object() ? body_of(inst) : std::nullopt;
      // An installer that is not an object gets the default signature here, but its missing body
      // has it refused just below.
      auto signature = signature_named(inst.is_object() ? inst.value("signature", "") : "");
      if (!body || !signature)
        return reply_fail(res, 400, "installer needs a body and a known signature", 400);
      std::string name = safe_component(inst.value("name", "korval-setup"));
      offer["download_url"] = put_update_installer(ctx.state, release + "/" + name, *body, *signature);
    }
    if (j.contains("manifest")) {
      const Json& m = j["manifest"];
      std::vector<ReleaseFile> files;
      // A manifest without files is accepted and lists none.
      for (const auto& f : m.value("files", Json::array())) {
        auto body = f.is_object() ? body_of(f) : std::nullopt;
        if (!body || !f.contains("path") || !f["path"].is_string())
          return reply_fail(res, 400, "bad manifest file", 400);
        files.push_back({f["path"], *body});
      }
      std::optional<ReleaseRuntime> runtime;
      if (m.contains("runtime")) {
        auto archive = body_of(m["runtime"], "archive", "archive_base64");
        if (!archive) return reply_fail(res, 400, "runtime needs archive_base64", 400);
        runtime = ReleaseRuntime{m["runtime"].value("version", ""), *archive};
      }
      // Like download_url, this field exists only when the post had the matching part, so an offer
      // can carry either, both or neither.
      offer["manifest_url"] = put_update_manifest(ctx.state, release, files, runtime);
    }
    // Set only after every part was accepted, so a refused post leaves the former offer standing.
    ctx.state.update_offer = offer;
    reply_ok(res, offer);
  });

  ctx.control_get("/__fake/update-public-key", [](const httplib::Request&, httplib::Response& res) {
    // Derived from the same seed as the signing key, so it verifies the signatures made for
    // installers here.
    reply_ok(res, {{"public_key", fake_update_public_key_hex()}});
  });
}

}  // namespace korval::fake
