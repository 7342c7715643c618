#include "api/studio_user.h"

namespace korval {

StudioUser read_studio_user(const Json& value) {
  StudioUser u;
  u.id = http::json_i64_field(value, "id").value_or(0);
  u.username = http::json_str_field(value, "username");
  u.is_admin = http::json_bool_field(value, "is_admin").value_or(false);
  u.can_edit_published = http::json_bool_field(value, "can_edit_published").value_or(false);
  return u;
}

LoginResult read_login_result(const Json& data) {
  return {http::json_str_field(data, "token"), read_studio_user(http::json_member(data, "user"))};
}

OJson to_json(const StudioUser& u) {
  OJson j = OJson::object();
  j["id"] = u.id;
  j["username"] = u.username;
  j["is_admin"] = u.is_admin;
  j["can_edit_published"] = u.can_edit_published;
  return j;
}

OJson to_json(const LoginResult& r) {
  OJson j = OJson::object();
  j["token"] = r.token;
  j["user"] = to_json(r.user);
  return j;
}

}  // namespace korval
