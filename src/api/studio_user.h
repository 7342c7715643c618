#pragma once
// The signed-in user and the result of a sign-in, read leniently from the
// server's JSON: anything missing or of another type reads as 0, "" or false.
#include <cstdint>
#include <string>

#include "commands/command_types.h"

namespace korval::api {

struct StudioUser {
  std::int64_t id = 0;
  std::string username;
  bool is_admin = false;
  bool can_edit_published = false;
};

struct LoginResult {
  std::string token;
  StudioUser user;
};

StudioUser read_studio_user(const Json& value);
LoginResult read_login_result(const Json& data);

OJson to_json(const StudioUser& u);
OJson to_json(const LoginResult& r);

}  // namespace korval::api
