#pragma once
// The fake server's music publishing state: object-store credentials and
// objects, chunked uploads, saved tracks, original works, ISRC applications
// and authorisation documents. Kept in the state's area slot.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_server/fake_state.h"

namespace korval::fake {

struct IssuedCredential {
  std::string token;
  std::string key;
  std::string category;
  std::string file_name;
  std::string owner;
  bool used = false;
};

struct StoredObject {
  std::string key;
  std::string file_name;
  std::string content_type;
  std::uint64_t size = 0;
  std::string sha256;  // hex
  std::string data;    // kept only up to MusicArea::keep_object_bytes
  bool data_kept = true;
};

struct ChunkUpload {
  std::string owner;
  std::string filename;
  std::uint64_t total_chunks = 0;
  std::map<std::uint64_t, std::string> chunks;
  std::vector<std::string> content_types;  // of each chunk part, as received
};

struct MergedAudio {
  std::string upload_id;
  std::string filename;
  std::string temp_path;
  std::string data;
  bool fast_mode = false;
};

// The album that ties the tracks of one EP together.
struct EpAlbum {
  std::int64_t id = 0;
  std::string owner;
  std::string title;
  std::vector<std::int64_t> track_ids;
};

struct MusicArea {
  MusicArea();

  // Object store behaviour.
  bool direct_enabled = true;
  Json disabled_reason;          // string, or null for none
  std::string object_store_url;  // empty: the server's own /objstore/upload
  bool issue_file_url = true;    // credentials carry file_url
  std::uint64_t keep_object_bytes = 64ull * 1024 * 1024;
  // Slows the store's reading of an upload (microseconds per piece read),
  // so an upload can take long while it keeps moving.
  std::int64_t read_delay_us = 0;
  std::map<std::string, IssuedCredential> credentials;  // by token
  std::map<std::string, StoredObject> objects;          // by key
  std::int64_t next_object = 1;

  // Chunked uploads. "echo" answers the client's file_id; "server" assigns
  // its own id on the first chunk and answers it only as uploadId.
  std::string chunk_id_style = "echo";
  std::map<std::string, ChunkUpload> chunk_uploads;  // by upload id
  std::map<std::string, MergedAudio> merged;         // by temp path
  std::map<std::string, Json> merge_tags;            // by file name: id3Title ...
  std::int64_t next_server_upload = 1;

  // Submissions. Every saved batch track and original work is also a work
  // of its owner, listed by my-music with the object-store keys of its files.
  std::vector<Json> saved_tracks;
  std::map<std::int64_t, Json> works;  // by track id
  std::int64_t next_track_id = 5001;
  std::map<std::int64_t, EpAlbum> ep_albums;  // by album id
  std::int64_t next_ep_album = 301;
  std::vector<Json> isrc_applications;
  std::vector<Json> batch_processing;
  std::map<std::string, std::string> auth_documents;  // path -> content
  Json genres;
};

}  // namespace korval::fake
