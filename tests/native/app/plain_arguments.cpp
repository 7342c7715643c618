/*
 * Picks a JSON value by argument kind alone, except for required strings, where the key also
 * decides, so that a call gets past type checks without reaching real data.
 */
#include "plain_arguments.h"

namespace korval::app {

bool is_address_key(std::string_view key) {
  return key == "url" || key == "downloadUrl" || key == "manifestUrl" || key == "audioUrl" || key == "pdfUrl";
}

Json plain_argument(ArgKind kind, std::string_view key, const std::string& dir, bool with_optional,
                    bool one_clip) {
  const std::string name(key);
  switch (kind) {
    // The key is not tested here, so an optional "url" becomes a path, dir + "/opt-url", and not
    // an address.
    case ArgKind::OptString: return with_optional ? Json(dir + "/opt-" + name) : Json();
    case ArgKind::OptSmallCount:
    case ArgKind::OptCount: return with_optional ? Json(2) : Json();
    case ArgKind::OptNumber: return with_optional ? Json(1.5) : Json();
    case ArgKind::OptBoolean: return with_optional ? Json(true) : Json();
    case ArgKind::String:
      // Special keys must be tested before the path fallback: "audioUrl" gives the address,
      // "filePath" gives dir + "/missing-filePath".
      if (is_address_key(key)) return "http://127.0.0.1:9/nothing";
      if (key == "method") return "GET";
      if (key == "token" || key == "apiKey") return "t";
      return dir + "/missing-" + name;
    case ArgKind::Integer:
    case ArgKind::Count:
    case ArgKind::SmallCount: return 1;
    case ArgKind::Boolean: return false;
    case ArgKind::Bytes: return Json::array({1});
    case ArgKind::StringList:
    case ArgKind::IntegerList: return Json::array();
    case ArgKind::PictureClips:
      if (one_clip)
        return Json::array({Json{{"path", ""}, {"inPoint", 0}, {"duration", 1}, {"sourceDuration", 1}}});
      return Json::array();
    case ArgKind::OptPictureClips: return with_optional ? Json::array() : Json();
    case ArgKind::StringMap:
    case ArgKind::JsonValue: return Json::object();
  }
  // With no default label, a compiler can warn about an unhandled kind, which would get null here.
  return nullptr;
}

}  // namespace korval::app
