#pragma once
// The creators' Suno credits, shared by the credit query and the relay that
// charges for tasks and exchanges wallet points.
#include <map>
#include <string>

namespace korval::fake {

struct SunoCredits {
  double credits = 1200;
  double reserved = 0;
  double wallet_balance = 90;
  bool known = true;  // false: the server has no credit record (data without credits)
};

struct RelayCreditsArea {
  std::map<std::string, SunoCredits> by_user;
};

}  // namespace korval::fake
