/*
 * Reads the user and sign-in data from the server's JSON and writes them for the page, with the
 * nested user handled by the same functions as a lone one.
 */
#include "api/studio_user.h"

#include "studio_server/members.h"

namespace korval::api {

using studio_server::bool_member;
using studio_server::text_member;

StudioUser read_studio_user(const Json& value) {
  StudioUser u;
  u.id = studio_server::integer_member(value, "id").value_or(0);
  u.username = text_member(value, "username");
  // Rights default to false, so a missing or mistyped flag grants nothing.
  u.is_admin = bool_member(value, "is_admin").value_or(false);
  u.can_edit_published = bool_member(value, "can_edit_published").value_or(false);
  return u;
}

LoginResult read_login_result(const Json& data) {
  // A missing "user" does not fail the read; the token then comes with a default user.
  return {text_member(data, "token"), read_studio_user(studio_server::member(data, "user"))};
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

}  // namespace korval::api
