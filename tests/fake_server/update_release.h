#pragma once
// The update area of the fake studio server: downloads served under
// /downloads/ (installers with their signatures, manifests, files, runtime
// archives) and the offer of the update check, as tests choose them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_server/fake_state.h"

namespace korval::fake {

enum class Delivery {
  Length,   // Content-Length declared, body whole
  Chunked,  // no declared length
  Cut,      // full length declared, half the body sent, connection closed
};

struct UpdateDownload {
  std::string data;
  Delivery delivery = Delivery::Length;
};

// Area state: downloads by their path under /downloads/ (decoded).
struct UpdateArea {
  std::map<std::string, UpdateDownload> downloads;
};

// The fake server signs installers with a fixed test key (never a real
// one); programs built for it are given this public half.
std::string fake_update_public_key_hex();
// The detached Ed25519 signature of `data` (64 raw bytes).
std::string fake_update_signature(std::string_view data);

enum class Signature { Valid, Wrong, None };

// All below: call with state.mu held; each returns the download's URL.
std::string put_update_download(FakeState& state, const std::string& path, std::string data,
                                Delivery delivery = Delivery::Length);
// The installer and, unless None, "<path>.sig" beside it.
std::string put_update_installer(FakeState& state, const std::string& path, const std::string& data,
                                 Signature signature = Signature::Valid);

struct ReleaseFile {
  std::string path;  // relative to the install folder
  std::string data;
};
struct ReleaseRuntime {
  std::string version;
  std::string archive;  // ZIP bytes
};
// A manifest at /downloads/<release>/manifest.json naming the files (with
// their sizes and SHA-256) served under /downloads/<release>/files/, and
// the runtime archive when given. Returns the manifest's URL.
std::string put_update_manifest(FakeState& state, const std::string& release,
                                const std::vector<ReleaseFile>& files,
                                const std::optional<ReleaseRuntime>& runtime = std::nullopt);

std::string sha256_hex(std::string_view data);

}  // namespace korval::fake
